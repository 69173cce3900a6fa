#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/queue_locator.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// The controller's queue-locator group: one run at a time, never beside a connection test or a
// network-quality reading, with the scheduled monitor held while it runs.
class QueueLocatorController {
 public:
  struct Dependencies {
    // A connection test or a network-quality reading is in progress.
    std::function<bool()> otherMeasurementRunning;
    std::function<void()> suspendMonitor;
    std::function<void()> resumeMonitor;
    // The IPv4 addresses a name resolves to; throws when the lookup fails.
    std::function<QCoro::Task<std::vector<std::string>>(std::string)> resolveIpv4;
    std::function<QCoro::Task<bool>()> deviceHasIpv4;
    std::function<void(std::string, Json)> sendEvent;
    std::function<void()> notify;
  };

  QueueLocatorController(QueueLocator& locator, Dependencies dependencies);

  bool queueLocatorSupported() const { return locator_.hasProbe(); }
  bool isLocatingQueue() const { return running_; }
  bool canLocateQueue() const;
  const std::optional<QueueLocatorResult>& lastQueueLocatorResult() const { return last_; }
  bool queueLocatorNoIpv4() const { return noIpv4_; }

  // Returns at once unless `canLocateQueue`. A failure after the run started still clears the
  // busy flag and resumes the monitor before it passes on.
  QCoro::Task<void> runQueueLocator(std::string target);

  // The probe target for a user's text: empty or home-network text becomes 1.1.1.1, an IPv4
  // literal stays, a name becomes its first IPv4 address (1.1.1.1 again when that is in the
  // home network). Throws when the name has no IPv4 address or cannot be looked up.
  static QCoro::Task<std::string> resolveTarget(
      std::string text, std::function<QCoro::Task<std::vector<std::string>>(std::string)> resolve);

  // The system resolver's IPv4 answers for a name (QHostInfo); throws on a failed lookup.
  static QCoro::Task<std::vector<std::string>> systemResolveIpv4(std::string name);
  // Whether an interface that is up, not loopback, holds an IPv4 address.
  static QCoro::Task<bool> systemDeviceHasIpv4();

 private:
  QueueLocator& locator_;
  Dependencies deps_;
  bool running_ = false;
  std::optional<QueueLocatorResult> last_;
  bool noIpv4_ = false;
};

}  // namespace lanternwick
