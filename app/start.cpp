// The program behind the front: the generated context, the GTK backend and standard error.
#include <iostream>

#include "app/startup.h"
#include "host/gtk/backend.h"
#include "platform/folders.h"

namespace fenmar::app {

int start(int argc, char** argv, const FenmarFrontGuard* front) {
  std::vector<std::string> args(argv, argv + argc);
  return run_startup(std::move(args), config::generate_context, host::gtk::make_backend, std::cerr,
                     take_over_front_guard(front, platform::runtime_dir()));
}

}  // namespace fenmar::app

// The one symbol the library exports (see app/front.h).
extern "C" __attribute__((visibility("default"))) int fenmar_desktop_gui_run_v2(int argc, char** argv,
                                                                               const FenmarFrontGuard* guard) {
  return fenmar::app::start(argc, argv, guard);
}
