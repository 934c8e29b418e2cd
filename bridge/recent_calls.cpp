#include "bridge/recent_calls.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/window.h"

namespace fenmar::bridge {
namespace {

struct Outcome {
  bool ok = false;
  host::CommandValue value;  // when ok
  std::string error;         // when not
};

struct Call {
  std::string cmd;
  uint32_t callback = 0;
  uint32_t error = 0;
  bool settled = false;
  std::optional<Outcome> outcome;               // once settled, unless it was too large to keep
  std::vector<std::shared_ptr<Reply>> waiting;  // later arrivals, until settled
};

size_t size_of(const host::CommandValue& value) {
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) return bytes->size();
  const auto& json = std::get<host::PageJson>(value);
  if (json.is_null() || json.is_boolean() || json.is_number()) return 8;
  if (json.is_string()) return json.get_ref<const std::string&>().size();
  return json.dump(-1, ' ', false, host::PageJson::error_handler_t::replace).size();
}

void answer(Reply& reply, std::string_view cmd, const std::optional<Outcome>& outcome) {
  if (!outcome)
    return reply.error(fmt::format("command {} has already run; its answer is no longer available", cmd));
  if (outcome->ok) return reply.ok(outcome->value);
  reply.error(outcome->error);
}

// The first arrival's reply: answers it, keeps the outcome for later arrivals (unless it is
// too large) and answers those that came while the command ran.
class RememberingReply final : public Reply {
 public:
  RememberingReply(std::shared_ptr<Reply> inner, std::shared_ptr<Call> call, std::shared_ptr<std::mutex> mutex)
      : inner_(std::move(inner)), call_(std::move(call)), mutex_(std::move(mutex)) {}

  void ok(host::CommandValue value) override {
    size_t size = size_of(value);
    settle(Outcome{.ok = true, .value = value, .error = {}}, size);
    inner_->ok(std::move(value));
  }
  void error(std::string message) override {
    settle(Outcome{.ok = false, .value = {}, .error = message}, message.size());
    inner_->error(std::move(message));
  }

 private:
  void settle(Outcome outcome, size_t size) {
    std::vector<std::shared_ptr<Reply>> waiting;
    {
      std::lock_guard lock(*mutex_);
      if (call_->settled) return;
      call_->settled = true;
      waiting.swap(call_->waiting);
      if (size <= RecentCalls::kLargestKeptAnswer) call_->outcome = outcome;
    }
    for (const auto& reply : waiting) answer(*reply, call_->cmd, outcome);
  }

  std::shared_ptr<Reply> inner_;
  std::shared_ptr<Call> call_;
  std::shared_ptr<std::mutex> mutex_;
};

}  // namespace

struct RecentCalls::Shared {
  struct Table {
    std::weak_ptr<host::Window> window;  // whose destruction ends the table
    std::deque<std::shared_ptr<Call>> calls;
  };
  std::mutex mutex;
  std::map<std::string, Table, std::less<>> tables;
};

RecentCalls::RecentCalls() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<Reply> RecentCalls::arrive(const std::shared_ptr<host::Window>& window, const PageCall& call,
                                           std::shared_ptr<Reply> reply) {
  const std::string& webview = window->label();
  std::shared_ptr<Call> settled;  // a call seen before whose answer is known
  bool watch = false;
  {
    std::lock_guard lock(shared_->mutex);
    auto& table = shared_->tables[webview];
    if (table.window.lock() != window) {
      // A new window under this label: none of the old one's calls can come again.
      table.calls.clear();
      table.window = window;
      watch = true;
    }
    auto seen = std::ranges::find_if(table.calls, [&](const auto& entry) {
      return entry->callback == call.callback && entry->error == call.error && entry->cmd == call.cmd;
    });
    if (seen == table.calls.end()) {
      auto fresh = std::make_shared<Call>();
      fresh->cmd = call.cmd;
      fresh->callback = call.callback;
      fresh->error = call.error;
      table.calls.push_back(fresh);
      if (table.calls.size() > kPerWebView) table.calls.pop_front();
      // The mutex lives as long as any reply that may still take it.
      reply = std::make_shared<RememberingReply>(std::move(reply), std::move(fresh),
                                                 std::shared_ptr<std::mutex>(shared_, &shared_->mutex));
    } else if (!(*seen)->settled) {
      (*seen)->waiting.push_back(std::move(reply));
      return nullptr;
    } else {
      settled = *seen;  // settled calls do not change any more: read outside the lock
    }
  }
  if (watch) {
    std::weak_ptr<Shared> weak = shared_;
    const host::Window* watched = window.get();
    window->on_event([weak, watched, label = webview](const host::WindowEvent& event) {
      if (event.kind != host::WindowEventKind::Destroyed) return;
      auto shared = weak.lock();
      if (!shared) return;
      std::lock_guard lock(shared->mutex);
      auto table = shared->tables.find(label);
      if (table == shared->tables.end()) return;
      auto current = table->second.window.lock();
      if (!current || current.get() == watched) shared->tables.erase(table);
    });
  }
  if (!settled) return reply;
  answer(*reply, settled->cmd, settled->outcome);
  return nullptr;
}

size_t RecentCalls::size(std::string_view webview) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->tables.find(webview);
  return it == shared_->tables.end() ? 0 : it->second.calls.size();
}

}  // namespace fenmar::bridge
