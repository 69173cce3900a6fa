/*
 * Turns the host's messages about the network path into snapshots and passes each change on to
 * listeners. start() opens the channel and asks for the present state; pushed notices and that
 * answer both go through accept(), which parses, drops what is malformed or unchanged, and stores
 * the snapshot before notifying.
 */
#include "app/features/diagnostics/network_path_service.h"

#include "engine/encodable_value.h"
#include "engine/method_channel.h"

namespace lanternwick {

std::string_view networkConnectionKindName(NetworkConnectionKind kind) {
  switch (kind) {
    case NetworkConnectionKind::wifi:
      return "wifi";
    case NetworkConnectionKind::ethernet:
      return "ethernet";
    case NetworkConnectionKind::cellular:
      return "cellular";
    case NetworkConnectionKind::unknown:
      return "unknown";
  }
  return "unknown";
}

std::string NetworkPathSnapshot::toString() const {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return "NetworkPathSnapshot(" + std::string(networkConnectionKindName(kind)) +
         ", hasRoute: " + flag(hasRoute) + ", expensive: " + flag(expensive) +
         ", constrained: " + flag(constrained) + ")";
}

std::optional<NetworkPathSnapshot> networkPathSnapshotFrom(const EncodableValue& value) {
  const auto* map = value.getIf<EncodableMap>();
  if (!map) return std::nullopt;
  const auto kind = findString(*map, "kind");
  if (!kind) return std::nullopt;
  NetworkPathSnapshot snapshot;
  // A kind outside these three keeps the default unknown. Only the text "none" clears hasRoute, so
  // an unfamiliar kind still counts as having a route.
  if (*kind == "wifi") {
    snapshot.kind = NetworkConnectionKind::wifi;
  } else if (*kind == "ethernet") {
    snapshot.kind = NetworkConnectionKind::ethernet;
  } else if (*kind == "cellular") {
    snapshot.kind = NetworkConnectionKind::cellular;
  }
  snapshot.hasRoute = *kind != "none";
  snapshot.expensive = findBool(*map, "expensive").value_or(false);
  snapshot.constrained = findBool(*map, "constrained").value_or(false);
  snapshot.revision = findInteger(*map, "revision").value_or(0);
  return snapshot;
}

NetworkPathService::NetworkPathService(BinaryMessenger* messenger) : messenger_(messenger) {}

NetworkPathService::~NetworkPathService() {
  *alive_ = false;
}

void NetworkPathService::start() {
  if (started_) return;
  started_ = true;
  if (!messenger_) return;
  channel_ = std::make_unique<MethodChannel>(*messenger_, kChannelName);
  channel_->setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
    if (call.method == "network.pathChanged") accept(call.arguments);
    // Any other method is answered with success too, without effect.
    result.success();
  });
  // The answer can come after this object is destroyed, so the callback holds its own copy of the
  // flag and tests it before touching any member.
  const auto alive = alive_;
  channel_->invokeMethod("start", EncodableValue(), [this, alive](MethodOutcome outcome) {
    // A notice that arrived first is newer than this answer.
    if (!*alive || outcome.kind != MethodOutcome::Kind::Success || current_) return;
    accept(outcome.value);
  });
}

void NetworkPathService::accept(const EncodableValue& value) {
  const auto snapshot = networkPathSnapshotFrom(value);
  // Equality covers the revision too: the same path under a new revision is a change and is passed
  // on.
  if (!snapshot || snapshot == current_) return;
  current_ = snapshot;
  changes_.notify(*snapshot);
}

}  // namespace lanternwick
