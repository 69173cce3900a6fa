#pragma once

#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/core/serial_task_queue.h"
#include "app/core/store_file.h"
#include "app/features/traffic_control/rtt_probe.h"
#include "app/features/traffic_control/traffic_helper_port.h"
#include "app/features/traffic_control/upload_limit_controller.h"
#include "app/features/traffic_control/upload_limit_settings.h"
#include "app/l10n/user_failure.h"

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lanternwick {

// A source of policy names: 16 secure random bytes as 32 lower-case hex digits.
using PolicyNameSource = std::function<std::string()>;
std::string secureRandomHex32();

// The caps of the always-limited programs were switched off, but the setting did not reach the
// disk (`why`): they come back at the next start.
std::string uploadHogsNotSaved(const std::string& why);

// The whole-machine upload limiter. While something uploads hard it limits the computer's
// total upload through the helper's QoS policies just enough to keep round trips near idle,
// keeps chosen programs outside that limit and caps the always-limited ones. Every policy lives
// under the helper's 15 s lease, and each start opens a new run: a step that was waiting when
// its run stopped sends nothing more and takes back whatever it created meanwhile.
class UploadShaper : public ChangeNotifier {
 public:
  struct Dependencies {
    TrafficHelperPort* helper = nullptr;
    RttProbe* probe = nullptr;
    std::function<std::optional<double>()> capacity;  // bits per second
    std::function<void()> refreshHelperStatus;
    std::filesystem::path settingsFile;  // "upload-limit.json"
    const Clock* clock = &SystemClock::instance();
    std::string ownExecutable;  // lower-case file name of the running program
    PolicyNameSource randomHex = secureRandomHex32;
    bool tickTimer = true;  // tests step by hand
  };

  explicit UploadShaper(Dependencies deps);
  ~UploadShaper() override;

  QCoro::Task<void> load();
  QCoro::Task<void> start(bool remember = true);
  QCoro::Task<void> stop(bool keepError = false, bool remember = true);
  void updateSettings(UploadLimitSettings settings);
  // The same, waiting for the file: none once it is written, else why it is not (the settings
  // stay in memory either way, so they hold until the program ends).
  QCoro::Task<std::optional<std::string>> updateSettingsSaved(UploadLimitSettings settings);
  void pause(std::chrono::seconds duration);
  void resume();
  QCoro::Task<std::optional<std::vector<SeenProgram>>> inspect();
  // One control step; the 1 s timer runs it.
  QCoro::Task<void> step();
  // Completes when every queued write of the settings file has landed.
  QCoro::Task<void> flush();

  const UploadLimitSettings& settings() const { return settings_; }
  bool running() const { return running_; }
  // Why the limiter is not running or a step failed: the English sentence, and with its code.
  std::optional<std::string> error() const {
    return error_ ? std::optional<std::string>(error_->message) : std::nullopt;
  }
  const std::optional<UserFailure>& failure() const { return error_; }
  std::optional<double> limitBps() const { return limitBps_; }
  std::optional<double> lastRttMs() const { return lastRttMs_; }
  std::optional<double> baselineMs() const { return baselineMs_; }
  const std::vector<SeenProgram>& seen() const { return seen_; }
  std::vector<std::string> exempted() const;
  std::vector<std::string> capped() const;

  static constexpr const char* kPolicyPrefix = "lanternwick-shaper-";

 private:
  using Steady = std::chrono::steady_clock::time_point;
  QCoro::Task<void> startNow(bool remember);
  QCoro::Task<void> stopNow(bool keepError, bool remember);
  QCoro::Task<bool> applyCaps(std::uint64_t run, double capacity);
  QCoro::Task<bool> applyLimit(std::uint64_t run, std::optional<double> limit, Steady now);
  QCoro::Task<void> releaseThrottle();
  QCoro::Task<void> releaseAll();
  // Sends one policy under the lease of run `run`; a success that lands after the run ended is
  // taken back at once. Nothing when it stands, else the refusal.
  QCoro::Task<std::optional<HelperFailure>> sendPolicy(std::uint64_t run, HelperPolicyRequest p);
  QCoro::Task<void> ensureLease(std::uint64_t run);
  bool current(std::uint64_t run) const { return running_ && run == run_; }
  std::string newName();
  void configureController();
  void takeSettings(UploadLimitSettings settings);
  void releaseIfPaused();
  void save();
  std::vector<SeenProgram> classify(const std::vector<ProgramTraffic>& traffic,
                                    std::optional<double> capacity) const;

  Dependencies deps_;
  UploadLimitSettings settings_;
  // Shared with the saves in flight, which may finish after the shaper is gone.
  std::shared_ptr<StoreFile> writer_;
  QTimer timer_;
  // Start and stop each await the helper; they run one after the other, so a start never lands
  // inside a stop's clean-up (nor a stop inside a start) and the last one asked for wins.
  SerialTaskQueue lifecycle_;

  bool running_ = false;
  std::uint64_t run_ = 0;
  std::uint64_t leasedStep_ = 0;
  std::uint64_t stepCounter_ = 0;
  std::optional<UserFailure> error_;
  std::optional<double> limitBps_;
  std::optional<double> lastRttMs_;
  std::optional<double> baselineMs_;
  std::vector<SeenProgram> seen_;

  std::unique_ptr<UploadLimitController> controller_;
  bool stepping_ = false;
  std::optional<Steady> lastProbeAt_;
  std::string throttleName_;
  bool throttleActive_ = false;
  std::optional<double> throttleBps_;
  std::optional<Steady> throttleSetAt_;
  std::map<std::string, std::string> exemptions_;
  std::map<std::string, std::pair<std::string, std::int64_t>> caps_;
  std::vector<std::pair<std::string, Steady>> realTimeSeen_;
};

}  // namespace lanternwick
