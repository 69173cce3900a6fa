/*
 * Turns the state of the path monitor and its runs into the texts and widgets of the path trace
 * section: a status line, the card of the active run and a list of earlier runs. The status
 * sentence and the card sort a run in the same order, as no run, failed trace, no samples yet,
 * then a finding or none, so a change to one needs the same change in the other. Findings come
 * from pathFindingOf, and pathVerdictText puts them into words. The widgets are built from the
 * values passed in and do not follow the model afterwards.
 */
#include "app/features/path_monitor/ui/path_trace_card.h"

#include "app/core/rounding.h"
#include "app/features/path_monitor/ui/path_timeline.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QPainter>

#include <algorithm>
#include <cstdio>

namespace lanternwick {
namespace {

using IC = LanternwickColors;

// A failed trace is recorded as a single hop with ttl 0. Test for it before looking at samples or
// findings, or that placeholder is treated as a real hop.
bool pathTraceFailed(const PathRun& run) {
  return run.hops.size() == 1 && run.hops[0].hop.ttl == 0;
}

// False for an empty hop list as well as for hops that have no samples yet.
bool pathAnySample(const PathRun& run) {
  return std::any_of(run.hops.begin(), run.hops.end(),
                     [](const HopSeries& s) { return !s.samples.empty(); });
}

// A clock face with a turning arrow: an earlier run.
QIcon pathHistoryIcon() {
  return paintedGlyphIcon([](QPainter& painter, const QRect& box) {
    beginGlyphGrid(painter, box, lwColor(LanternwickColors::textMuted), 2);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: from 100
    // degrees over 290, which leaves a gap of 70 at the upper right.
    painter.drawArc(QRectF(4, 4, 16, 16), 100 * 16, 290 * 16);
    painter.drawLine(QPointF(12, 8), QPointF(12, 12));
    painter.drawLine(QPointF(12, 12), QPointF(15, 14));
    painter.drawLine(QPointF(4.5, 6), QPointF(5.5, 9.5));
    painter.drawLine(QPointF(5.5, 9.5), QPointF(9, 8.5));
    painter.restore();
  });
}

std::string pathMsText(double ms) {
  return formatMs(ms).toStdString();
}

// The method always leads; the other parts bring their own separator, so a part left out leaves no
// stray dot.
std::string pathCollectionMeta(const AppLocalizations& s, const PathRun& run,
                               const std::optional<DateTime>& reportedAt) {
  std::string meta = run.isNative() ? s.deskPathMethodNative() : s.deskPathMethodFallback();
  if (run.routeChanges > 0) meta += " \u00b7 " + s.deskPathRouteChanges(run.routeChanges);
  if (reportedAt) meta += " \u00b7 " + s.deskPathReported(formatClock(*reportedAt).toStdString());
  return meta;
}

QWidget* pathTransports(const AppLocalizations& s, const PathRun& run, bool compact) {
  // The note names the port of the first TCP series, the part of its endpoint before the slash:
  // "8443/tcp" gives 8443. Without a TCP series it stays 443.
  std::string port = "443";
  for (const auto& series : run.protocols) {
    if (series.transport == ProbeTransport::tcp) {
      port = series.endpoint.substr(0, series.endpoint.find('/'));
      break;
    }
  }
  std::vector<QWidget*> columns;
  for (const auto& series : run.protocols) {
    const HopStats stats = HopStats::of(series.samples);
    MetricColumnData data;
    data.label = QString::fromStdString(series.endpoint).toUpper();
    data.unit = qs(s.unitMilliseconds());
    // Three cases: nothing sent yet, sent but never answered, and measured. Only the last one
    // reads the median, which needs at least one answer, and divides by `sent`.
    if (stats.sent == 0) {
      data.interpretation = QStringLiteral("\u2026");
    } else if (stats.answered == 0) {
      data.interpretation = QStringLiteral("\u2014");
    } else {
      data.value = QString::number(roundHalfAwayFromZero(*stats.median));
      const double loss = (stats.sent - stats.answered) * 100.0 / stats.sent;
      data.interpretation = QString::number(roundHalfAwayFromZero(loss)) + QStringLiteral("% ") +
                            qs(s.deskPathLoss()).toLower();
      if (loss >= 10.0) data.color = lwColor(IC::warning);
    }
    // Without an answer the column has no value, so the ellipsis or dash is also given as its text
    // for the unmeasured state.
    if (stats.answered == 0) data.notMeasuredInterpretation = data.interpretation;
    // Keeps the newest 60 samples: with 75 the loop starts at index 15. A lost probe enters as 0,
    // so the line drops there and the samples keep their spacing.
    const std::size_t first = series.samples.size() > 60 ? series.samples.size() - 60 : 0;
    for (std::size_t i = first; i < series.samples.size(); ++i) {
      data.sparklineValues.push_back(series.samples[i].ms.value_or(0.0));
    }
    columns.push_back(new MetricColumn(std::move(data)));
  }
  auto body = column();
  body.add(new MetricRow(columns, compact)).space(8);
  body.add(styledText(qs(s.deskPathTransportNote(port)), LanternwickType::interpretation()));
  auto* panel = new SurfacePanel(body.widget(), qs(s.deskPathTransports()));
  panel->setObjectName(QStringLiteral("investigate-path-transports"));
  return panel;
}

}  // namespace

// A negative duration, as from a clock that was set back, counts as zero. 11045 seconds give h = 3
// and m = 184 % 60 = 4, so "3" and "04" go to the hours text and the 5 seconds are dropped. Only
// the smaller unit is padded.
std::string pathDuration(const AppLocalizations& s, std::chrono::seconds duration) {
  const auto total = std::max<long long>(0, duration.count());
  const long long h = total / 3600;
  const long long m = (total / 60) % 60;
  const long long sec = total % 60;
  auto twoDigits = [](long long value) {
    return (value < 10 ? std::string("0") : std::string()) + std::to_string(value);
  };
  if (h > 0) return s.deskPathDurationHours(std::to_string(h), twoDigits(m));
  if (m < 1) return s.deskPathDurationSeconds(std::to_string(sec));
  return s.deskPathDurationMinutes(std::to_string(m), twoDigits(sec));
}

// The order of the tests matters: null comes before anything that reads the run, and a failed
// trace before the sample check, which could otherwise report it as too few samples.
std::string investigateStatusSentence(const AppLocalizations& s, const PathRun* run, DateTime now) {
  if (!run) return s.deskInvestigatePathEmpty();
  if (pathTraceFailed(*run)) return s.deskPathTraceFailed();
  if (!run->hops.empty() && pathAnySample(*run)) {
    const auto finding = pathFindingOf(*run, now);
    if (!finding) return s.deskPathNoRise();
    // Only an explicit false chooses the wording for a path that stops; anything else is told as a
    // rise.
    if (finding->reachesTarget == false) return s.deskPathStopsAtHop(finding->hop);
    return s.deskPathRiseAt(finding->hop);
  }
  return s.deskInvestigatePathLowSample();
}

PathStatusLine pathStatusLine(const AppLocalizations& s, const PathMonitorViewModel& model,
                              DateTime now) {
  PathStatusLine line;
  // Holding the shared pointer here keeps the run alive while its raw pointer is in use below.
  const auto run = model.activePathRun();
  line.sentence = investigateStatusSentence(s, run.get(), now);
  line.tracing = model.pathMonitorTracing();
  // Tracing counts as busy even when no probe is under way, so a caller can test `busy` alone.
  line.busy = model.pathMonitorProbing() || line.tracing;
  line.supported = model.pathMonitorSupported();
  // Finding the route takes precedence over the elapsed time. When the monitor is busy without a
  // run, the text stays empty.
  if (line.tracing) {
    line.runningText = s.deskPathTracing();
  } else if (line.busy && run) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(now.instant - run->startedAt.instant);
    line.runningText = s.deskPathRunning(run->target, pathDuration(s, elapsed));
  }
  // An earlier start failure is hidden while the monitor works. Only notFound names the target
  // that was tried.
  if (!line.busy) {
    if (const auto failure = model.pathStartFailure()) {
      switch (*failure) {
        case PathStartFailure::unsupported:
          line.startError = s.deskPathUnsupported();
          break;
        case PathStartFailure::invalidTarget:
          line.startError = s.deskPathInvalidTarget();
          break;
        case PathStartFailure::notFound:
          line.startError = s.deskPathTargetNotFound(model.pathStartTarget());
          break;
      }
    }
  }
  return line;
}

// Builds the body from sentences that each depend on their own field. A finding at hop 3 with both
// rises known and the target reached gives the upstream sentence, the load comparison and the note
// that the target is reached. Without a finding the heading matches the status sentence.
PathVerdictText pathVerdictText(const AppLocalizations& s,
                                const std::optional<PathFinding>& finding) {
  PathVerdictText text;
  if (!finding) {
    text.heading = s.deskPathNoRise();
    text.body = s.deskPathIntermediateLossNote();
    return text;
  }
  text.hasFinding = true;
  const bool stops = finding->reachesTarget == false;
  text.heading = stops ? s.deskPathStopsAtHop(finding->hop) : s.deskPathRiseAt(finding->hop);
  std::vector<std::string> sentences;
  if (stops) {
    sentences.push_back(s.deskPathStopsAtHopBody());
  } else {
    sentences.push_back(finding->hop > 1 ? s.deskPathRiseUpstream() : s.deskPathRiseLocal());
  }
  // The comparison needs both rises. The advice to run a load test depends on the hop's rise
  // alone, so with only the target's rise missing neither sentence appears.
  if (finding->hopRiseMs && finding->targetRiseMs) {
    sentences.push_back(s.deskPathLoadCompare(finding->hop, pathMsText(*finding->hopRiseMs),
                                              pathMsText(*finding->targetRiseMs)));
  }
  if (finding->reachesTarget == true) sentences.push_back(s.deskPathReachesTarget());
  if (!finding->hopRiseMs) sentences.push_back(s.deskPathRunLoadToConfirm());
  for (std::size_t i = 0; i < sentences.size(); ++i) text.body += (i ? " " : "") + sentences[i];
  return text;
}

QWidget* buildPathTraceCard(const AppLocalizations& s, PathTraceCardInputs in) {
  ToolCardData data;
  data.title = qs(s.deskInvestigatePathTitle());
  data.description = qs(s.deskInvestigatePathQuestion());
  data.actionLabel = qs(s.deskInvestigateTracePath());
  // Without an action set, the card gets its label but nothing to call.
  if (in.supported && in.trace) data.action = in.trace;
  data.runningLabel = qs(s.deskPathTracing());
  // Lack of support outranks the missing socket permission, since granting that would not help
  // there.
  data.emptyText = qs(!in.supported         ? s.deskPathUnsupported()
                      : in.needsIcmpSockets ? s.deskPathNeedsIcmpSockets()
                                            : s.deskInvestigatePathEmpty());
  data.lowSampleText = qs(s.deskInvestigatePathLowSample());
  data.errorText = qs(s.deskInvestigatePathError());
  data.tryAgainLabel = qs(s.deskTryAgain());
  const PathRun* run = in.run.get();
  // Tracing wins over whatever the active run holds, so old results give way while a new route is
  // being found. The two tests after the null check read the run and must stay below it.
  if (in.tracing) {
    data.state = ToolCardState::running;
  } else if (!run) {
    data.state = ToolCardState::empty;
  } else if (pathTraceFailed(*run)) {
    data.state = ToolCardState::error;
  } else if (!pathAnySample(*run)) {
    data.state = ToolCardState::lowSample;
  } else {
    data.state = ToolCardState::result;
  }
  if (data.state == ToolCardState::result) {
    const auto finding = pathFindingOf(*run, in.now);
    auto content = column();
    auto* meta = styledText(qs(pathCollectionMeta(s, *run, in.lastReportedAt)),
                            LanternwickType::interpretation());
    meta->setObjectName(QStringLiteral("investigate-path-meta"));
    content.add(meta).space(10);
    const PathVerdictText verdict = pathVerdictText(s, finding);
    auto* callout = new WhatToDoCallout(false, qs(verdict.heading), qs(verdict.body));
    if (verdict.hasFinding) callout->setObjectName(QStringLiteral("investigate-path-verdict"));
    content.add(callout).space(14);
    // in.run is copied, not moved, because `run` still points into it further down.
    content.add(buildPathTimeline(s, in.run, in.compact, in.now)).space(14);
    content.add(pathTransports(s, *run, in.compact));
    data.result = content.widget();
    // The link to Fix is offered only for a rise at the first hop, on a path not known to stop,
    // and when there is somewhere to go.
    if (finding && finding->hop <= 1 && finding->reachesTarget != false && in.goToFix) {
      data.fixLink = ToolCardFixLink{qs(s.deskInvestigateFixBoost()), in.goToFix};
    }
  }
  auto* card = new ToolCard(std::move(data));
  card->setObjectName(QStringLiteral("investigate-path-trace"));
  // Applies to any run, also a failed one or one being traced, so the card does not shrink as its
  // state changes.
  if (run) card->setMinimumHeight(360);
  return card;
}

// Returns null for an empty history, so the caller must check before adding the panel.
QWidget* buildPathHistoryPanel(const AppLocalizations& s,
                               const std::vector<std::shared_ptr<const PathRun>>& history,
                               std::function<void(std::shared_ptr<const PathRun>)> open) {
  if (history.empty()) return nullptr;
  auto list = column();
  std::size_t shown = 0;
  // Walks from the back, so the list must be ordered oldest first. Of eight runs it shows indexes
  // 7 down to 3.
  for (auto it = history.rbegin(); it != history.rend() && shown < 5; ++it, ++shown) {
    const PathRun& run = **it;
    // A run without an end falls back to its start and shows a duration of zero.
    const DateTime end = run.endedAt.value_or(run.startedAt);
    std::string detail = pathDuration(
        s, std::chrono::duration_cast<std::chrono::seconds>(end.instant - run.startedAt.instant));
    detail += " \u00b7 " + s.deskPathHopCount(static_cast<std::int64_t>(run.hops.size()));
    if (const auto rise = run.firstRiseTtl()) detail += " \u00b7 " + s.deskPathRiseAt(*rise);
    std::function<void()> tap;
    // Inside the lambda `shown` is the run, not the counter. The row holds its own share, so the
    // run can still be opened after it has left the history.
    if (open) tap = [open, shown = *it] { open(shown); };
    auto* entry = new InlineRowAction(qs(run.target), pathHistoryIcon(), {}, qs(detail), tap);
    entry->setObjectName(QStringLiteral("investigate-path-history-run"));
    list.add(entry);
  }
  auto* panel = new SurfacePanel(list.widget(), qs(s.deskPathHistory()));
  panel->setObjectName(QStringLiteral("investigate-path-history"));
  return panel;
}

}  // namespace lanternwick
