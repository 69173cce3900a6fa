// The feature screens' view models: each is built over the components it reads and forwards
// its listeners to the controller's one notifier.
#include "app/session/app_controller.h"
#include "app/features/monitoring/monitoring_components.h"
#include "app/session/traffic_control_components.h"
#include "app/session/views/account_view.h"
#include "app/session/views/ai_doctor_view.h"
#include "app/session/views/device_care_view.h"
#include "app/session/views/diagnostics_view.h"
#include "app/session/views/fix_view.h"
#include "app/session/views/gaming_view.h"
#include "app/session/views/path_monitor_view.h"
#include "app/session/views/settings_view.h"
#include "app/session/views/watch_view.h"

namespace lanternwick {

void AppController::buildViews() {
  deviceCareView_ = std::make_unique<DeviceCareView>(*this, deviceCare_, *storage_, *monitoring_,
                                                     env_.memoryMonitor, env_.performanceMonitor);
  gamingView_ = std::make_unique<GamingView>(*this, *gaming_, *serverDiscovery_,
                                             *crashAnalysisMembers_, *optimization_,
                                             *monitoringServices_->pingMonitor);
  watchView_ = std::make_unique<WatchView>(*this, *monitoring_, *aiDoctor_, env_.liveIncidents);
  diagnosticsView_ = std::make_unique<DiagnosticsView>(
      *this, *diagnosticsGroup_, *queueLocatorGroup_, *routerCheckGroup_, *networkStack_);
  aiDoctorView_ = std::make_unique<AiDoctorView>(*this, *aiDoctor_, *monitoring_, *optimization_,
                                                 env_.diagnosticChat);
  settingsView_ = std::make_unique<SettingsView>(*this, env_.performanceMonitor);
  accountView_ = std::make_unique<AccountView>(*this);
  pathMonitorView_ = std::make_unique<PathMonitorView>(*this, *pathMonitorGroup_, *pathMonitor_,
                                                       env_.remoteWindowUpload);
  fixView_ = std::make_unique<FixView>(*this, static_cast<ChangeNotifier&>(*this), *optimization_,
                                       *trafficControl_->uploadShaper, *adaptiveTraffic_);
}

DeviceCareViewModel& AppController::deviceCareView() { return *deviceCareView_; }

GamingViewModel& AppController::gamingView() { return *gamingView_; }

WatchViewModel& AppController::watchView() { return *watchView_; }

DiagnosticsViewModel& AppController::diagnosticsView() { return *diagnosticsView_; }

AiDoctorViewModel& AppController::aiDoctorView() { return *aiDoctorView_; }

SettingsViewModel& AppController::settingsView() { return *settingsView_; }

AccountViewModel& AppController::accountView() { return *accountView_; }

PathMonitorViewModel& AppController::pathMonitorView() { return *pathMonitorView_; }

FixViewModel& AppController::fixView() { return *fixView_; }

}  // namespace lanternwick
