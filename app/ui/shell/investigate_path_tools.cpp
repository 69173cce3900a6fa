#include "app/ui/shell/investigate_path_tools.h"

#include "app/core/background_work.h"
#include "app/core/clock.h"
#include "app/features/path_monitor/ui/path_trace_card.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"

#include <QLayout>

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
    return status;
  };
  // The earlier run a row opened, shown in the card until a new trace starts.
  auto opened = std::make_shared<std::shared_ptr<const PathRun>>();
  tools.start = [m, opened](std::string target) {
    opened->reset();
    startDetached(m->startPathMonitor(std::move(target)));
  };
  tools.stop = [m] { startDetached(m->stopPathMonitor()); };
  tools.cards = [m, c, navigate, opened](const AppLocalizations& s, std::function<void()> trace) {
    PathTraceCardInputs inputs;
    if (m->pathMonitorTracing()) opened->reset();
    inputs.run = *opened ? *opened : m->activePathRun();
    inputs.tracing = m->pathMonitorTracing();
    inputs.compact = m->compactLayout();
    inputs.supported = m->pathMonitorSupported();
    inputs.lastReportedAt = m->lastAccountReportAt();
    inputs.now = DateTime::utc(c->now());
    inputs.trace = std::move(trace);
    if (navigate) inputs.goToFix = [navigate] { navigate(DesktopTarget::fixBoost()); };
    auto cards = column();
    auto* holder = cards.widget();
    cards.add(buildPathTraceCard(s, inputs));
    // A row of an earlier run shows that run in the card above it, in place.
    auto open = [holder, inputs, opened](std::shared_ptr<const PathRun> run) {
      *opened = run;
      auto* layout = holder->layout();
      QWidget* old = holder->findChild<QWidget*>(QStringLiteral("investigate-path-trace"));
      if (!layout || !old) return;
      PathTraceCardInputs shown = inputs;
      shown.run = std::move(run);
      QWidget* card = buildPathTraceCard(*appStrings(holder), shown);
      delete layout->replaceWidget(old, card);
      old->hide();
      old->deleteLater();
      card->show();
    };
    if (QWidget* history = buildPathHistoryPanel(s, m->pathRunHistory(), open)) {
      cards.space(14).add(history);
    }
    return holder;
  };
  return tools;
}

}  // namespace lanternwick
