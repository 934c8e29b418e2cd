#pragma once
// The per-web-view table of page handles ("rid"s): values that a page refers to by number
// between calls, such as a found update or a downloaded file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace fenmar::host {

class ResourceTable {
 public:
  // The random-number source is injectable so tests can force collisions.
  explicit ResourceTable(std::function<uint32_t()> random = {});

  // Stores the value under a random id not in use in this table.
  template <class T>
  uint32_t add(std::shared_ptr<T> value) {
    return add_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // The value under rid when it is a T, else nullptr (also for a handle of another kind).
  template <class T>
  std::shared_ptr<T> get(uint32_t rid) const {
    return std::static_pointer_cast<T>(get_erased(std::type_index(typeid(T)), rid));
  }
  bool close(uint32_t rid);  // false when rid is not in the table
  void clear();
  size_t size() const;

 private:
  uint32_t add_erased(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> get_erased(std::type_index type, uint32_t rid) const;

  mutable std::mutex mutex_;
  std::function<uint32_t()> random_;
  std::map<uint32_t, std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace fenmar::host
