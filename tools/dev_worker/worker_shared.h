#pragma once

#include "tools/dev_worker/worker_faults.h"

#include <QByteArray>

#include <atomic>
#include <mutex>

namespace lanternwick {

// State the worker's threads share: the settings tests change at run time (under the mutex),
// the counters (atomics), and the one read-only buffer every download body is cut from.
class WorkerShared {
 public:
  WorkerShared();

  // The bytes download bodies repeat; never changed after construction.
  const QByteArray& payload() const { return payload_; }

  WorkerFaults faults() const;
  void setFaults(WorkerFaults faults);

  struct GeoReply {
    QByteArray body;
    QByteArray contentEncoding;
  };
  GeoReply geoReply() const;
  void setGeoReply(GeoReply reply);

  WorkerStats stats() const;
  void resetStats();

  struct Counters {
    std::atomic<qint64> connectionsAccepted{0};
    std::atomic<qint64> geoRequests{0};
    std::atomic<qint64> downloadRequests{0};
    std::atomic<qint64> headRequests{0};
    std::atomic<qint64> uploadRequests{0};
    std::atomic<qint64> downloadBodyBytes{0};
    std::atomic<qint64> uploadBodyBytes{0};
    std::atomic<qint64> zeroUploadRequests{0};
    std::atomic<qint64> webSocketsOpened{0};
    std::atomic<qint64> webSocketPings{0};
    std::atomic<qint64> badRequests{0};
    std::atomic<qint64> downloadsUnderWay{0};
  };
  Counters counters;

 private:
  QByteArray payload_;
  mutable std::mutex mutex_;
  WorkerFaults faults_;
  GeoReply geo_;
};

// Adds to a counter; relaxed order is enough because readers only want eventual totals.
inline void bump(std::atomic<qint64>& counter, qint64 by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace lanternwick
