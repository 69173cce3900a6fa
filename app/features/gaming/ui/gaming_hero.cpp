/*
 * Builds the two columns of the gaming hero from a session report and the view model. The text
 * column derives its status and headline from the report's verdict and its body from the game
 * server or the baseline, then adds the stall lines, the actions and the crash analysis where they
 * apply. The readiness column draws the health score and three component bars. Both are snapshots
 * that do not listen to the model, so a change becomes visible when the caller builds them again.
 */
#include "app/features/gaming/ui/gaming_hero.h"
#include "app/l10n/number_text.h"

#include "app/features/connection_test/readiness_footer.h"

#include "app/core/background_work.h"
#include "app/features/gaming/ui/crash_analysis_card.h"
#include "app/features/gaming/ui/gaming_surface.h"
#include "app/features/gaming/ui/gaming_surface_support.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

namespace lanternwick {

QWidget* gamingHeroText(const std::optional<GamingSessionReport>& report, GamingViewModel& model,
                        const AppLocalizations& s, const std::function<void()>& openWatch) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("gaming-hero-text"));
  // Spikes, lost packets and a stalling line each keep the session from reading as clear.
  const GamingSessionVerdict verdict =
      report ? gamingSessionVerdict(*report) : GamingSessionVerdict{};
  // Without a report the verdict is default-made; the status and the headline test the report
  // first, so its values are not shown then.
  const int spikes = verdict.spikes;
  StatusLine* status = nullptr;
  if (!report) {
    status = new StatusLine(SurfaceStatus::notMeasured, qs(s.overviewStatusNotChecked()));
  } else {
    const QStringList meta{qs(gamingGameName(*report)),
                           gamingFormatSessionDuration(report->duration()),
                           gamingClockAt(report->startedAt) + QStringLiteral(" \u2192 ") +
                               gamingClockAt(report->endedAt)};
    status = verdict.allClear()
                 ? new StatusLine(SurfaceStatus::allClear, qs(s.overviewStatusAllClear()), meta)
                 : new StatusLine(SurfaceStatus::needsAttention,
                                  qs(s.overviewStatusNeedsAttention()), meta);
  }
  status->setObjectName(QStringLiteral("gaming-status"));
  stack.add(status).space(16);

  // The first match wins: no report, then spikes, loss, stall and clean. With 0 spikes, counting
  // loss and a stall, the headline names the loss; with 3 spikes and the same loss it names the
  // spikes. The status line still asks for attention whenever the verdict is not clear.
  QString headline;
  if (!report)
    headline = qs(s.gamingHeadlineNotRun());
  else if (spikes == 0 && verdict.lossCounts())
    headline = qs(s.gamingHeadlineLoss(localePercent(verdict.lossPercent, 0).toStdString()));
  else if (spikes == 0 && verdict.stalled)
    headline = qs(s.gamingHeadlineStall());
  else if (spikes == 0)
    headline = qs(s.gamingHeadlineClean());
  else if (spikes == 1)
    headline = qs(s.gamingHeadlineOneSpike());
  else
    headline = qs(s.gamingHeadlineManySpikes(spikes));
  stack.add(gamingText(headline, LanternwickType::verdictHero(), "gaming-headline")).space(14);

  QString body;
  if (!report) {
    body = qs(s.gamingBodyNotRun());
  } else if (const auto server = report->gameServer()) {
    // The server's average and peak are shown next to the session's baseline average, so the
    // reader can tell a slow game server from a slow line. A near hop gets its own wording because
    // the figures are not the game server's own.
    const std::string average = gamingMs(server->averageLatencyMs, s).toStdString();
    const std::string peak = gamingMs(server->maxLatencyMs(), s).toStdString();
    const std::string baseline = gamingMs(report->avgLatencyMs, s).toStdString();
    body = server->isNearHop() ? qs(s.gamingBodyNearHop(average, peak, baseline))
                               : qs(s.gamingBodyGameServer(average, peak, baseline));
  } else {
    // Without a game server the baseline's average, maximum and jitter stand alone.
    body = qs(s.gamingBodyBaselineOnly(gamingMs(report->avgLatencyMs, s).toStdString(),
                                       gamingMs(report->maxLatencyMs, s).toStdString(),
                                       gamingMs(report->avgJitterMs, s).toStdString()));
  }
  stack.add(gamingText(body, LanternwickType::body(), "gaming-body"));

  if (report && report->stall) {
    const auto& stall = *report->stall;
    // A stall without a worst time is worded with 0 ms.
    const std::int64_t worst = stall.worstMs.value_or(0);
    // Stays empty for a locus other than the three below, and then no stall text is added.
    // gamingSessionVerdict counts the same three as stalled, so a locus added here belongs there
    // too.
    std::optional<std::pair<std::string, std::string>> line;
    if (stall.locus == StallLocus::ownRouter) {
      line = {s.deskRouterStallOwnHead(),
              s.deskRouterStallOwnBody(stall.stalledRounds, stall.rounds, worst)};
    } else if (stall.locus == StallLocus::ispGateway) {
      line = {s.deskRouterStallGatewayHead(),
              s.deskRouterStallGatewayBody(stall.stalledRounds, stall.rounds, worst)};
    } else if (stall.locus == StallLocus::provider) {
      line = {s.deskRouterStallProviderHead(),
              s.deskRouterStallProviderBody(stall.stalledRounds, stall.rounds, worst)};
    }
    if (line) {
      stack.space(14);
      stack.add(gamingText(qs(line->first), LanternwickType::body().withWeight(600),
                           "gaming-stall-head"));
      stack.add(gamingText(qs(line->second), LanternwickType::body(), "gaming-stall-body"));
    }
  }

  if (report) {
    stack.space(18);
    auto actions = row();
    const bool busy = model.isAnalyzingCrash();
    // The click handler runs after this function has returned, so it holds a pointer to the model
    // and its own copy of the report. The model has to outlive the button.
    GamingViewModel* m = &model;
    const GamingSessionReport shown = *report;
    auto* analyze = new PrimaryAction(busy ? qs(s.deskAnalyzing()) : qs(s.gamingActionAnalyze()),
                                      glyphIcon(KitGlyph::sparkle),
                                      [m, shown] { startDetached(m->analyzeCrash(shown)); });
    analyze->setObjectName(QStringLiteral("gaming-analyze"));
    // Disabled while an analysis runs, so a second click cannot start another.
    analyze->setEnabled(model.canAnalyzeCrash() && !busy);
    actions.add(analyze).space(12);
    auto* evidence = new SecondaryAction(qs(s.speedActionSaveEvidence()), {}, openWatch);
    evidence->setObjectName(QStringLiteral("gaming-save-evidence"));
    actions.add(evidence).stretch();
    stack.add(actions.widget());
    // The failure of an earlier attempt is hidden while a new one runs.
    if (const auto failure = model.crashAnalysisFailure(); failure && !busy) {
      stack.space(8);
      stack.add(gamingText(qs(*failure), LanternwickType::body().withColor(LanternwickColors::bad),
                           "gaming-analyze-failure"));
    }
    // The kept analysis may belong to another session; the card appears only if it explains the
    // report shown here.
    const auto& kept = model.lastCrashAnalysis();
    if (kept && kept->explains(*report)) {
      stack.space(18);
      stack.add(crashAnalysisCard(kept->result, s));
    }
  }
  return stack.widget();
}

QWidget* gamingReadinessColumn(const GamingViewModel& model, const AppLocalizations& s) {
  auto stack = column();
  stack.widget()->setObjectName(QStringLiteral("gaming-readiness"));
  stack.add(gamingText(upperFor(s, s.speedReadinessTitle()), LanternwickType::monoLabel()));
  stack.space(8);
  const auto& score = model.healthScore();
  // These two values, a dim colour and a dash, are what shows when there is no score.
  QRgb color = kGamingDim;
  QString figure = QStringLiteral("\u2014");
  if (score) {
    figure = QString::number(score->score) + QStringLiteral("/100");
    // Each limit belongs to the better colour: 80 is green, 79 and 60 are yellow, 59 is orange.
    color = score->score >= 80 ? kGamingGreen : score->score >= 60 ? kGamingYellow : kGamingOrange;
  }
  stack.add(gamingText(figure, LanternwickType::figureLarge().withColor(color),
                       "gaming-readiness-score"));
  stack.space(12);
  struct Component {
    std::string label;
    QRgb color;
    std::optional<int> value;
  };
  // Each component keeps its own colour whatever its value. Without a score the values are empty,
  // but the rows are still drawn, so the column keeps its shape.
  const std::vector<Component> components{
      {s.speedReadinessLatency(), kGamingGreen,
       score ? std::optional<int>(score->breakdown.latency) : std::nullopt},
      {s.deskPathJitter(), kGamingYellow,
       score ? std::optional<int>(score->breakdown.jitter) : std::nullopt},
      {s.speedBufferbloatLabel(), kGamingOrange,
       score ? std::optional<int>(score->breakdown.bufferbloat) : std::nullopt}};
  for (const auto& component : components) {
    auto line = row();
    auto* label =
        gamingText(upperFor(s, component.label), LanternwickType::monoLabel(), nullptr, 1);
    label->setFixedWidth(110);
    line.add(label).space(8);
    // The bar takes a fraction, so 75 becomes 0.75. A missing value and a measured 0 both give an
    // empty bar; the text beside it tells them apart with a dash or a percentage.
    line.add(new TrackBar(component.value ? *component.value / 100.0 : 0, lwColor(component.color)),
             1, Qt::AlignVCenter);
    line.space(8);
    line.add(gamingText(component.value ? withPercentSign(QString::number(*component.value))
                                        : QStringLiteral("\u2014"),
                        LanternwickType::monoValue()));
    stack.add(line.widget()).space(6);
  }
  // With a score, the sentence says what holds it back; without one, that nothing was measured.
  stack.space(6);
  stack.add(gamingText(
      score ? qs(readinessFooter(s, score->breakdown)) : qs(s.overviewInterpNotMeasured()),
      LanternwickType::interpretation(), "gaming-readiness-footer"));
  return stack.widget();
}

}  // namespace lanternwick
