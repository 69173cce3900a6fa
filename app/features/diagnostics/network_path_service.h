#pragma once

#include "app/core/async_signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lanternwick {

class BinaryMessenger;
class EncodableValue;
class MethodChannel;

enum class NetworkConnectionKind { wifi, ethernet, cellular, unknown };

std::string_view networkConnectionKindName(NetworkConnectionKind kind);

// The current network path as the main program reports it.
struct NetworkPathSnapshot {
  NetworkConnectionKind kind = NetworkConnectionKind::unknown;
  bool hasRoute = false;
  bool expensive = false;
  bool constrained = false;
  std::int64_t revision = 0;

  // "NetworkPathSnapshot(wifi, hasRoute: true, expensive: false, constrained: false)"; the
  // revision is not shown.
  std::string toString() const;

  friend bool operator==(const NetworkPathSnapshot&, const NetworkPathSnapshot&) = default;
};

// A snapshot from a "network.pathChanged" map or the "start" answer; none when "kind" is not
// text. Pure.
std::optional<NetworkPathSnapshot> networkPathSnapshotFrom(const EncodableValue& value);

// Receives the main program's notices that the default route or the interfaces changed, on
// "lanternwick/network_path", and keeps the current path.
class NetworkPathService {
 public:
  static constexpr const char* kChannelName = "lanternwick/network_path";

  // `messenger` null: no channel, so no snapshot ever arrives.
  explicit NetworkPathService(BinaryMessenger* messenger);
  ~NetworkPathService();

  // Only the first call acts. The host's refusal or absence is swallowed.
  void start();
  bool started() const { return started_; }

  const std::optional<NetworkPathSnapshot>& current() const { return current_; }
  // Accepted snapshots, each once; no replay of earlier ones.
  ListenerList<const NetworkPathSnapshot&>& changes() { return changes_; }

 private:
  void accept(const EncodableValue& value);

  BinaryMessenger* messenger_;
  std::unique_ptr<MethodChannel> channel_;
  bool started_ = false;
  std::optional<NetworkPathSnapshot> current_;
  ListenerList<const NetworkPathSnapshot&> changes_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
