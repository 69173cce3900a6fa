#pragma once

#include "app/session/views/account_view.h"
#include "app/session/views/ai_doctor_view.h"
#include "app/session/views/device_care_view.h"
#include "app/session/views/diagnostics_view.h"
#include "app/session/views/elevation_view.h"
#include "app/session/views/fix_view.h"
#include "app/session/views/gaming_view.h"
#include "app/session/views/home_view.h"
#include "app/session/views/path_monitor_view.h"
#include "app/session/views/settings_view.h"
#include "app/session/views/updates_view.h"
#include "app/session/views/watch_view.h"

namespace lanternwick {

// The feature screens' view models the controller owns, one per feature; built last, over the
// controller parts they forward to, and gone before them.
struct ControllerViews {
  HomeView home;
  ElevationView elevation;
  UpdatesView updates;
  DeviceCareView deviceCare;
  GamingView gaming;
  WatchView watch;
  DiagnosticsView diagnostics;
  AiDoctorView aiDoctor;
  SettingsView settings;
  AccountView account;
  PathMonitorView pathMonitor;
  FixView fix;
};

}  // namespace lanternwick
