#include "host/resources.h"

#include "platform/random.h"

namespace fenmar::host {

ResourceTable::ResourceTable(std::function<uint32_t()> random)
    : random_(random ? std::move(random) : std::function<uint32_t()>(platform::random_u32)) {}

uint32_t ResourceTable::add_erased(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  // Random ids so that a page cannot guess another handle from its own; drawn again on a clash.
  uint32_t rid = random_();
  while (entries_.contains(rid)) rid = random_();
  entries_.emplace(rid, std::make_pair(type, std::move(value)));
  return rid;
}

std::shared_ptr<void> ResourceTable::get_erased(std::type_index type, uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end() || it->second.first != type) return nullptr;
  return it->second.second;
}

bool ResourceTable::close(uint32_t rid) {
  std::shared_ptr<void> released;  // dropped after the lock, in case its destructor calls back
  std::lock_guard lock(mutex_);
  auto it = entries_.find(rid);
  if (it == entries_.end()) return false;
  released = std::move(it->second.second);
  entries_.erase(it);
  return true;
}

void ResourceTable::clear() {
  decltype(entries_) released;
  {
    std::lock_guard lock(mutex_);
    released.swap(entries_);
  }
}

size_t ResourceTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace fenmar::host
