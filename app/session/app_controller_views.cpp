// The feature screens' view models: each is built over the controller parts it forwards to, and
// its listeners are the controller's.
#include "app/features/monitoring/monitoring_components.h"
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/session/app_controller.h"
#include "app/session/views/controller_views.h"

namespace lanternwick {

// The parts dereferenced here must exist before this runs and must outlive the views. Services
// that may be absent, such as `performanceMonitor`, are passed on as they are, without being
// dereferenced. The entries must stay in the order `ControllerViews` expects. A second call
// destroys the earlier views, so references handed out before it no longer hold.
void AppController::buildViews() {
  views_.reset(new ControllerViews{
      HomeView(*this, *connectionTest_, *resultSync_, *monitoring_),
      ElevationView(*this, *optimization_),
      UpdatesView(*this),
      DeviceCareView(*this, deviceCare_, *storage_, *monitoring_, env_.memoryMonitor,
                     env_.performanceMonitor),
      GamingView(*this, *gaming_, *serverDiscovery_, *crashAnalysisMembers_, *optimization_,
                 *monitoringServices_->pingMonitor),
      WatchView(*this, *monitoring_, *aiDoctor_, env_.liveIncidents),
      DiagnosticsView(*this, *diagnosticsGroup_, *queueLocatorGroup_, *routerCheckGroup_,
                      *networkStack_),
      AiDoctorView(*this, *aiDoctor_, *monitoring_, *optimization_, env_.diagnosticChat),
      SettingsView(*this, *trafficControl_, env_.performanceMonitor),
      AccountView(*this),
      PathMonitorView(*this, *pathMonitorGroup_, *pathMonitor_, env_.remoteWindowUpload),
      FixView(*this, *this, *optimization_, *trafficControl_),
  });
}

// Like the accessors below, needs `buildViews` to have run, because `views_` is not checked. The
// reference is to an object `views_` owns, so callers must not keep it beyond the views.
HomeViewModel& AppController::homeView() {
  return views_->home;
}

ElevationViewModel& AppController::elevationView() {
  return views_->elevation;
}

UpdatesViewModel& AppController::updatesView() {
  return views_->updates;
}

DeviceCareViewModel& AppController::deviceCareView() {
  return views_->deviceCare;
}

GamingViewModel& AppController::gamingView() {
  return views_->gaming;
}

WatchViewModel& AppController::watchView() {
  return views_->watch;
}

DiagnosticsViewModel& AppController::diagnosticsView() {
  return views_->diagnostics;
}

// The diagnostics view also serves as the router check's view model: this and `diagnosticsView`
// return the same object under two interfaces, which is why `buildViews` passes it the router
// check group.
RouterCheckViewModel& AppController::routerCheckView() {
  return views_->diagnostics;
}

AiDoctorViewModel& AppController::aiDoctorView() {
  return views_->aiDoctor;
}

SettingsViewModel& AppController::settingsView() {
  return views_->settings;
}

AccountViewModel& AppController::accountView() {
  return views_->account;
}

PathMonitorViewModel& AppController::pathMonitorView() {
  return views_->pathMonitor;
}

// `FixView` receives the controller twice in `buildViews`, as its first two arguments.
FixViewModel& AppController::fixView() {
  return views_->fix;
}

}  // namespace lanternwick
