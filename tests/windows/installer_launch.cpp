// The install path of an update with a real installer file: recognise it, write it into a
// fresh folder under the temporary folder, plan the command line for the passive mode and
// start it through the shell, as the updater does before it ends.
//   installer_launch <installer file> [<argument of the program>...]
// The program's own arguments are those given after the file. Prints the program and the
// installer's parameters, one line each.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/command_line.h"
#include "platform/folders.h"
#include "update/installer_launch.h"

// A UTF-8 text as a path (Windows paths are UTF-16).
std::filesystem::path utf8_path(const std::string& text) { return std::u8string(text.begin(), text.end()); }

int main() {
  const auto args = fenmar::platform::command_line_arguments();
  if (args.size() < 2) return 2;
  std::ifstream in(utf8_path(args[1]), std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  fenmar::update::UpdateRecord record;
  record.product_name = "Fenmar";
  record.version = "9.9.9";
  record.program_args = {"C:\\Program Files\\Fenmar\\fenmar-desktop.exe"};
  record.program_args.insert(record.program_args.end(), args.begin() + 2, args.end());
  fenmar::update::InstallEnvironment environment{fenmar::platform::temp_dir(), std::nullopt};
  if (const char* root = std::getenv("SYSTEMROOT")) environment.systemroot = root;

  auto plan = fenmar::update::prepare_install(record, bytes, environment);
  if (!plan) {
    std::printf("error: %s\n", plan.error().message.c_str());
    return 1;
  }
  std::printf("program: %s\nparameters: %s\n", plan->program.c_str(), plan->command_line().c_str());
  std::fflush(stdout);
  fenmar::update::launch_installer(*plan);
  return 0;
}
