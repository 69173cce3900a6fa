#pragma once

#include "app/features/monitoring/live_incident_monitor.h"

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace lanternwick {

class AppLocalizations;

// The live incident log of the Watch section: the continuous ping's incidents with their
// reports, the snapshot opt-in and clearing. Its title, the incidents' names and states and the
// clear action come from the catalogue; the explanations are English. Rebuilds whenever the
// monitor notifies.
class LiveIncidentCard : public QWidget {
 public:
  static constexpr std::size_t kShown = 10;

  LiveIncidentCard(LiveIncidentMonitor* monitor, bool feedRunning, QWidget* parent = nullptr);
  ~LiveIncidentCard() override;

  static QString titleFor(const LiveIncident& incident, const AppLocalizations& strings);
  // "2025-03-14 18:05:09 · Recovered", in local time
  static QString subtitleFor(const LiveIncident& incident, const AppLocalizations& strings);

 private:
  void rebuild();

  LiveIncidentMonitor* monitor_;
  bool feedRunning_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  ChangeSource::ListenerId listenerId_ = 0;
};

}  // namespace lanternwick
