// The desktop entry: the generated context, the GTK backend and standard error.
#include <iostream>

#include "app/startup.h"
#include "host/gtk/backend.h"

namespace fenmar::app {

int start(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return run_startup(std::move(args), config::generate_context, host::gtk::make_backend, std::cerr);
}

}  // namespace fenmar::app
