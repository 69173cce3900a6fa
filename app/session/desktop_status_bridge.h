#pragma once

#include "app/core/change_notifier.h"
#include "app/l10n/language_preference.h"
#include "app/session/desktop_status_models.h"
#include "engine/method_channel.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lanternwick {

class BinaryMessenger;

// The application's calls to the main program on "lanternwick/tray". Each completes when the
// main program has answered; its failure (PlatformException, MissingPluginException) reaches
// the caller.
class TrayChannel {
 public:
  static constexpr const char* kName = "lanternwick/tray";

  explicit TrayChannel(BinaryMessenger& messenger);

  QCoro::Task<void> updateStatus(DesktopStatusSnapshot snapshot);
  // exitDesktopApp: ends the program for good.
  QCoro::Task<void> exitApplication();
  // setDesktopCloseToTray.
  QCoro::Task<void> setMinimizeToTray(bool enabled, bool askOnClose);
  // hideDesktopWindow.
  QCoro::Task<void> hideWindow();

 private:
  MethodChannel channel_;
};

// Where the bridge sends a snapshot.
class DesktopStatusSink {
 public:
  virtual ~DesktopStatusSink() = default;
  virtual QCoro::Task<void> send(DesktopStatusSnapshot snapshot) = 0;
};

// Sends one snapshot as "updateStatus" on "lanternwick/tray".
class MethodChannelDesktopStatusSink final : public DesktopStatusSink {
 public:
  explicit MethodChannelDesktopStatusSink(BinaryMessenger& messenger) : channel_(messenger) {}
  QCoro::Task<void> send(DesktopStatusSnapshot snapshot) override {
    return channel_.updateStatus(std::move(snapshot));
  }

 private:
  TrayChannel channel_;
};

// Notifies when the user picks another language, so the tray's texts follow the choice at once
// rather than at the application's next change.
class LanguageChangeNotifier final : public ChangeNotifier {
 public:
  explicit LanguageChangeNotifier(LanguagePreference& preference);
  ~LanguageChangeNotifier();
  LanguageChangeNotifier(const LanguageChangeNotifier&) = delete;
  LanguageChangeNotifier& operator=(const LanguageChangeNotifier&) = delete;

 private:
  QMetaObject::Connection connection_;
};

// Recomputes the tray status on every notification of its sources and sends it only when one of
// its six fields changed. Lives for the process once started.
class DesktopStatusBridge {
 public:
  using SnapshotBuilder = std::function<DesktopStatusSnapshot()>;

  DesktopStatusBridge(std::vector<ChangeNotifier*> sources, SnapshotBuilder builder,
                      std::shared_ptr<DesktopStatusSink> sink);
  ~DesktopStatusBridge();
  DesktopStatusBridge(const DesktopStatusBridge&) = delete;
  DesktopStatusBridge& operator=(const DesktopStatusBridge&) = delete;

  // Idempotent: listens to the sources and sends the first snapshot at once.
  void start();
  bool started() const { return started_; }
  const std::optional<DesktopStatusSnapshot>& lastSent() const { return lastSent_; }
  // Sends started and not yet answered.
  int sendsInFlight() const { return inFlight_; }

 private:
  void _publishIfChanged();
  QCoro::Task<void> _send(DesktopStatusSnapshot snapshot);

  std::vector<ChangeNotifier*> sources_;
  std::vector<ChangeNotifier::ListenerId> listenerIds_;
  SnapshotBuilder builder_;
  std::shared_ptr<DesktopStatusSink> sink_;
  std::optional<DesktopStatusSnapshot> lastSent_;
  bool started_ = false;
  int inFlight_ = 0;
};

}  // namespace lanternwick
