#pragma once

#include "app/features/diagnostics/linux_qdisc_reader.h"
#include "app/features/diagnostics/windows_transfer_activity.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The controller's network-stack group: one read at a time of what else on this computer uses
// or shapes the connection (Windows: background transfers, metered flag, DoH; Linux: the egress
// queue discipline), only while the user's consent is granted.
class NetworkStackController {
 public:
  struct Dependencies {
    bool windows = false;  // which of the two readers this platform uses
    std::function<bool()> consentGranted;
    // The timestamp of the newest connection test, when there is one.
    std::function<std::optional<DateTime>()> newestTestAt;
    std::function<void()> notify;
  };

  NetworkStackController(WindowsTransferActivityReader& windowsReader,
                         LinuxQdiscReader& linuxReader, Dependencies dependencies)
      : windowsReader_(windowsReader), linuxReader_(linuxReader), deps_(std::move(dependencies)) {}

  bool windows() const { return deps_.windows; }
  bool isReading() const { return reading_; }
  const std::optional<WindowsTransferActivity>& transferActivity() const { return activity_; }
  const std::optional<QdiscSnapshot>& qdiscSnapshot() const { return qdisc_; }

  // Reads when consented and no read runs; a read after a test is tied to that test. A consent
  // withdrawn while the read runs discards it. Never fails.
  QCoro::Task<void> read(std::optional<DateTime> afterTestAt);
  // The consent was denied: the stored reads go.
  void dropReads();

  std::vector<std::string> evidenceLines() const;
  // A read was stored but gives no line.
  bool readFailed() const;

 private:
  WindowsTransferActivityReader& windowsReader_;
  LinuxQdiscReader& linuxReader_;
  Dependencies deps_;
  bool reading_ = false;
  std::optional<WindowsTransferActivity> activity_;
  std::optional<QdiscSnapshot> qdisc_;
};

}  // namespace lanternwick
