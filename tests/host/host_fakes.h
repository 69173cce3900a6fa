/*
 * The fakes write what their owner does into shared records and take their answers from them, so a
 * test sets a record before the call and reads it afterwards, even once the owner is gone.
 * Callbacks handed to a fake are stored in its record, which lets a test fire them by hand. The
 * two helpers at the end work on the application side of a messenger: one sends a call and waits
 * for its reply, the other collects calls arriving there.
 */
#pragma once

// Stand-ins for the platform parts of the main window and the observer, with the state the tests
// look at kept outside them (the window owns the objects).
#include "engine/binary_messenger.h"
#include "engine/method_channel.h"
#include "host/platform/network_change_notifier.h"
#include "host/platform/network_path.h"
#include "host/platform/session_end_watcher.h"
#include "host/platform/system_counters.h"
#include "host/tray_icon.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick::test {

// The menu pointer is only borrowed and may dangle once its owner deletes the menu. added stays
// true after a removal, so check removed as well.
struct TrayRecord {
  bool available = true;  // whether the system has a notification area
  bool added = false;
  bool removed = false;
  QString tip;
  int tipChanges = 0;
  std::vector<std::pair<QString, QString>> balloons;
  QMenu* menu = nullptr;
  TrayIcon::ActivationHandler activate;
};

class FakeTrayIcon final : public TrayIcon {
 public:
  explicit FakeTrayIcon(std::shared_ptr<TrayRecord> record) : record_(std::move(record)) {}
  bool add(const QIcon&, const QString& tip) override {
    // Failure leaves added and tip untouched, as if the icon had never been requested.
    if (!record_->available) return false;
    record_->added = true;
    record_->tip = tip;
    return true;
  }
  bool setTip(const QString& tip) override {
    record_->tip = tip;
    // Counts only later changes; the tip passed to add() isn't included.
    ++record_->tipChanges;
    return true;
  }
  bool showBalloon(const QString& title, const QString& body) override {
    record_->balloons.emplace_back(title, body);
    return true;
  }
  void remove() override { record_->removed = true; }
  void setMenu(QMenu* menu) override { record_->menu = menu; }
  void setActivationHandler(ActivationHandler handler) override {
    record_->activate = std::move(handler);
  }

 private:
  std::shared_ptr<TrayRecord> record_;
};

struct CounterRecord {
  SystemCounters counters;
  std::vector<bool> reads;  // includeProcesses of each read
};

class FakeCounterReader final : public SystemCounterReader {
 public:
  explicit FakeCounterReader(std::shared_ptr<CounterRecord> record) : record_(std::move(record)) {}
  SystemCounters read(bool includeProcesses) override {
    record_->reads.push_back(includeProcesses);
    SystemCounters counters = record_->counters;
    // Clears the list in the copy only, so a later read that asks for processes still finds it in
    // the record.
    if (!includeProcesses) counters.apps.reset();
    return counters;
  }

 private:
  std::shared_ptr<CounterRecord> record_;
};

class FakePathReader final : public NetworkPathReader {
 public:
  explicit FakePathReader(std::shared_ptr<std::optional<std::string>> kind)
      : kind_(std::move(kind)) {}
  // Looks the value up on each call, so a test can change the kind between two notices.
  std::optional<std::string> connectionKind() override { return *kind_; }

 private:
  std::shared_ptr<std::optional<std::string>> kind_;
};

// starts includes refused attempts, and stops includes the stop made inside each start: two starts
// and one stop give starts 2 and stops 3.
struct NotifierRecord {
  bool failStart = false;
  int starts = 0;
  int stops = 0;
  bool active = false;
  // Kept after a stop, as a message posted before the stop still arrives after it.
  std::function<void()> onChange;
};

class FakeChangeNotifier final : public NetworkChangeNotifier {
 public:
  explicit FakeChangeNotifier(std::shared_ptr<NotifierRecord> record)
      : record_(std::move(record)) {}
  bool start(std::function<void()> onChange) override {
    // Drops the earlier registration before the outcome is known, so a refused start also leaves
    // active false, while the previous callback stays in the record.
    stop();
    ++record_->starts;
    if (record_->failStart) return false;
    record_->active = true;
    record_->onChange = std::move(onChange);
    return true;
  }
  void stop() override {
    ++record_->stops;
    record_->active = false;
  }

 private:
  std::shared_ptr<NotifierRecord> record_;
};

struct SessionRecord {
  std::function<void()> onSessionEnding;
};

class FakeSessionEndWatcher final : public SessionEndWatcher {
 public:
  explicit FakeSessionEndWatcher(std::shared_ptr<SessionRecord> record)
      : record_(std::move(record)) {}
  bool start(std::function<void()> onSessionEnding) override {
    // Stored so that the test can announce the end of the session itself; a second start replaces
    // it.
    record_->onSessionEnding = std::move(onSessionEnding);
    return true;
  }

 private:
  std::shared_ptr<SessionRecord> record_;
};

// One call from the application side, waited for.
inline MethodOutcome callFromApp(BinaryMessenger& appMessenger, const std::string& channel,
                                 const std::string& method,
                                 const EncodableValue& arguments = EncodableValue()) {
  MethodChannel caller(appMessenger, channel);
  std::optional<MethodOutcome> outcome;
  caller.invokeMethod(method, arguments, [&outcome](MethodOutcome reply) { outcome = reply; });
  // Waiting runs the event loop, so a queued reply can arrive. EXPECT is used because ASSERT can't
  // return from a function with a result; after 10 seconds without a reply the test is marked
  // failed and gets a malformed outcome.
  EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 10000))
      << channel << " " << method << ": no reply";
  return outcome.value_or(MethodOutcome::malformed("no reply"));
}

// Records the calls that the main program sends to the application code on one channel.
class AppSideRecorder {
 public:
  AppSideRecorder(BinaryMessenger& appMessenger, const std::string& channel)
      : channel_(appMessenger, channel) {
    // The handler captures this, so the recorder must stay at one address while the channel is in
    // use.
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
      calls.push_back(call);
      // The main program ignores whatever comes back.
      result.notImplemented();
    });
  }
  // Names come in order of arrival, with repeats kept.
  std::vector<std::string> methods() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.method);
    return names;
  }
  std::vector<MethodCall> calls;

 private:
  MethodChannel channel_;
};

}  // namespace lanternwick::test
