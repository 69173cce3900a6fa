#include "app/ui/shell/investigate_path_tools.h"

#include "app/core/background_work.h"
#include "app/core/clock.h"
#include "app/features/path_monitor/ui/path_trace_card.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"

namespace lanternwick {

InvestigatePathTools investigatePathTools(PathMonitorViewModel& model, NavigateCallback navigate,
                                          const Clock& clock) {
  InvestigatePathTools tools;
  PathMonitorViewModel* m = &model;
  const Clock* c = &clock;
  tools.status = [m, c](const AppLocalizations& s) {
    const PathStatusLine line = pathStatusLine(s, *m, DateTime::utc(c->now()));
    InvestigatePathStatus status;
    status.sentence = line.sentence;
    status.busy = line.busy;
    status.runningText = line.runningText;
    status.supported = line.supported;
    status.monitoring = line.busy && !line.tracing && m->pathMonitorProbing();
    status.runActive = m->activePathRun() != nullptr;
    status.startError = line.startError;
    return status;
  };
  // The earlier run a row opened, shown in the card until a new trace starts.
  auto opened = std::make_shared<std::shared_ptr<const PathRun>>();
  // The trace action of the latest build, for a card rebuilt in place when a row opens a run.
  auto lastTrace = std::make_shared<std::function<void()>>();
  auto inputsFor = [m, c, navigate, opened, lastTrace] {
    PathTraceCardInputs inputs;
    inputs.run = *opened ? *opened : m->activePathRun();
    inputs.tracing = m->pathMonitorTracing();
    inputs.compact = m->compactLayout();
    inputs.supported = m->pathMonitorSupported();
    inputs.needsIcmpSockets = m->pathMonitorNeedsIcmpSockets();
    inputs.lastReportedAt = m->lastAccountReportAt();
    inputs.now = DateTime::utc(c->now());
    inputs.trace = *lastTrace;
    if (navigate) inputs.goToFix = [navigate] { navigate(DesktopTarget::fixBoost()); };
    return inputs;
  };
  tools.start = [m, opened](std::string target) {
    opened->reset();
    startDetached(m->startPathMonitor(std::move(target)));
  };
  tools.stop = [m] { startDetached(m->stopPathMonitor()); };
  tools.cards = [m, opened, lastTrace, inputsFor](const AppLocalizations& s,
                                                  std::function<void()> trace) {
    if (m->pathMonitorTracing()) opened->reset();
    *lastTrace = std::move(trace);
    return buildPathTraceCard(s, inputsFor());
  };
  tools.history = [m, opened](const AppLocalizations& s, std::function<void()> showOpened) {
    // A row of an earlier run shows that run in the trace card; the section swaps the card.
    auto open = [opened, showOpened = std::move(showOpened)](std::shared_ptr<const PathRun> run) {
      *opened = std::move(run);
      if (showOpened) showOpened();
    };
    return buildPathHistoryPanel(s, m->pathRunHistory(), open);
  };
  return tools;
}

}  // namespace lanternwick
