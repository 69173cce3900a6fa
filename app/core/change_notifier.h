#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace lanternwick {

// Something whose listeners hear about its changes; what the screens' view models expose so a
// screen can follow them without knowing who implements them.
class ChangeSource {
 public:
  using Listener = std::function<void()>;
  using ListenerId = std::uint64_t;

  virtual ListenerId addListener(Listener listener) = 0;
  virtual void removeListener(ListenerId id) = 0;

 protected:
  ~ChangeSource() = default;
};

// A list of listener callbacks, called synchronously in the order they were added. A listener
// added or removed while the listeners run takes effect from the next notification.
class ChangeNotifier : public ChangeSource {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  ListenerId addListener(Listener listener) override {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) override {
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
