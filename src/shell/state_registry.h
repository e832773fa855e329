// The application's state objects, one per type, registered at build time and
// looked up by type from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::shell {

class StateRegistry {
 public:
  // Registers `state` under its type; a second registration of a type is
  // refused (answers false) and keeps the first.
  template <typename T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [at, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.emplace_back(typeid(T));
    return inserted;
  }

  // The state registered under T, or nullptr.
  template <typename T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto at = states_.find(std::type_index(typeid(T)));
    if (at == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(at->second);
  }

  // The registered types in the order of registration.
  std::vector<std::type_index> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

}  // namespace orvane::shell
