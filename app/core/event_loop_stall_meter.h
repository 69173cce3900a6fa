#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// How long the UI thread's event loop kept a short timer waiting: a timer fires every period and
// each firing records how much later than its period it came. A late firing is a stall the user
// felt (a frozen window); the longest and the 99th percentile say how bad and how common.
class EventLoopStallMeter final : public QObject {
 public:
  static constexpr std::chrono::milliseconds kPeriod{10};
  // The environment variable and the command-line switch that turn the meter on in the program.
  static constexpr const char* kEnvironmentVariable = "LANTERNWICK_STALL_METER";
  static constexpr const char* kSwitch = "--stall-meter";

  struct Summary {
    std::int64_t firings = 0;
    double longestMs = 0;  // the largest delay past the period
    double p99Ms = 0;      // 99 of 100 firings came no later than this past their period
  };

  explicit EventLoopStallMeter(std::chrono::milliseconds period = kPeriod,
                               QObject* parent = nullptr);

  void start();
  void stop();
  // Forgets every firing; a running meter measures its next firing from now.
  void reset();
  Summary summary() const;

  // "<label>: N firings, longest X ms, 99th percentile Y ms".
  static std::string describe(const std::string& label, const Summary& summary);
  // Asked for by the switch among the arguments, or by the variable set to anything but "" or "0".
  static bool requested(const std::vector<std::string>& arguments);

 private:
  void fired();
  void record(double lateMs);

  // Delays at a tenth of a millisecond up to 100 ms, then at a millisecond up to a minute: a
  // long-running program keeps a fixed, small table instead of every firing.
  static constexpr std::size_t kFineBins = 1000;
  static constexpr std::size_t kCoarseBins = 60000;

  std::chrono::milliseconds period_;
  QTimer timer_;
  QElapsedTimer clock_;
  std::optional<std::int64_t> lastNs_;
  std::vector<std::uint32_t> fine_ = std::vector<std::uint32_t>(kFineBins, 0);
  std::vector<std::uint32_t> coarse_ = std::vector<std::uint32_t>(kCoarseBins, 0);
  std::int64_t firings_ = 0;
  double longestMs_ = 0;
};

}  // namespace lanternwick
