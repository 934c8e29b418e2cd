/*
 * Describes programs to launch as plain values and turns such a value into the harness's launch
 * options. The builders below fix the program, its arguments and its flags; launch_options later
 * merges in what depends on the session and the sandbox of the launch at hand.
 */
#include "tools/bench/contenders.h"

namespace fenmar::bench {

e2e::LaunchOptions Contender::launch_options(const e2e::Sandbox& sandbox, const e2e::Environment& session) const {
  e2e::LaunchOptions options{.args = args, .env = session, .program = program};
  // Applied over the session's variables, so when both set the same name the contender's value
  // wins.
  for (const auto& [name, value] : env) options.env[name] = value;
  if (chromium_profile) options.args.push_back("--user-data-dir=" + (sandbox.root() / "chromium-profile").string());
  return options;
}

Contender fenmar(const std::filesystem::path& program, e2e::Environment env) {
  std::string name = "fenmar-desktop";
  // An environment of A=1 gives the name "fenmar-desktop A=1"; the loop has to read env before the
  // return moves it away.
  for (const auto& [key, value] : env) name += " " + key + "=" + value;
  return Contender{.name = name, .program = program, .env = std::move(env)};
}

Contender surf(const std::string& url) {
  return Contender{.name = "surf", .program = "/usr/bin/surf", .args = {"-t", url}, .reference = true};
}

Contender chromium_app(const std::string& url) {
  return Contender{.name = "chromium --app",
                   .program = "/usr/bin/chromium",
                   .args = {"--app=" + url, "--ignore-certificate-errors", "--no-sandbox", "--disable-gpu",
                            "--no-first-run", "--disable-background-networking", "--disable-component-update",
                            "--disable-sync"},
                   .chromium_profile = true,
                   .reference = true};
}

}  // namespace fenmar::bench
