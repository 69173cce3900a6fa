#pragma once

#include "app/core/change_notifier.h"
#include "app/core/clock.h"
#include "app/features/system_settings/boost_models.h"
#include "app/features/system_settings/file_json_record_store.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What Boost needs of the application; the controller fills it.
class BoostHost {
 public:
  virtual ~BoostHost() = default;
  virtual bool isStoreBuild() const = 0;
  virtual bool systemWritesUnlocked() const = 0;
  virtual bool isElevated() const = 0;
  virtual bool hasSpeedTest() const = 0;
  virtual std::optional<bool> helperAvailable() const = 0;
  virtual std::optional<bool> isWired() const = 0;
  virtual std::optional<double> lastUploadRise() const = 0;
  virtual bool isAlreadySet(const std::string& settingId) const = 0;
  virtual bool shaperRunning() const = 0;
  virtual QCoro::Task<std::optional<std::string>> startShaper() = 0;
  virtual QCoro::Task<void> stopShaper(bool remember) = 0;
  virtual std::vector<std::string> cappedApps() const = 0;
  // Switches the caps of the always-limited programs and saves that: none once it is saved,
  // else a sentence for the user saying it could not be.
  virtual QCoro::Task<std::optional<std::string>> setUploadHogs(bool on) = 0;
  virtual bool uploadHogsOn() const = 0;
  virtual bool shaperIsBoostChange() const = 0;
  virtual void recordSession(BoostItemId item, bool automatic) = 0;
  // Writes a session item's entry, pending, before the item is started, and waits until it is on
  // the disk: a run ended midway leaves it for undo at the next start. False when it could not
  // be written (the item is not started then). `recordSession` completes it.
  virtual QCoro::Task<bool> recordSessionIntent(BoostItemId item, bool automatic) = 0;
  // The item did not start: its pending entry goes.
  virtual void abandonSessionIntent(BoostItemId item) = 0;
  virtual QCoro::Task<std::vector<std::string>> applyTweaks(
      std::vector<std::string> settingIds) = 0;
  virtual QCoro::Task<std::optional<std::string>> undoBoostTweaks() = 0;
  virtual QCoro::Task<std::optional<std::string>> undoItem(BoostItemId item) = 0;
  virtual QCoro::Task<std::optional<UploadLagReading>> measureUploadLag() = 0;
  virtual void telemetry(std::string name, Json properties) = 0;
  virtual bool isBusy() const = 0;
  virtual std::optional<int> windowsBuild() const = 0;
  virtual bool isMissingOnThisPc(const std::string& settingId) const = 0;
};

// Applies `settingIds` through `apply`; when some fail, tries once more without them. Answers
// the ids not applied; throws the last attempt's error when neither attempt went through.
using TweakApply = std::function<QCoro::Task<TweakAttempt>(std::vector<std::string>)>;
QCoro::Task<std::vector<std::string>> applyIsolatingFailures(std::vector<std::string> settingIds,
                                                             TweakApply apply);

// The one-click batch of latency fixes: plans its fourteen items, measures the upload lag
// before and after, applies with failure isolation, keeps the proof of the last measured run,
// and undoes what it did.
class BoostController : public ChangeNotifier {
 public:
  BoostController(BoostHost& host, std::filesystem::path folder, Clock& clock);

  QCoro::Task<void> ensureLoaded();
  std::vector<BoostPlanEntry> plan() const;
  std::optional<BoostSkipReason> skipReason(const BoostItem& item) const;
  int availableCount() const;
  int willRunCount() const;
  QCoro::Task<std::optional<BoostRun>> run(bool automatic = false);
  QCoro::Task<std::optional<UploadLagReading>> checkOnly();
  QCoro::Task<void> undo();
  QCoro::Task<void> setChecked(BoostItemId id, bool on);
  QCoro::Task<void> resetToRecommended();
  QCoro::Task<bool> setAutoBoost(bool on);
  QCoro::Task<void> turnOffShaper();
  QCoro::Task<void> onGameEnded();
  bool takePendingRun();

  const BoostSettings& settings() const { return settings_; }
  BoostPhase phase() const { return phase_; }
  const std::optional<BoostRun>& lastRun() const { return lastRun_; }
  const std::optional<BoostProof>& proof() const { return proof_; }
  const std::optional<UploadLagReading>& lastCheck() const { return lastCheck_; }
  const std::optional<std::string>& error() const { return error_; }
  std::optional<BoostItemId> focusItem;
  bool pendingRun = false;
  bool autoStartedShaper() const { return autoStartedShaper_; }
  QCoro::Task<void> flush();

 private:
  QCoro::Task<std::optional<UploadLagReading>> measure();
  void saveSettings();

  BoostHost& host_;
  Clock& clock_;
  // Shared with the writes in flight, which may land after the controller is gone (at exit).
  std::shared_ptr<FileJsonRecordStore> settingsStore_;
  std::shared_ptr<FileJsonRecordStore> proofStore_;
  BoostSettings settings_;
  BoostPhase phase_ = BoostPhase::idle;
  std::optional<BoostRun> lastRun_;
  std::optional<BoostProof> proof_;
  std::optional<UploadLagReading> lastCheck_;
  std::optional<std::string> error_;
  bool loaded_ = false;
  bool autoStartedShaper_ = false;
};

}  // namespace lanternwick
