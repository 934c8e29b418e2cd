/*
 * Provides commands that send channel messages and answers of a requested size, echo a value, or
 * leave calls unanswered until told otherwise. The streaming and result commands share one payload
 * builder, and their argument errors reject the call. Holding and releasing share a mutex-guarded
 * list of responders, which lives as long as either command's closure.
 */
#include "bridge/test_probe.h"

#include <memory>
#include <mutex>
#include <vector>

#include "host/core/args.h"

namespace fenmar::bridge {
namespace {

using host::CommandValue;
using host::core::CommandArgs;
using host::PageJson;
using nlohmann::json;

Result<CommandValue> sized(std::string_view kind, uint32_t size, bool as_array) {
  if (kind == "binary") {
    std::vector<uint8_t> bytes(size);
    // The values repeat every 251 bytes, not every 256: byte 250 is 250, byte 251 is 0 and byte
    // 256 is 5. A block displaced by 256 bytes therefore shows up as wrong values.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return CommandValue(std::move(bytes));
  }
  if (kind == "json") {
    size_t overhead = as_array ? 4 : 2;  // ["..."] or "..."
    if (size < overhead) return fail("a JSON message needs at least " + std::to_string(overhead) + " bytes");
    // The letter j needs no JSON escaping, so each one adds exactly one byte. Size 10 gives 8
    // letters as a bare string, or 6 inside an array; a size equal to the overhead gives an empty
    // string.
    PageJson text = std::string(size - overhead, 'j');
    return CommandValue(as_array ? PageJson::array({std::move(text)}) : std::move(text));
  }
  return fail("kind must be \"binary\" or \"json\"");
}

struct Held {
  std::mutex mutex;
  std::vector<std::shared_ptr<host::Responder>> responders;
};

}  // namespace

host::Facility test_probe_facility() {
  host::Facility facility;
  facility.name = std::string(kTestProbeFacility);
  facility.commands.emplace("stream", [](host::Invocation invocation) {
    CommandArgs args(invocation);
    auto channel = args.required_with<std::shared_ptr<host::Channel>>("onEvent", invocation.channel);
    if (!channel) return invocation.responder->reject(channel.error().message);
    auto messages = args.required<json>("messages");
    if (!messages) return invocation.responder->reject(messages.error().message);
    if (!messages->is_array()) return invocation.responder->reject("messages must be an array");
    for (const auto& spec : *messages) {
      // A missing kind becomes "" and is refused by sized; a missing size becomes 0, which is an
      // empty binary message but an error for json. Messages are sent as they are built, so if the
      // third is bad, the first two have already gone out when the call is rejected.
      auto value = sized(spec.value("kind", ""), spec.value("size", 0u), false);
      if (!value) return invocation.responder->reject(value.error().message);
      (*channel)->send(std::move(*value));
    }
    invocation.responder->resolve(PageJson());
  });
  facility.commands.emplace("result", [](host::Invocation invocation) {
    CommandArgs args(invocation);
    auto kind = args.required<std::string>("kind");
    if (!kind) return invocation.responder->reject(kind.error().message);
    auto size = args.required<uint32_t>("size");
    if (!size) return invocation.responder->reject(size.error().message);
    auto value = sized(*kind, *size, true);
    if (!value) return invocation.responder->reject(value.error().message);
    invocation.responder->resolve(std::move(*value));
  });
  // Answers with its argument `value` as it reached the host.
  facility.commands.emplace("echo", [](host::Invocation invocation) {
    auto value = CommandArgs(invocation).required<json>("value");
    if (!value) return invocation.responder->reject(value.error().message);
    invocation.responder->resolve(PageJson(std::move(*value)));
  });
  auto held = std::make_shared<Held>();
  facility.commands.emplace("hold", [held](host::Invocation invocation) {
    std::lock_guard lock(held->mutex);
    // Keeping the shared responder lets the call be answered after this handler returns; until a
    // release, the page's call stays pending.
    held->responders.push_back(invocation.responder);
  });
  facility.commands.emplace("release", [held](host::Invocation invocation) {
    auto value = CommandArgs(invocation).optional<json>("value");
    // Rejecting here leaves the held calls in the list for a later release.
    if (!value) return invocation.responder->reject(value.error().message);
    std::vector<std::shared_ptr<host::Responder>> waiting;
    {
      std::lock_guard lock(held->mutex);
      // The list is emptied under the lock but answered outside it, so resolving a call does not
      // block a new hold. A hold that arrives after the swap waits for the next release.
      waiting.swap(held->responders);
    }
    for (const auto& responder : waiting) responder->resolve(PageJson(value->value_or(json())));
    // With two calls held, both get the value (null if none was given) and this call answers 2;
    // with none held it answers 0.
    invocation.responder->resolve(PageJson(waiting.size()));
  });
  return facility;
}

void add_test_probe_grants(config::GrantTables& tables) {
  config::Grant grant{.context = {.kind = config::ExecutionContext::Kind::local, .url_pattern = {}},
                      .windows = {"main"},
                      .webviews = {},
                      .scope = std::nullopt};
  // A command added to the facility needs its name here as well to be granted. The assignment
  // replaces any grants already stored under the same key.
  for (const char* command : {"stream", "result", "echo", "hold", "release"})
    tables.allow["plugin:" + std::string(kTestProbeFacility) + "|" + command] = {grant};
}

}  // namespace fenmar::bridge
