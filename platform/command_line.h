#pragma once
// This launch's command line and working directory as the system reports them, in UTF-8: what
// a later launch hands over to the running instance.
#include <optional>
#include <string>
#include <vector>

namespace fenmar::platform {

// The arguments as the platform's standard command-line parsing yields them, the program path
// first as it was written on the command line. Text that is not valid Unicode is repaired.
std::vector<std::string> command_line_arguments();

// The working directory, or std::nullopt when it cannot be read or is not valid Unicode.
std::optional<std::string> working_directory_text();

}  // namespace fenmar::platform
