#include "update/updater.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "host/core/args.h"
#include "platform/folders.h"
#include "platform/mapped_file.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "support/semver/semver.h"
#include "update/curl_transport.h"
#include "update/installer_launch.h"

namespace fenmar::update {
namespace {

using host::core::CommandArgs;
using nlohmann::json;

// What the facility holds from its setup on: settings, versions and the captured arguments.
struct UpdaterState {
  UpdaterContext context;
  UpdaterHooks hooks;
};

#if defined(__linux__)
// Updates are installed from a folder of the user's that no one else may enter: the package
// installer reads the file again as root after the signature was checked.
Result<InstallEnvironment> linux_install_environment(const std::string& identifier) {
  auto cache = platform::cache_dir();
  if (!cache) return std::unexpected(cache.error());
  auto folder = platform::private_dir(*cache / identifier / "updates");
  if (!folder) return std::unexpected(folder.error());
  return InstallEnvironment{*folder, std::nullopt, "linux"};
}

Result<void> install_package(const InstallPlan& plan) {
  auto end = platform::run_and_wait(plan.program, plan.parameters);
  if (!end) return fail(deb_installer_missing(end.error().message));
  if (auto failed = describe_deb_install(*end)) return fail(std::move(*failed));
  return {};
}
#endif

UpdaterHooks complete(UpdaterHooks hooks, const std::string& identifier) {
  if (!hooks.transport)
    hooks.transport = [](const config::Config& config) -> std::unique_ptr<HttpTransport> {
      CurlTransportOptions options;
      options.extra_ca_pem = config.trusted_cert_pem;
      return std::make_unique<CurlTransport>(std::move(options));
    };
  if (!hooks.executable_path) hooks.executable_path = [] { return platform::executable_path(); };
#if defined(__linux__)
  if (!hooks.install_environment)
    hooks.install_environment = [identifier] { return linux_install_environment(identifier); };
  if (!hooks.install_package) hooks.install_package = install_package;
  if (!hooks.start_after_exit)
    hooks.start_after_exit = [](const std::filesystem::path& program, std::span<const std::string> arguments) {
      // Nothing to report to anyone if this fails: the update is installed and the program ends.
      (void)platform::spawn_after_exit(platform::utf8_of(program), arguments);
    };
#else
  (void)identifier;
  if (!hooks.install_environment)
    hooks.install_environment = []() -> Result<InstallEnvironment> {
      InstallEnvironment environment{platform::temp_dir(), std::nullopt};
      if (const char* root = std::getenv("SYSTEMROOT")) environment.systemroot = root;
      return environment;
    };
  // Debian packages are refused here before an install gets this far.
  if (!hooks.install_package)
    hooks.install_package = [](const InstallPlan&) -> Result<void> { return fail(std::string(kInvalidBinaryFormat)); };
  if (!hooks.start_after_exit) hooks.start_after_exit = [](const std::filesystem::path&, std::span<const std::string>) {};
#endif
  if (!hooks.launch)
    hooks.launch = launch_installer;
  if (!hooks.end) hooks.end = [](host::App& app) { app.end_process(0); };
  return hooks;
}

// A page may ask for any u64; beyond the range of the clock's arithmetic it means "no end".
std::chrono::milliseconds milliseconds(std::uint64_t value) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 52;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(value, limit)));
}

std::string invalid_resource(std::uint32_t rid) { return fmt::format("The resource id {} is invalid.", rid); }

// "headers": [[name, value], ...]
Result<std::vector<std::pair<std::string, std::string>>> read_headers(const json& value) {
  if (!value.is_array())
    return fail(fmt::format("invalid type: {}, expected a sequence", host::core::describe_json(value)));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : value) {
    if (!pair.is_array())
      return fail(fmt::format("invalid type: {}, expected a tuple of size 2", host::core::describe_json(pair)));
    if (pair.size() != 2) return fail(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    for (const auto& item : pair)
      if (!item.is_string())
        return fail(fmt::format("invalid type: {}, expected a string", host::core::describe_json(item)));
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

std::shared_ptr<UpdaterState> state_of(const host::Invocation& invocation) {
  return invocation.app->state<UpdaterState>();
}

Result<CheckOptions> check_options(const CommandArgs& args) {
  CheckOptions options;
  auto headers = args.optional_with<std::vector<std::pair<std::string, std::string>>>("headers", read_headers);
  if (!headers) return std::unexpected(headers.error());
  if (*headers) options.headers = std::move(**headers);
  auto timeout = args.optional<std::uint64_t>("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout) options.timeout = milliseconds(**timeout);
  auto proxy = args.optional<std::string>("proxy");
  if (!proxy) return std::unexpected(proxy.error());
  options.proxy = std::move(*proxy);
  auto target = args.optional<std::string>("target");
  if (!target) return std::unexpected(target.error());
  options.target = std::move(*target);
  auto downgrades = args.optional<bool>("allowDowngrades");
  if (!downgrades) return std::unexpected(downgrades.error());
  options.allow_downgrades = downgrades->value_or(false);
  return options;
}

struct DownloadCall {
  std::shared_ptr<const UpdateRecord> record;
  std::shared_ptr<host::Channel> channel;
  DownloadOptions options;
};

Result<DownloadCall> download_call(const host::Invocation& invocation) {
  CommandArgs args(invocation);
  auto rid = args.required<std::uint32_t>("rid");
  if (!rid) return std::unexpected(rid.error());
  std::function<Result<std::shared_ptr<host::Channel>>(const json&)> read_channel = [&](const json& value) {
    if (!invocation.channel) return Result<std::shared_ptr<host::Channel>>(fail("invalid channel string"));
    return invocation.channel(value);
  };
  auto channel = args.required_with<std::shared_ptr<host::Channel>>("onEvent", read_channel);
  if (!channel) return std::unexpected(channel.error());
  DownloadCall call;
  call.channel = std::move(*channel);
  auto headers = args.optional_with<std::vector<std::pair<std::string, std::string>>>("headers", read_headers);
  if (!headers) return std::unexpected(headers.error());
  call.options.headers = std::move(*headers);
  auto timeout = args.optional<std::uint64_t>("timeout");
  if (!timeout) return std::unexpected(timeout.error());
  if (*timeout) call.options.timeout = milliseconds(**timeout);

  call.record = invocation.app->resources(invocation.webview_label)->get<UpdateRecord>(*rid);
  if (!call.record) return fail(invalid_resource(*rid));
  return call;
}

// Downloads with progress through the channel; the record is the call's own copy.
Result<DownloadedFile> run_download(const host::Invocation& invocation, const UpdaterState& state,
                                    const DownloadCall& call) {
  auto transport = state.hooks.transport(invocation.app->config());
  auto channel = call.channel;
  ProgressSink sink = [channel](const ProgressEvent& event) {
    // A page that went away does not stop the download.
    (void)channel->send(progress_message(event));
  };
  return download(*call.record, call.options, sink, state.context.settings.pubkey, *transport);
}

// The clean-up hides windows, which only the main loop may touch; this task waits for it there.
// It also releases the instance lock, which the program started again must find free.
// A loop that no longer runs cannot hold up the end for long: the process ends either way.
void cleanup_on_main_loop(host::App& app) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  app.post([app = app.shared_from_this(), done] {
    app->cleanup_before_exit();
    done->set_value();
  });
  finished.wait_for(std::chrono::seconds(5));
}

// Returns the error of a failed install. After the launch the process ends and the page's call
// is never answered (a test's end hook returns here, with nothing to report).
std::optional<Error> run_install(host::App& app, const UpdaterState& state, const UpdateRecord& record,
                                 const DownloadedFile& file) {
  auto environment = state.hooks.install_environment();
  if (!environment) return environment.error();
  auto bytes = file.map();
  if (!bytes) return bytes.error();
  auto plan = prepare_install(record, bytes->bytes(), *environment);
  if (!plan) return plan.error();
  bytes = platform::MappedFile();
  const bool package = plan->kind == InstallerKind::Deb;
  std::optional<std::filesystem::path> program;
  if (package) {
    // The package installer runs while the program goes on, so that a refusal or a failure
    // leaves it as it was (the downloaded file too) and the page is told. Our own file is read
    // before the package replaces it; the updated program starts from there once this process
    // has ended.
    auto own = state.hooks.executable_path();
    if (!own) return own.error();
    program = std::move(*own);
    if (auto installed = state.hooks.install_package(*plan); !installed) return installed.error();
  }
  // The installer has its own copy now, and the process ends without running the handles'
  // destructors: the downloaded file goes here.
  std::error_code ignored;
  std::filesystem::remove_all(file.folder(), ignored);
  cleanup_on_main_loop(app);
  if (package) {
    std::span<const std::string> arguments(record.program_args);
    if (!arguments.empty()) arguments = arguments.subspan(1);
    state.hooks.start_after_exit(*program, arguments);
  } else {
    state.hooks.launch(*plan);
  }
  state.hooks.end(app);
  return std::nullopt;
}

template <class Work>
void spawn(host::Invocation& invocation, Work work) {
  auto& runtime = invocation.app->runtime();
  runtime.spawn([invocation = std::move(invocation), work = std::move(work)]() mutable { work(invocation); });
}

// A command that waits on the network gets a thread of its own: a transfer may take as long as
// the server likes (there is no time-out unless the page asks for one), and the runtime's few
// workers are shared by every asynchronous page command. The thread holds the app until it ends.
template <class Work>
void spawn_transfer(host::Invocation& invocation, Work work) {
  auto responder = invocation.responder;
  try {
    std::thread([invocation = std::move(invocation), work = std::move(work)]() mutable { work(invocation); }).detach();
  } catch (const std::system_error& error) {
    // No thread to be had: the page is told, rather than the call left unanswered.
    responder->reject(error.what());
  }
}

void check_command(host::Invocation invocation) {
  auto state = state_of(invocation);
  if (!state) return invocation.responder->reject("the updater is not set up");
  auto options = check_options(CommandArgs(invocation));
  if (!options) return invocation.responder->reject(options.error().message);
  spawn_transfer(invocation, [state, options = std::move(*options)](host::Invocation& call) {
    auto transport = state->hooks.transport(call.app->config());
    auto found = check(state->context, options, *transport);
    if (!found) return call.responder->reject(found.error().message);
    if (!*found) return call.responder->resolve(host::PageJson(nullptr));
    auto date = metadata_date(**found);
    if (!date) return call.responder->reject(date.error().message);
    auto record = std::make_shared<UpdateRecord>(std::move(**found));
    std::uint32_t rid = call.app->resources(call.webview_label)->add(record);
    call.responder->resolve(update_metadata(rid, *record, std::move(*date)));
  });
}

void download_command(host::Invocation invocation) {
  auto state = state_of(invocation);
  if (!state) return invocation.responder->reject("the updater is not set up");
  auto call = download_call(invocation);
  if (!call) return invocation.responder->reject(call.error().message);
  spawn_transfer(invocation, [state, call = std::move(*call)](host::Invocation& invocation) {
    auto bytes = run_download(invocation, *state, call);
    if (!bytes) return invocation.responder->reject(bytes.error().message);
    auto file = std::make_shared<DownloadedFile>(std::move(*bytes));
    invocation.responder->resolve(host::PageJson(invocation.app->resources(invocation.webview_label)->add(file)));
  });
}

void download_and_install_command(host::Invocation invocation) {
  auto state = state_of(invocation);
  if (!state) return invocation.responder->reject("the updater is not set up");
  auto call = download_call(invocation);
  if (!call) return invocation.responder->reject(call.error().message);
  spawn_transfer(invocation, [state, call = std::move(*call)](host::Invocation& invocation) {
    auto bytes = run_download(invocation, *state, call);
    if (!bytes) return invocation.responder->reject(bytes.error().message);
    if (auto failed = run_install(*invocation.app, *state, *call.record, *bytes))
      invocation.responder->reject(failed->message);
  });
}

void install_command(host::Invocation invocation) {
  auto state = state_of(invocation);
  if (!state) return invocation.responder->reject("the updater is not set up");
  CommandArgs args(invocation);
  auto update_rid = args.required<std::uint32_t>("updateRid");
  if (!update_rid) return invocation.responder->reject(update_rid.error().message);
  auto bytes_rid = args.required<std::uint32_t>("bytesRid");
  if (!bytes_rid) return invocation.responder->reject(bytes_rid.error().message);
  auto table = invocation.app->resources(invocation.webview_label);
  auto record = table->get<UpdateRecord>(*update_rid);
  if (!record) return invocation.responder->reject(invalid_resource(*update_rid));
  auto file = table->get<DownloadedFile>(*bytes_rid);
  if (!file) return invocation.responder->reject(invalid_resource(*bytes_rid));
  spawn(invocation, [state, record, file](host::Invocation& invocation) {
    if (auto failed = run_install(*invocation.app, *state, *record, *file))
      invocation.responder->reject(failed->message);
  });
}

Result<void> setup(host::App& app, const UpdaterHooks& hooks) {
  const auto& config = app.config();
  auto entry = config.facility(kFacilityName);
  auto settings = parse_settings(entry.value_or(json()));
  if (!settings) return std::unexpected(settings.error());
  if (auto secure = validate_endpoints(*settings); !secure) return secure;
  auto version = semver::parse(config.version);
  if (!version) return std::unexpected(version.error());

  auto state = std::make_shared<UpdaterState>();
  state->hooks = complete(hooks, config.identifier);
  state->context.settings = std::move(*settings);
  state->context.current_version = std::move(*version);
  state->context.build = this_build(config.installer_kind);
  state->context.product_name = config.product_name;
  state->context.program_args = app.args();
  state->context.executable_path = state->hooks.executable_path;
  app.manage(std::move(state));
  return {};
}

}  // namespace

Result<nlohmann::ordered_json> metadata_date(const UpdateRecord& record) {
  if (!record.date) return nlohmann::ordered_json(nullptr);
  auto text = rfc3339::write(*record.date);
  if (!text) return fail(std::string(kFormatDateFailed));
  return nlohmann::ordered_json(std::move(*text));
}

nlohmann::ordered_json update_metadata(std::uint32_t rid, const UpdateRecord& record, nlohmann::ordered_json date) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["rid"] = rid;
  out["currentVersion"] = record.current_version;
  out["version"] = record.version;
  out["date"] = std::move(date);
  out["body"] = record.notes ? nlohmann::ordered_json(*record.notes) : nlohmann::ordered_json(nullptr);
  out["rawJson"] = record.raw_json;
  return out;
}

nlohmann::ordered_json progress_message(const ProgressEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (const auto* started = std::get_if<Started>(&event)) {
    out["event"] = "Started";
    out["data"]["contentLength"] =
        started->content_length ? nlohmann::ordered_json(*started->content_length) : nlohmann::ordered_json(nullptr);
  } else if (const auto* progress = std::get_if<Progress>(&event)) {
    out["event"] = "Progress";
    out["data"]["chunkLength"] = progress->chunk_length;
  } else {
    out["event"] = "Finished";
  }
  return out;
}

host::Facility updater_facility(UpdaterHooks hooks) {
  host::Facility facility;
  facility.name = std::string(kFacilityName);
  facility.setup = [hooks = std::move(hooks)](host::App& app) { return setup(app, hooks); };
  facility.commands.emplace("check", check_command);
  facility.commands.emplace("download", download_command);
  facility.commands.emplace("install", install_command);
  facility.commands.emplace("download_and_install", download_and_install_command);
  return facility;
}

}  // namespace fenmar::update
