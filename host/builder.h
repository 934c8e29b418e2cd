#pragma once
// Collects the facilities and the one setup hook, then builds and runs the application.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/app.h"
#include "host/facility.h"

namespace fenmar::host {

using SetupHook = std::function<Result<void>(App&)>;

class Builder {
 public:
  // Registering a name again removes the earlier entry and appends the new one.
  Builder& facility(Facility facility);
  Builder& setup(SetupHook hook);

  const std::vector<Facility>& facilities() const { return facilities_; }

  // Builds the application on the backend: core facilities first, then the registered ones;
  // runs every setup step (the first failure is the result) and creates the tray icon.
  Result<std::shared_ptr<App>> build(std::unique_ptr<Backend> backend, config::Context context,
                                     std::vector<std::string> args) &&;
  SetupHook take_setup_hook() { return std::move(hook_); }

 private:
  std::vector<Facility> facilities_;
  SetupHook hook_;
};

}  // namespace fenmar::host
