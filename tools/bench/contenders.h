#pragma once
// The programs a benchmark launches on the start page: fenmar-desktop and the two a user would
// pick instead, each with what it needs to accept the test origin's certificate.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness/app.h"

namespace fenmar::bench {

struct Contender {
  std::string name;  // as the table shows it
  std::filesystem::path program;
  std::vector<std::string> args{};  // before the per-sandbox ones
  e2e::Environment env{};
  bool chromium_profile = false;  // gets a fresh --user-data-dir in each sandbox
  bool reference = false;         // surf and chromium: what fenmar-desktop is held against

  // `session`: environment every launch shares (the session bus).
  e2e::LaunchOptions launch_options(const e2e::Sandbox& sandbox, const e2e::Environment& session) const;
};

// fenmar-desktop opens its compiled-in origin by itself; `env` adds variables for a variant
// (e.g. a web view rendering setting), named after them.
Contender fenmar(const std::filesystem::path& program, e2e::Environment env = {});
// surf with strict TLS off (-t): the test origin's certificate is self-signed.
Contender surf(const std::string& url);
// chromium as an app window, with the switches the comparison needs on a display without GPU.
Contender chromium_app(const std::string& url);

}  // namespace fenmar::bench
