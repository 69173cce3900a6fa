#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lanternwick {

// One kind of change a notification can carry, so that a listener can skip what it does not
// show. A notification may carry several.
enum class Change : std::uint32_t {
  settings = 1u << 0,        // the user's settings and choices
  testProgress = 1u << 1,    // the progress of the running connection test
  connectionTest = 1u << 2,  // a test started or ended, its error, the history, the newest result
  resultSync = 1u << 3,      // the cloud copy of the newest result, the city averages
  elevation = 1u << 4,       // administrator rights and the elevated relaunch
  updates = 1u << 5,         // the update check
  livePing = 1u << 6,        // the live ping's latest latency (about once a second)
  other = 1u << 31,          // anything else
};

// The set of what changed with one notification.
class Changes {
 public:
  constexpr Changes(Change change) : bits_(static_cast<std::uint32_t>(change)) {}  // NOLINT
  // Everything: what a notification says when it does not know better.
  static constexpr Changes all() { return Changes(~std::uint32_t{0}); }

  constexpr bool has(Change change) const {
    return (bits_ & static_cast<std::uint32_t>(change)) != 0;
  }
  // True when nothing outside `allowed` changed.
  constexpr bool onlyWithin(Changes allowed) const { return (bits_ & ~allowed.bits_) == 0; }

  constexpr Changes operator|(Changes other) const { return Changes(bits_ | other.bits_); }
  friend constexpr bool operator==(Changes, Changes) = default;

 private:
  explicit constexpr Changes(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_;
};

constexpr Changes operator|(Change a, Change b) {
  return Changes(a) | Changes(b);
}

// Something whose listeners hear about its changes; what the screens' view models expose so a
// screen can follow them without knowing who implements them.
class ChangeSource {
 public:
  using Listener = std::function<void(Changes)>;
  using ListenerId = std::uint64_t;

  virtual ListenerId addListener(Listener listener) = 0;
  // A listener for every change alike.
  ListenerId addListener(std::function<void()> listener) {
    Listener keyed = [everything = std::move(listener)](Changes) { everything(); };
    return addListener(std::move(keyed));
  }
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

  using ChangeSource::addListener;
  ListenerId addListener(Listener listener) override {
    const ListenerId id = nextId_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) override {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
  }
  bool hasListeners() const { return !listeners_.empty(); }
  // Expires when the notifier is destroyed: a widget that may outlive it (one deleted later by
  // the event loop) checks it before it removes its listener.
  std::weak_ptr<const void> lifetime() const { return lifetime_; }

 protected:
  void notifyListeners(Changes what = Changes::all()) {
    const auto snapshot = listeners_;
    for (const auto& [id, listener] : snapshot) listener(what);
  }

 private:
  std::vector<std::pair<ListenerId, Listener>> listeners_;
  ListenerId nextId_ = 1;
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

}  // namespace lanternwick
