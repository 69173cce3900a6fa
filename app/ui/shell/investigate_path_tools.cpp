#include "app/ui/shell/investigate_path_tools.h"

#include "app/core/background_work.h"
#include "app/core/clock.h"
#include "app/features/path_monitor/ui/path_trace_card.h"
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
    return status;
  };
  tools.start = [m](std::string target) { startDetached(m->startPathMonitor(std::move(target))); };
  tools.stop = [m] { startDetached(m->stopPathMonitor()); };
  tools.cards = [m, c, navigate](const AppLocalizations& s, std::function<void()> trace) {
    PathTraceCardInputs inputs;
    inputs.run = m->activePathRun();
    inputs.tracing = m->pathMonitorTracing();
    inputs.compact = m->compactLayout();
    inputs.supported = m->pathMonitorSupported();
    inputs.lastReportedAt = m->lastAccountReportAt();
    inputs.now = DateTime::utc(c->now());
    inputs.trace = std::move(trace);
    if (navigate) inputs.goToFix = [navigate] { navigate(DesktopTarget::fixBoost()); };
    return buildPathTraceCard(s, std::move(inputs));
  };
  tools.history = [m](const AppLocalizations& s) { return buildPathHistoryPanel(s, m->pathRunHistory()); };
  return tools;
}

}  // namespace lanternwick
