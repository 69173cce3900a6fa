#pragma once

#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/core/date_time.h"
#include "app/features/monitoring/echo_probe.h"

#include <QTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace lanternwick {

// One published ping with the jitter and loss over the window after it.
struct PingDataPoint {
  DateTime timestamp;
  double latencyMs = 0;
  bool success = false;
  double jitterMs = 0;
  double packetLossPercent = 0;
};

// One shared periodic ping to one target that runs while at least one owner holds it.
class PingMonitorService {
 public:
  static constexpr std::size_t kWindow = 20;
  static constexpr int kUnparseableLimit = 3;
  // After it stopped on its own (no ping tool, unreadable output) while owners still hold it,
  // it tries again after this long, so a feed that depends on it never stops silently.
  static constexpr std::chrono::seconds kRestartAfterSelfStop{30};

  PingMonitorService(EchoProbe& probe, const Clock& clock,
                     std::chrono::milliseconds interval = std::chrono::seconds(1),
                     std::string target = "1.1.1.1");
  ~PingMonitorService();
  PingMonitorService(const PingMonitorService&) = delete;
  PingMonitorService& operator=(const PingMonitorService&) = delete;

  void acquire(const std::string& owner);
  void release(const std::string& owner);
  void setTarget(std::string target);
  void start(std::string target);
  void stop();

  quint64 addPointListener(std::function<void(const PingDataPoint&)> listener) {
    return points_.add(std::move(listener));
  }
  void removePointListener(quint64 id) { points_.remove(id); }

  const std::optional<PingDataPoint>& latest() const { return latest_; }
  const std::string& target() const { return target_; }
  bool running() const { return timer_.isActive(); }
  bool holds(const std::string& owner) const { return owners_.count(owner) != 0; }
  bool stoppedOnItsOwn() const { return selfStopped_; }

  // Jitter (population standard deviation of the answered round trips; 0 under two) and loss.
  static double jitterOf(const std::deque<std::pair<bool, double>>& window);
  static double lossOf(const std::deque<std::pair<bool, double>>& window);

 private:
  QCoro::Task<void> pingOnce();
  void stopOnItsOwn();

  EchoProbe& probe_;
  const Clock& clock_;
  std::chrono::milliseconds interval_;
  std::string target_;
  std::set<std::string> owners_;
  std::deque<std::pair<bool, double>> window_;
  std::optional<PingDataPoint> latest_;
  QTimer timer_;
  QTimer restartTimer_;
  bool inFlight_ = false;
  bool selfStopped_ = false;
  int unparseable_ = 0;
  ListenerList<const PingDataPoint&> points_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lanternwick
