/*
 * Assembles the upload limiter, the lag check and the optimisation controller around a simulated
 * Windows, and answers the questions they put to their host. The constructor builds the parts and
 * joins them; start() must then be awaited so saved state is loaded, and flush() at the end so
 * pending writes finish. The hooks capture `this` and reach the limiter through it, so Boost
 * starts, stops and undoes the same UploadShaper that shaper() exposes.
 */
#include "tools/boost_bed/boost_bed_rig.h"
#include "app/core/signal_wait.h"

#include <QHostAddress>
#include <QUrl>

namespace lanternwick {

namespace {

QUrl boostBedWorkerUrl(const BoostBedOptions& options) {
  return QUrl(QStringLiteral("http://%1:%2")
                  .arg(QString::fromStdString(options.server))
                  .arg(options.workerPort));
}

// The two registry settings of Boost's recommended items, as a PC that never had them changed.
std::map<std::string, std::string> boostBedFirstValues() {
  return {{"win-game-mode", "0"}, {"win-delivery-opt", "3"}};
}

}  // namespace

// Members are built in the order the header declares them, not the order written here. options_
// comes first as the others read it, windows_ before commands_, and http_ before recommendations_.
BoostBedRig::BoostBedRig(BoostBedOptions options)
    : options_(std::move(options)),
      port_(options_.device),
      shaperProbe_(QHostAddress(QString::fromStdString(options_.server)), options_.echoPort),
      windows_(boostBedFirstValues()),
      commands_(windows_, "C:\\Program Files\\Lanternwick\\Lanternwick.exe"),
      backup_(options_.stateFolder, commands_, SystemClock::instance()),
      recommendations_(http_, boostBedWorkerUrl(options_)) {
  UploadShaper::Dependencies deps;
  // The limiter gets bare pointers to members declared before it, which are therefore destroyed
  // after it.
  deps.helper = &port_;
  deps.probe = &shaperProbe_;
  // 10 Mbit/s becomes 10,000,000 bit/s. The number is copied into the lambda, so it does not
  // depend on options_ later.
  deps.capacity = [bps = options_.capacityMbps * 1e6] { return std::optional<double>(bps); };
  deps.settingsFile = options_.stateFolder / "upload-limit.json";
  deps.ownExecutable = "lanternwick.exe";
  shaper_ = std::make_unique<UploadShaper>(deps);

  UdpPingProbe::Settings ping;
  ping.target = options_.server;
  ping.port = options_.echoPort;
  // Shared because the lambda below outlives this constructor: the copy it holds keeps the probe
  // alive.
  auto probe = std::make_shared<UdpPingProbe>(ping);
  UploadLagCheck::Sampler sampler = [probe] { return probe->measure(); };
  UploadLagCheck::Wait wait = [](std::chrono::milliseconds pause) -> QCoro::Task<void> {
    co_await lanternwick::sleepFor(pause);
  };
  lagCheck_ = std::make_unique<UploadLagCheck>(
      std::move(sampler), std::make_unique<WorkerQueueLoad>(boostBedWorkerUrl(options_)),
      std::move(wait));

  // Declared last in the header and so destroyed first, while the services it was given still
  // exist.
  optimization_ = std::make_unique<OptimizationController>(
      commands_, backup_, recommendations_, options_.stateFolder, SystemClock::instance(),
      optimizationHooks(), boostHooks());
  // As the application does: every change of the limiter is mirrored into the ledger.
  shaper_->addListener([this] { optimization_->syncChangeSessions(); });
}

BoostBedRig::~BoostBedRig() = default;

QCoro::Task<void> BoostBedRig::start() {
  // Settings come before Boost: its hooks cappedApps and uploadHogsOn read them from the limiter.
  co_await shaper_->load();
  co_await optimization_->changes().load();
  co_await boost().ensureLoaded();
}

QCoro::Task<void> BoostBedRig::flush() {
  co_await shaper_->flush();
  co_await optimization_->changes().flush();
  co_await boost().flush();
}

OptimizationHooks BoostBedRig::optimizationHooks() {
  OptimizationHooks h;
  h.notify = [this] {
    // The pointer is still null while the controller's own constructor runs, so a notification
    // sent from there is passed over.
    if (optimization_) optimization_->syncChangeSessions();
  };
  h.telemetry = [this](std::string name, Json properties, std::string) {
    events_.emplace_back(std::move(name), std::move(properties));
  };
  h.reportError = [](std::exception_ptr, Json) {};
  h.windowsTarget = [] { return true; };
  h.firstUseAccepted = [] { return true; };
  h.platformMessage = [] { return std::string("Apply is only supported on Windows."); };
  h.selectedProfile = [] { return ProfileType::gaming; };
  h.customSettingIds = [] { return std::vector<std::string>{}; };
  h.refreshElevation = []() -> QCoro::Task<bool> { co_return true; };
  // The link still answers: one probe of the echo responder.
  h.connectionSurvived = [this]() -> QCoro::Task<bool> {
    const auto rtt = co_await shaperProbe_.measure();
    co_return rtt.has_value();
  };
  h.suspendMonitoring = [] {};
  h.resumeMonitoring = [] {};
  h.recordOperation = [](OptimizationOperation) {};
  h.saveState = []() -> QCoro::Task<void> { co_return; };
  h.lastError = [this] { return lastError_; };
  h.setLastError = [this](std::optional<UserFailure> failure) { lastError_ = std::move(failure); };
  h.clearPendingReview = [] {};
  // undoSession takes every key other than "shaper" for "uploadHogs", so a third session key needs
  // a branch there too.
  h.isSessionKey = [](const std::string& key) { return key == "shaper" || key == "uploadHogs"; };
  h.undoSession = [this](ChangeEntry entry) -> QCoro::Task<std::optional<std::string>> {
    UploadLimitSettings::Changes changes;
    if (entry.key == "shaper") {
      co_await shaper_->stop(false, true);
      // An empty result means undone. The limiter's state decides, not the call itself: if it
      // still runs, its error text or "still_running" is given back.
      if (shaper_->running()) co_return shaper_->error().value_or("still_running");
    } else {
      changes.alwaysLimitEnabled = false;
      shaper_->updateSettings(shaper_->settings().copyWith(changes));
    }
    co_return std::nullopt;
  };
  h.liveSessions = [this](const ChangeLedger&) {
    std::vector<std::pair<std::string, LiveSession>> sessions;
    sessions.emplace_back("shaper", LiveSession{shaper_->running(), ChangeEntrySource::shaper,
                                                false, ChangeKind::session});
    return sessions;
  };
  h.trafficRecoveryPending = [] { return false; };
  return h;
}

BoostHostHooks BoostBedRig::boostHooks() {
  BoostHostHooks h;
  h.isElevated = [] { return true; };
  h.hasSpeedTest = [] { return true; };
  h.helperAvailable = []() -> std::optional<bool> { return true; };
  h.isWired = []() -> std::optional<bool> { return true; };
  h.lastUploadRise = []() -> std::optional<double> { return std::nullopt; };
  h.shaperRunning = [this] { return shaper_->running(); };
  h.startShaper = [this]() -> QCoro::Task<std::optional<std::string>> {
    co_await shaper_->start();
    // Success is judged by whether the limiter runs, as for its undo; "other" stands in when it
    // names no error.
    if (shaper_->running()) co_return std::nullopt;
    co_return shaper_->error().value_or("other");
  };
  h.stopShaper = [this](bool remember) -> QCoro::Task<void> {
    co_await shaper_->stop(false, remember);
  };
  h.cappedApps = [this] { return shaper_->settings().alwaysLimit(); };
  h.setUploadHogs = [this](bool on) -> QCoro::Task<std::optional<std::string>> {
    UploadLimitSettings::Changes changes;
    changes.alwaysLimitEnabled = on;
    // Awaits updateSettingsSaved and passes its result on, whereas undoSession calls
    // updateSettings and reports success at once.
    co_return co_await shaper_->updateSettingsSaved(shaper_->settings().copyWith(changes));
  };
  h.uploadHogsOn = [this] { return shaper_->settings().alwaysLimitEnabled(); };
  h.measureUploadLag = [this] { return measureUploadLag(); };
  h.isBusy = [] { return false; };
  h.windowsBuild = []() -> std::optional<int> { return std::nullopt; };
  return h;
}

QCoro::Task<std::optional<UploadLagReading>> BoostBedRig::measureUploadLag() {
  co_return co_await lagCheck_->run();
}

}  // namespace lanternwick
