#pragma once

#include "app/core/date_time.h"
#include "app/features/home/home_view_model.h"
#include "app/features/monitoring/home_incident.h"
#include "app/ui/kit/desktop_target.h"
#include "app/ui/kit/surfaces/keyed_rows.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace lanternwick {

class DeviceCareViewModel;

enum class BandwidthAppCategory { cloudSync, windowsUpdate, communication, gamePlatform, others };

// A running program of the background-suspension catalogue.
struct RunningBandwidthApp {
  QString displayName;
  bool service = false;
  BandwidthAppCategory category = BandwidthAppCategory::others;
};

// The apps block's rows of the running programs: the catalogue entry's name, whether it is a
// service, and its category (a category without an icon of its own shows as others).
std::vector<RunningBandwidthApp> runningBandwidthAppRows(
    const std::vector<SuspendableTarget>& targets);

// The rows of the overview: the hero (verdict and busy panel), the metric row (not while a test
// runs) and the detail row (incidents, running apps, city). `showFullCheck` lands on the
// full-check card.
std::vector<SurfaceRow> overviewRows(QWidget* context, HomeViewModel& controller,
                                     std::function<void()> showFullCheck,
                                     SectionSelectCallback select,
                                     const std::vector<HomeIncident>& incidents = {},
                                     const std::vector<RunningBandwidthApp>& runningApps = {});
// The same rows, each named and keyed by what it shows and built when asked (see KeyedRow).
std::vector<KeyedRow> overviewRowPlan(QWidget* context, HomeViewModel& controller,
                                      std::function<void()> showFullCheck,
                                      SectionSelectCallback select,
                                      std::vector<HomeIncident> incidents,
                                      std::vector<RunningBandwidthApp> runningApps);

// The incidents of the last 7 days before `now`, newest first, and their lost minutes.
std::vector<HomeIncident> weekIncidents(const std::vector<HomeIncident>& incidents,
                                        std::chrono::system_clock::time_point now);
std::int64_t lostMinutes(const std::vector<HomeIncident>& incidents,
                         std::chrono::system_clock::time_point now);

// Home: the overview, or the speed-test view while a test runs, after a failed test, and after a
// test that finished since Home was first opened in this run. It rebuilds from the controller
// at every notification (coalesced to one rebuild per turn of the event loop), by key: only the
// rows whose content changed are built again, unless the view or its set of rows changed; the
// progress of a running test redraws only the speed-test view's live rows.
class HomeSurface : public QWidget {
 public:
  HomeSurface(HomeViewModel& controller, SectionSelectCallback select, NavigateCallback navigate,
              std::optional<DesktopTarget> target, QWidget* parent = nullptr,
              DeviceCareViewModel* deviceCare = nullptr);
  ~HomeSurface() override;

  // The router passes a new target; a different one lands again.
  void setTarget(std::optional<DesktopTarget> target);

  bool showsSpeedTest() const { return showsSpeedTest_; }
  SurfaceBody* body() const { return body_; }
  // Builds again now (the controller's notifications schedule this).
  void rebuild();
  // Stops following the controller: the view is leaving the window and is deleted later.
  void retire();

  // Taken the first time a Home is created in this process, shared by every later one.
  static DateTime openingTime();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void onChange(Changes changes);
  void scheduleRebuild();
  void scheduleLiveRefresh();
  void refreshLive();
  void landOnTarget();
  void showFullCheck();

  HomeViewModel& controller_;
  // The health scan's card and the memory banner; without it the card keeps its place.
  DeviceCareViewModel* deviceCare_ = nullptr;
  SectionSelectCallback select_;
  NavigateCallback navigate_;
  std::optional<DesktopTarget> target_;
  QVBoxLayout* layout_;
  QPointer<SurfaceBody> body_;
  // The names and keys of the body's rows as they were built (see KeyedRow).
  std::vector<std::string> rowNames_;
  std::vector<std::string> rowKeys_;
  std::uint64_t listenerId_ = 0;
  bool rebuildScheduled_ = false;
  bool liveRefreshScheduled_ = false;
  bool showsSpeedTest_ = false;
  bool firstShown_ = false;
};

}  // namespace lanternwick
