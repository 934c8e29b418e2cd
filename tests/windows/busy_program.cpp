// Stands in for a program that is still running while a setup replaces it: writes a file to say
// it runs, then keeps its executable in use for the given time.
//   busy_program <ready file> <milliseconds>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/command_line.h"

int main() {
  const auto args = fenmar::platform::command_line_arguments();
  if (args.size() != 3) return 2;
  std::ofstream(std::filesystem::path(std::u8string(args[1].begin(), args[1].end()))) << "running\n";
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(args[2].c_str())));
  return 0;
}
