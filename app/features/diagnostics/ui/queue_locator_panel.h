#pragma once

#include "app/features/diagnostics/queue_locator_models.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

class AppLocalizations;

// What the queue locator panel shows; the Investigate section fills it at every rebuild.
struct QueueLocatorPanelInputs {
  bool supported = false;
  bool running = false;
  std::optional<QueueLocatorResult> result;
  // Runs the locator against the section's target at the moment of the press; none while a
  // run, a connection test or a network-quality reading is in progress.
  std::function<void()> run;
  bool compact = false;
  bool missingIpv4 = false;
};

// The headline and explanation of a finding, as the panel words them; exposed for tests.
struct QueueFindingTexts {
  std::string headline;
  std::string explanation;
};
QueueFindingTexts queueFindingTexts(const AppLocalizations& s, const QueueLocatorResult& result,
                                    const QueueFinding& finding);
// Whether a hop's loaded time for a direction is drawn as carrying the rise.
bool queueHopCarriesRise(const QueueLocatorResult& result, const QueueHop& hop,
                         QueueLoadDirection direction);

// Where the delay builds up under load: the intro, the run button, the worst finding with its
// explanation, a differing finding of the other direction and the per-hop round trips.
// Stateless; the previous result stays on view while a run is in progress.
class QueueLocatorPanel : public QWidget {
 public:
  QueueLocatorPanel(const AppLocalizations& strings, QueueLocatorPanelInputs inputs,
                    QWidget* parent = nullptr);
};

}  // namespace lanternwick
