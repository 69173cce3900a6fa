#pragma once

#include "app/features/diagnostics/diagnostics_view_model.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLineEdit;

namespace lanternwick {

class AppLocalizations;
class SurfaceBody;

// Makes a queue locator panel of the caller's own for the section's "More tools" area, given a
// function that reads the section's target at the moment of a press. None: the section's own
// panel, fed from the model.
using QueueLocatorPanelFactory =
    std::function<QWidget*(std::function<std::string()> target, bool compact)>;

// What the status line shows of the path monitor.
struct InvestigatePathStatus {
  std::string sentence;
  bool busy = false;  // a run is being traced or probed: the chip and Stop instead of Trace path
  std::string runningText;
  bool supported = false;
  // The run's probes are running (not still finding the route): the moment can be marked and a
  // load test laid over the graph.
  bool monitoring = false;
  // A run is active (tracing or probing): the path card keeps room for its timeline.
  bool runActive = false;
  // Why the last Trace path started nothing (a target that is not one); empty when it did.
  std::string startError{};
};

// The path monitor's parts of the section, given by whoever shows it. None: "Trace path" is
// shown unavailable and there is no path card.
struct InvestigatePathTools {
  std::function<InvestigatePathStatus(const AppLocalizations&)> status;
  std::function<void(std::string target)> start;
  std::function<void()> stop;
  // The path trace card; `trace` starts a run on the target.
  std::function<QWidget*(const AppLocalizations&, std::function<void()> trace)> cards;
  // The earlier runs, the section's last row; none while there is no finished run. A row that
  // opens a run calls `showOpened`: the section then makes its path card anew through its body,
  // which alone places and retires its rows.
  std::function<QWidget*(const AppLocalizations&, std::function<void()> showOpened)> history;
  // "It lagged just now": marks the moment on the running graph.
  std::function<void()> markSymptom;
  // "Run a load test on this graph": a connection test while the path is watched.
  std::function<void()> runLoadTest;
};

// The devices card of the section, made anew at each rebuild by whoever shows it.
using InvestigateDevicesCard = std::function<QWidget*(const AppLocalizations&)>;

// The sentence of the DNS metric column: the ratio of the system resolver to the fastest one.
struct SystemDnsReading {
  std::optional<double> ratio;
  bool slower = false;
};
SystemDnsReading systemDnsReading(const NetworkDiagnostics& diagnostics);

// The "Copy for support" text of a diagnostics record.
std::string diagnosticsSupportText(const AppLocalizations& strings, const NetworkDiagnostics& d);

// The target the path tools act on: the custom text trimmed when not empty, else the selected
// target, else the first offered target.
std::string investigateTarget(const std::string& custom, const std::optional<std::string>& selected,
                              const std::vector<std::string>& offered);

// The Investigate section: the status line with the target controls, the path trace card, the
// DNS resolvers card with the network facts, the devices card and the "More tools" area (ECN
// check, queue locator, network quality, network status, router check).
class InvestigateSurface : public QWidget {
 public:
  InvestigateSurface(DiagnosticsViewModel& model, QueueLocatorPanelFactory queueLocator = {},
                     QWidget* parent = nullptr);
  ~InvestigateSurface() override;

  std::string target() const;
  void setPathTools(InvestigatePathTools tools);
  void setDevicesCard(InvestigateDevicesCard card);
  bool moreToolsExpanded() const { return expanded_; }
  void setMoreToolsExpanded(bool expanded);
  // Stops following the model; the surface is leaving the window.
  void retire();

 private:
  void rebuild();
  // Makes the path card anew in its row (a row of the earlier runs opened a run).
  void rebuildPathRow();
  QWidget* buildHeadRow(const AppLocalizations& s);
  QWidget* buildResolversCard(const AppLocalizations& s);
  QWidget* buildPathRow(const AppLocalizations& s);
  QWidget* buildDevicesRow(const AppLocalizations& s);
  QWidget* buildHistoryRow(const AppLocalizations& s);
  QWidget* buildMoreTools(const AppLocalizations& s);
  void copyForSupport();
  QCoro::Task<void> readNetworkStack();

  DiagnosticsViewModel& model_;
  QueueLocatorPanelFactory queueLocator_;
  InvestigatePathTools path_;
  InvestigateDevicesCard devices_;
  std::optional<std::string> selected_;
  QString customText_;
  bool expanded_ = false;
  SurfaceBody* body_ = nullptr;
  QPointer<QLineEdit> custom_;
  std::uint64_t listenerId_ = 0;
};

}  // namespace lanternwick
