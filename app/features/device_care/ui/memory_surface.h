#pragma once

#include "app/features/device_care/memory_monitor.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace lanternwick {

class AppLocalizations;
class RebuildingHolder;

QString pressureLabel(const AppLocalizations& strings, MemoryPressure pressure);
QColor pressureColor(MemoryPressure pressure);
// "+50.0 MB" or "−50.0 MB" (U+2212) for the change of an application's memory, in the
// catalogue's units ("−50,0 МБ").
QString memoryGrowthText(const AppLocalizations& strings, std::int64_t before, std::int64_t now);

// Memory pressure, figures, advice, a before/after comparison, recent readings and the largest
// programs; in its compact form the one-line banner Home shows while pressure is high. Holds the
// monitor (its sampling) while it exists and the application is in the foreground.
class MemorySurface : public QWidget {
 public:
  MemorySurface(MemoryMonitor& monitor, bool compact, std::function<void()> review = {},
                QWidget* parent = nullptr);
  ~MemorySurface() override;

  bool holding() const { return holding_; }

 private:
  void take();
  void letGo();
  QWidget* build();
  QWidget* buildCompact();
  QWidget* buildFull();

  MemoryMonitor& monitor_;
  std::weak_ptr<const void> monitorAlive_;
  bool compact_;
  std::function<void()> review_;
  bool holding_ = false;
  RebuildingHolder* holder_ = nullptr;
  ChangeSource::ListenerId listener_ = 0;
  QMetaObject::Connection lifecycle_;
};

}  // namespace lanternwick
