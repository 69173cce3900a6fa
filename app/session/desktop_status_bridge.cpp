/*
 * Turns change notifications from the application into status messages for the main program. A
 * notification from a source rebuilds the snapshot; if it differs from the last one recorded, it
 * goes through the sink to the tray channel as an asynchronous call. The last snapshot sent and
 * the count of open sends are shared between publishing and sending, so a failed send can
 * influence the next publish.
 */
#include "app/session/desktop_status_bridge.h"

#include "app/core/background_work.h"
#include "engine/missing_plugin_exception.h"
#include "engine/platform_exception.h"

namespace lanternwick {

TrayChannel::TrayChannel(BinaryMessenger& messenger) : channel_(messenger, kName) {}

LanguageChangeNotifier::LanguageChangeNotifier(LanguagePreference& preference)
    : connection_(QObject::connect(&preference, &LanguagePreference::changed,
                                   [this] { notifyListeners(Change::settings); })) {}

// The connected lambda holds `this` and has no receiver object to end it, so the connection must
// be cut before this object goes.
LanguageChangeNotifier::~LanguageChangeNotifier() {
  QObject::disconnect(connection_);
}

QCoro::Task<void> TrayChannel::updateStatus(DesktopStatusSnapshot snapshot) {
  co_await channel_.callMethod("updateStatus", EncodableValue(snapshot.toPlatformMessage()));
}

QCoro::Task<void> TrayChannel::exitApplication() {
  co_await channel_.callMethod("exitApplication");
}

QCoro::Task<void> TrayChannel::setMinimizeToTray(bool enabled, bool askOnClose) {
  EncodableMap arguments;
  arguments[EncodableValue("enabled")] = EncodableValue(enabled);
  arguments[EncodableValue("askOnClose")] = EncodableValue(askOnClose);
  co_await channel_.callMethod("setMinimizeToTray", EncodableValue(std::move(arguments)));
}

QCoro::Task<void> TrayChannel::hideWindow() {
  co_await channel_.callMethod("hideWindow");
}

DesktopStatusBridge::DesktopStatusBridge(std::vector<ChangeNotifier*> sources,
                                         SnapshotBuilder builder,
                                         std::shared_ptr<DesktopStatusSink> sink)
    : sources_(std::move(sources)), builder_(std::move(builder)), sink_(std::move(sink)) {}

DesktopStatusBridge::~DesktopStatusBridge() {
  // Ids and sources pair up by index; before `start` there are no ids, so nothing is removed. The
  // sources are raw pointers and must still be alive here.
  for (std::size_t i = 0; i < listenerIds_.size(); ++i) {
    sources_[i]->removeListener(listenerIds_[i]);
  }
}

void DesktopStatusBridge::start() {
  if (started_) return;
  started_ = true;
  for (ChangeNotifier* source : sources_) {
    listenerIds_.push_back(source->addListener([this] { _publishIfChanged(); }));
  }
  _publishIfChanged();
}

void DesktopStatusBridge::_publishIfChanged() {
  DesktopStatusSnapshot snapshot = builder_();
  if (lastSent_ && *lastSent_ == snapshot) return;
  // Recorded before the answer arrives, so a repeated notification during the send does not send
  // the same snapshot twice.
  lastSent_ = snapshot;
  startDetached(_send(std::move(snapshot)));
}

QCoro::Task<void> DesktopStatusBridge::_send(DesktopStatusSnapshot snapshot) {
  // Counts down however the coroutine leaves this scope, including by an exception not caught
  // below.
  struct InFlight {
    int& count;
    explicit InFlight(int& c) : count(c) { ++count; }
    ~InFlight() { --count; }
  } inFlight{inFlight_};
  try {
    co_await sink_->send(std::move(snapshot));
  } catch (const MissingPluginException&) {
    // Nobody answers on the main program's side yet: send again at the next change.
    lastSent_.reset();
  } catch (const PlatformException&) {
    // The main program saw the status and refused it; sending it again would not help.
  }
}

}  // namespace lanternwick
