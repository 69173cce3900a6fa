#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lanternwick {

// A list of listener callbacks, called synchronously in the order they were added. A listener
// added or removed while the listeners run takes effect from the next notification.
class ChangeNotifier {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  ListenerId addListener(Listener listener) {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  }
  bool hasListeners() const { return !listeners_.empty(); }

 protected:
  void notifyListeners() {
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) listener();
  }

 private:
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextId_ = 1;
};

}  // namespace lanternwick
