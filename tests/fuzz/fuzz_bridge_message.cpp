// Page messages are the bridge's outside input. The first byte picks the path:
//  0: the native reader alone; 1: a POST request, whose headers and body come from the input
//     ("name: value" lines, an empty line, then the body); 2: a whole native message through the
//     dispatcher of an in-memory app, with the right invoke key put in so that the message
//     reaches the grant check, the routing and the core facilities' argument readers.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/channels.h"
#include "bridge/dispatcher.h"
#include "bridge/message.h"
#include "host/builder.h"
#include "host/testing/memory_backend.h"

namespace {

using namespace fenmar;

constexpr std::array<uint8_t, 16> kKeyBytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct World {
  World() {
    config::Context context;
    context.config.identifier = "com.example.fuzz";
    context.config.local_content_scheme = "app";
    config::WindowConfig main;
    main.label = "main";
    context.config.windows = {main};
    auto owned = std::make_unique<host::testing::MemoryBackend>();
    backend = owned.get();
    app = *host::Builder().build(std::move(owned), std::move(context), {});
    (void)app->create_window(main);
    window = backend->window("main");
    (void)window->navigate("app://localhost/");
    auto key = bridge::InvokeKey::from_bytes(kKeyBytes);
    key_text = *key->fill(bridge::InvokeKey::kPlaceholder);
    dispatcher = std::make_unique<bridge::Dispatcher>(
        app, *key, config::compiled_grants(),
        config::LocalOrigin{.scheme = "app", .host = "localhost", .custom_schemes = {"app", "ipc"}});
  }
  host::testing::MemoryBackend* backend = nullptr;
  std::shared_ptr<host::App> app;
  std::shared_ptr<host::testing::MemoryWindow> window;
  std::string key_text;
  std::unique_ptr<bridge::Dispatcher> dispatcher;
};

host::SchemeRequest request_from(std::string_view text) {
  host::SchemeRequest request{"POST", "ipc://localhost/", {}, {}};
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) break;
    auto colon = line.find(':');
    std::string name(line.substr(0, colon));
    std::string value(colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1));
    if (name == "uri") request.uri = value;
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  request.body.assign(text.begin(), text.end());
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto envelope = bridge::read_native_envelope(text);
      if (!envelope) {
        if (envelope.error().message.empty()) std::abort();
        return 0;
      }
      auto call = bridge::read_native_call(*envelope);
      if (!call && call.error().message.empty()) std::abort();
      (void)bridge::parse_channel_argument(envelope->record);
      return 0;
    }
    case 1: {
      auto request = request_from(text);
      (void)bridge::command_from_uri(request.uri);
      auto headers = bridge::read_post_headers(request.headers);
      if (!headers) return 0;
      auto call = bridge::read_post_call(request, *headers);
      if (!call && call.error().message.empty()) std::abort();
      return 0;
    }
    default: {
      // A fresh app now and then keeps what pages leave behind (scripts, listeners) bounded.
      static std::unique_ptr<World> current;
      static unsigned uses = 0;
      if (!current || ++uses % 1000 == 0) {
        current.reset();
        current = std::make_unique<World>();
      }
      World& world = *current;
      std::string message(text);
      auto record = nlohmann::json::parse(text, nullptr, false);
      if (record.is_object()) {
        record["__FENMAR_INVOKE_KEY__"] = world.key_text;
        message = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      }
      world.dispatcher->on_message(world.window, message);
      world.backend->run_pending();
      world.window->clear_operations();
      return 0;
    }
  }
}
