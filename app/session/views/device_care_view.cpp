/*
 * Backs the device care screens by splitting their calls between several owners. Storage questions
 * and actions go to the storage controller; history, tests, exports and the smart care run go to
 * the application controller; the memory tab choice and the smart care results sit in a state
 * object handed in from outside. Tasks are returned as received, without a coroutine of its own,
 * so this view adds no steps before or after them.
 */
#include "app/session/views/device_care_view.h"

#include "app/features/device_care/device_care_state.h"
#include "app/features/device_care/storage_controller.h"
#include "app/features/monitoring/monitoring_controller.h"
#include "app/session/app_controller.h"

#include <utility>

namespace lanternwick {

// The application, state, storage and monitoring objects are held by reference and must outlive
// this view; the two monitors are shared, so the view helps keep them alive.
DeviceCareView::DeviceCareView(AppController& app, DeviceCareState& state,
                               StorageController& storage, MonitoringController& monitoring,
                               std::shared_ptr<MemoryMonitor> memory,
                               std::shared_ptr<PerformanceMonitor> performance)
    : ForwardedChanges(app),
      app_(app),
      state_(state),
      storage_(storage),
      monitoring_(monitoring),
      memory_(std::move(memory)),
      performance_(std::move(performance)) {}

bool DeviceCareView::supportsStorageInsight() {
  return storage_.supportsStorageInsight();
}

bool DeviceCareView::isStorageBusy() const {
  return storage_.isStorageBusy();
}

const std::optional<StorageInsight>& DeviceCareView::lastStorageInsight() const {
  return storage_.lastStorageInsight();
}

QCoro::Task<void> DeviceCareView::inspectStorage(bool deep) {
  return storage_.inspectStorage(deep);
}

void DeviceCareView::cancelStorageScan() {
  storage_.cancelStorageScan();
}

std::optional<ReclaimRefusal> DeviceCareView::reclaimRefusalFor(
    const StorageFinding& finding) const {
  return storage_.reclaimRefusalFor(finding);
}

std::int64_t DeviceCareView::inUseBytesFor(const StorageFinding& finding) const {
  return storage_.inUseBytesFor(finding);
}

// The finding is taken by value and moved on, so the caller may drop its own copy while the task
// runs. The resulting plan is the type reclaimPlannedStorage accepts.
QCoro::Task<ReclaimPlan> DeviceCareView::previewReclaim(StorageFinding finding) {
  return storage_.previewReclaim(std::move(finding));
}

QCoro::Task<ReclaimOutcome> DeviceCareView::reclaimStorage(StorageFinding finding) {
  return storage_.reclaimStorage(std::move(finding));
}

// Takes a plan already made, as previewReclaim returns, where reclaimStorage starts from the bare
// finding.
QCoro::Task<ReclaimOutcome> DeviceCareView::reclaimPlannedStorage(ReclaimPlan plan) {
  return storage_.reclaimPlannedStorage(std::move(plan));
}

QCoro::Task<RelocationOutcome> DeviceCareView::relocateStorage(StorageFinding finding,
                                                               std::string targetPath) {
  return storage_.relocateStorage(std::move(finding), std::move(targetPath));
}

QCoro::Task<std::vector<ExternalVolume>> DeviceCareView::externalVolumes() {
  return storage_.externalVolumes();
}

QCoro::Task<void> DeviceCareView::revealStoragePath(std::string path) {
  return storage_.revealStoragePath(std::move(path));
}

QCoro::Task<void> DeviceCareView::explainStorageDiagnostic(StorageDiagnostic diagnostic) {
  return storage_.explainStorageDiagnostic(std::move(diagnostic));
}

// A reference to the storage part's own set, not a copy, so its content can change once control
// returns to the event loop.
const std::set<std::string>& DeviceCareView::explainingStorageDiagnostics() const {
  return storage_.explainingStorageDiagnostics();
}

const std::map<std::string, UserFailure>& DeviceCareView::storageExplanationErrors() const {
  return storage_.storageExplanationErrors();
}

// Counted from the full history on each call, so it follows a cleared history without any update
// here. The cast narrows the container's unsigned size to the int the screens use.
int DeviceCareView::savedTestCount() const {
  return static_cast<int>(app_.connectionHistory().size());
}

int DeviceCareView::gamingSessionCount() const {
  return static_cast<int>(app_.sessionHistory().size());
}

int DeviceCareView::timelineEntryCount() const {
  return static_cast<int>(app_.operationTimeline().size());
}

QCoro::Task<std::optional<std::string>> DeviceCareView::exportSupportBundle() {
  return app_.exportSupportBundle();
}

QCoro::Task<bool> DeviceCareView::clearLocalHistory() {
  return app_.clearLocalHistory();
}

std::optional<UserFailure> DeviceCareView::lastError() const {
  return app_.lastFailure();
}

bool DeviceCareView::thisPcMemoryTab() const {
  return state_.memoryTab;
}

// Stores the choice in the shared state, so it outlasts this view; no change is announced from
// here.
void DeviceCareView::setThisPcMemoryTab(bool value) {
  state_.memoryTab = value;
}

const std::optional<SmartCareScanResult>& DeviceCareView::lastSmartCareScan() const {
  return state_.lastSmartCareScan;
}

// The flag is only read here; runSmartCare goes to the application controller and does not set it
// in this view.
bool DeviceCareView::isRunningSmartCare() const {
  return state_.runningSmartCare;
}

QCoro::Task<void> DeviceCareView::runSmartCare() {
  return app_.runSmartCare();
}

// Monitoring decides whether a report can be exported, but the export itself runs through the
// application controller, so the two answers come from different owners.
bool DeviceCareView::canExportEvidenceReport() const {
  return monitoring_.canExportEvidenceReport();
}

QCoro::Task<std::optional<std::vector<std::string>>> DeviceCareView::exportEvidenceReport() {
  return app_.exportEvidenceReport();
}

bool DeviceCareView::isTesting() const {
  return app_.isTesting();
}

const ConnectionTestProgress& DeviceCareView::testProgress() const {
  return app_.testProgress();
}

// The shared pointer keeps this result alive for its holder even if a newer test replaces it,
// unlike testProgress, which returns a reference.
std::shared_ptr<const ConnectionTestResult> DeviceCareView::lastResult() const {
  return app_.lastResult();
}

bool DeviceCareView::compactLayout() const {
  return app_.compactLayout();
}

}  // namespace lanternwick
