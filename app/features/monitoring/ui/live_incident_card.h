#pragma once

#include "app/features/monitoring/live_incident_monitor.h"

#include <QWidget>

class QVBoxLayout;

namespace lanternwick {

// The live incident log of the Watch section: the continuous ping's incidents with their
// reports, the snapshot opt-in and clearing. Its texts are fixed English. Rebuilds whenever the
// monitor notifies.
class LiveIncidentCard : public QWidget {
 public:
  static constexpr std::size_t kShown = 10;

  LiveIncidentCard(LiveIncidentMonitor* monitor, bool feedRunning, QWidget* parent = nullptr);
  ~LiveIncidentCard() override;

  static QString titleFor(const LiveIncident& incident);
  // "2025-03-14 18:05:09.120 · Recovered"
  static QString subtitleFor(const LiveIncident& incident);

 private:
  void rebuild();

  LiveIncidentMonitor* monitor_;
  bool feedRunning_;
  QVBoxLayout* layout_;
  QWidget* content_ = nullptr;
  ChangeSource::ListenerId listenerId_ = 0;
};

}  // namespace lanternwick
