/*
 * Builds the facility whose one command hands a page's address to the desktop, and supplies its
 * page script. A call is read from the invocation, checked against the program table and the open
 * scope, and only then passed to the Opener. The Opener is held by the command's closure, so a
 * different one can be put in without touching the checks.
 */
#include "bridge/shell/shell.h"

#include <optional>
#include <string>
#include <utility>

#include "bridge/shell/embedded_scripts.h"
#include "bridge/shell/open_scope.h"
#include "host/core/args.h"
#include "host/core/sync_command.h"
#include "platform/opener.h"

namespace fenmar::bridge::shell {
namespace {

// `with` is read straight into the program it names, so an unlisted name is an argument error
// ("invalid args `with` for command `open`: unknown program <name>").
Result<std::string> read_program(const nlohmann::json& value) {
  auto name = host::core::ArgReader<std::string>::read(value);
  if (!name) return std::unexpected(name.error());
  return program_for(*name);
}

Result<host::CommandValue> open(const host::Invocation& invocation, const Opener& opener) {
  const host::core::CommandArgs args(invocation);
  auto path = args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto program = args.optional_with<std::string>("with", read_program);
  if (!program) return std::unexpected(program.error());
  // Both arguments have been read by now, so a bad `with` is reported even when the address would
  // be refused too. Nothing is started before this check passes.
  if (!open_scope_allows(*path)) return fail(open_scope_rejection());

  // `program` is a result around an optional: the first * tests whether a program was named, the
  // second takes its name.
  const Result<void> opened = *program ? opener.open_with(**program, *path) : opener.open_default(*path);
  if (!opened) return fail("Scoped shell IO error: " + opened.error().message);
  return host::CommandValue{host::PageJson(nullptr)};
}

}  // namespace

Opener system_opener() {
  return Opener{
      .open_default = [](std::string_view address) { return platform::open_with_default_handler(address); },
      .open_with = [](std::string_view program, std::string_view argument) {
        return platform::open_with_program(program, argument);
      },
  };
}

host::Facility shell_facility() { return shell_facility(system_opener()); }

host::Facility shell_facility(Opener opener) {
  host::Facility facility;
  facility.name = "shell";
  facility.commands.emplace(
      "open", host::core::sync_command([opener = std::move(opener)](const host::Invocation& invocation) {
        return open(invocation, opener);
      }));
  facility.scripts.emplace_back(link_interceptor_script());
  return facility;
}

std::string_view link_interceptor_script() {
  for (const auto& file : embedded::scripts()) {
    if (file.key == "interceptor") return file.bytes;
  }
  // Without an "interceptor" entry the view is empty, and shell_facility still adds it to the
  // scripts.
  return {};
}

}  // namespace fenmar::bridge::shell
