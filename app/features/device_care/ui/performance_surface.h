#pragma once

#include "app/features/device_care/performance_monitor.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace lanternwick {

class AppLocalizations;
class RebuildingHolder;

// A card's value in the language shown, its unit from the catalogue: "12.5 %", "143.2 MiB",
// "8.3 ms"; none when the metric is not a number.
std::optional<QString> performanceCardValue(const Json& metrics, const std::string& key,
                                            const AppLocalizations& s);
// The recording as the clipboard gets it: a JSON array indented by two spaces.
QString performanceRecordingJson(const std::vector<PerformanceSample>& recording);

// Processor, memory and drawing time of the application and the computer, a chart of the
// application's recent memory, and local recordings to copy. Holds the monitor while it exists
// and the application is in the foreground.
class PerformanceSurface : public QWidget {
 public:
  explicit PerformanceSurface(PerformanceMonitor& monitor, QWidget* parent = nullptr);
  ~PerformanceSurface() override;
  bool observing() const { return observing_; }

 private:
  void observe();
  void stopObserving();
  QWidget* build();

  PerformanceMonitor& monitor_;
  std::weak_ptr<const void> monitorAlive_;
  bool observing_ = false;
  RebuildingHolder* holder_ = nullptr;
  ChangeSource::ListenerId listener_ = 0;
  QMetaObject::Connection lifecycle_;
};

}  // namespace lanternwick
