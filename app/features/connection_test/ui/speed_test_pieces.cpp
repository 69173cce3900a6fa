/*
 * Turns a running test's progress or a finished result into what the speed-test view draws: rail
 * phases, chart bands, reference figures and sentences. The functions keep no state of their own.
 * For the rail, an index comes first, from reachedPhaseIndex for a running test or
 * railPhasesFinished for a stopped one, and railPhases turns it into labels, colours and states.
 * liveGap and timesIdle answer a missing measurement with an empty optional or a "not measured"
 * text, not with a number.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/number_text.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

// ---- Shared pieces ---------------------------------------------------------------------------

int reachedPhaseIndex(std::optional<ConnectionTestPhase> phase) {
  // The index doubles as a count of phases passed: -1 for idle leaves the whole rail pending, and
  // kTotalPhases, one past the last index, marks it all done.
  if (!phase) return kTotalPhases;
  switch (*phase) {
    case ConnectionTestPhase::idle:
      return -1;
    case ConnectionTestPhase::complete:
    case ConnectionTestPhase::failed:
      return kTotalPhases;
    default:
      break;
  }
  for (int i = 0; i < kTotalPhases; ++i) {
    if (kRailPhases[static_cast<std::size_t>(i)].phase == *phase) return i;
  }
  return kTotalPhases;
}

int railPhasesFinished(const ConnectionTestProgress& progress) {
  // Works from the measurements left behind, since a phase of failed does not tell where the test
  // stopped. The checks run from the latest evidence to the earliest: with downloadMbps set, but
  // no upload figure and no combined samples, the answer is 3, for locating, latency and download.
  if (progress.phase == ConnectionTestPhase::complete) return kTotalPhases;
  // Combined samples show that the last phase had begun, not that it ended, so they count only the
  // four phases before it.
  if (!progress.loadedCombinedSamplesMs.empty() || progress.uploadMbps) return 4;
  if (progress.downloadMbps) return 3;
  if (!progress.idleSamplesMs.empty()) return 2;
  // Locating never fails a test (the context is then empty); the latency phase did.
  return progress.phase == ConnectionTestPhase::idle ? 0 : 1;
}

std::vector<TestPhase> railPhases(const AppLocalizations& s, int reached, double fraction) {
  std::vector<TestPhase> phases;
  for (int i = 0; i < kTotalPhases; ++i) {
    TestPhase phase;
    phase.label = qs(railLabel(s, i));
    phase.color = lwColor(kRailPhases[static_cast<std::size_t>(i)].color);
    // Done and pending phases get the same fraction; the state tells them apart. With reached at
    // 2, phases 0 and 1 are done, 2 is active, 3 and 4 are pending.
    phase.progress = fraction;
    phase.state = i < reached    ? TestPhaseState::done
                  : i == reached ? TestPhaseState::active
                                 : TestPhaseState::pending;
    phases.push_back(std::move(phase));
  }
  return phases;
}

std::optional<double> liveIdleBaseline(const ConnectionTestProgress& progress) {
  if (progress.idleBaselineMs) return progress.idleBaselineMs;
  // mean() divides by the number of samples, so an empty list must not reach it.
  if (!progress.idleSamplesMs.empty()) return mean(progress.idleSamplesMs);
  return std::nullopt;
}

std::vector<double> answeredSamples(const std::vector<double>& samples) {
  std::vector<double> answered;
  answered.reserve(samples.size());
  for (double sample : samples) {
    // An unanswered probe is stored as a value at or above the ceiling, which is no latency and
    // would distort a mean.
    if (sample < kProbeCeilingMs) answered.push_back(sample);
  }
  return answered;
}

std::optional<double> liveGap(const ConnectionTestProgress& progress) {
  const auto baseline = liveIdleBaseline(progress);
  // The latest loaded phase wins: combined over upload over download. Idle at 20 ms with answers
  // of 50 and 70 ms gives a gap of 40 ms. Nothing clamps the gap, so it can be negative.
  const std::vector<double>* loaded = &progress.loadedDownSamplesMs;
  if (!progress.loadedCombinedSamplesMs.empty()) {
    loaded = &progress.loadedCombinedSamplesMs;
  } else if (!progress.loadedUpSamplesMs.empty()) {
    loaded = &progress.loadedUpSamplesMs;
  }
  // While the newest probe goes unanswered the line does not carry the probes now: the mean of
  // the earlier answers would pass for the latency under load on a dead line.
  if (!loaded->empty() && loaded->back() >= kProbeCeilingMs) return std::nullopt;
  const std::vector<double> answered = answeredSamples(*loaded);
  if (!baseline || answered.empty()) return std::nullopt;
  return mean(answered) - *baseline;
}

QString combinedBandLabel(const AppLocalizations& s, const QString& figure) {
  // The other bands' names are capitals in the catalogue; this name is a label elsewhere too,
  // so it is upper-cased here, by the language's own rules.
  return upperFor(s, s.liveCombinedLabel()) + QStringLiteral(" \u00B7 ") + figure +
         QLatin1Char(' ') + qs(s.unitMilliseconds());
}

std::vector<LatencyPhase> resultLatencyPhases(const ConnectionTestResult& r,
                                              const AppLocalizations& s) {
  auto samplesOr = [](const std::vector<double>& samples, double latency) {
    // One point draws no line, so below two samples the phase's latency is given twice as a flat
    // one, and a single sample gives way to that figure.
    return samples.size() < 2 ? std::vector<double>{latency, latency} : samples;
  };
  std::vector<LatencyPhase> phases;
  phases.push_back({lwColor(C::good), samplesOr(r.idleSamplesMs, r.idleLatencyMs),
                    qs(s.overviewBandIdle(formatMs(r.idleLatencyMs).toStdString())), 0.035, false});
  phases.push_back({lwColor(C::accent), samplesOr(r.loadedDownSamplesMs, r.loadedLatencyDownMs),
                    qs(s.overviewBandDownloading(formatMs(r.loadedLatencyDownMs).toStdString())),
                    0.045, false});
  phases.push_back({lwColor(C::warning), samplesOr(r.loadedUpSamplesMs, r.loadedLatencyUpMs),
                    qs(s.overviewBandUploading(formatMs(r.loadedLatencyUpMs).toStdString())), 0.06,
                    false});
  if (r.loadedLatencyCombinedMs) {
    phases.push_back({lwColor(C::combinedPhase),
                      samplesOr(r.loadedCombinedSamplesMs, *r.loadedLatencyCombinedMs),
                      combinedBandLabel(s, formatMs(*r.loadedLatencyCombinedMs)), 0.045, false});
  }
  return phases;
}

std::int64_t resultChartSampleCount(const ConnectionTestResult& r) {
  std::size_t total =
      r.idleSamplesMs.size() + r.loadedDownSamplesMs.size() + r.loadedUpSamplesMs.size();
  // Counted under the same condition that gives the combined phase its band in
  // resultLatencyPhases.
  if (r.loadedLatencyCombinedMs) total += r.loadedCombinedSamplesMs.size();
  return static_cast<std::int64_t>(total);
}

double resultReference(const ConnectionTestResult& result) {
  return result.idleBaselineMs > 0 ? result.idleBaselineMs : result.idleLatencyMs;
}

std::string bloatSentence(const AppLocalizations& s, const ConnectionTestResult& result,
                          bool slow) {
  const std::string loaded = formatMsWithUnit(result.worstLoadedLatencyMs(), s).toStdString();
  const std::string idle = formatMsWithUnit(result.idleLatencyMs, s).toStdString();
  switch (result.worstLoadedPhase()) {
    case LoadedPhase::both:
      return slow ? s.speedHeroBodyBloatBothSlow(loaded, idle)
                  : s.speedHeroBodyBloatBoth(loaded, idle);
    case LoadedPhase::up:
      return slow ? s.speedHeroBodyBloatSlow(loaded, idle) : s.speedHeroBodyBloat(loaded, idle);
    case LoadedPhase::down:
      return slow ? s.speedHeroBodyBloatDownSlow(loaded, idle)
                  : s.speedHeroBodyBloatDown(loaded, idle);
  }
  return s.speedHeroBodyBloat(loaded, idle);
}

std::string timesIdle(const AppLocalizations& s, std::optional<double> value,
                      double idleLatencyMs) {
  // Written as !(x > 0) so that NaN is turned away along with 0 and negative values before the
  // division.
  if (!value || !(idleLatencyMs > 0)) return s.overviewInterpNotMeasured();
  const double ratio = *value / idleLatencyMs;
  // 60 ms over an idle 20 ms gives 3.0, and the multiple is named; 28 ms gives 1.4 and counts as
  // holding.
  if (ratio >= 1.5) return s.speedInterpTimesIdle(localeDecimal(ratio, 1, s.localeName()));
  return s.speedInterpHoldsUnderLoad();
}

bool isBadRise(const ConnectionTestResult& result) {
  return result.latencyIncreaseMs() >= VerdictThresholds::gapMs;
}

bool uploadSideDominates(const ConnectionTestResult& result) {
  const double up = result.loadedLatencyUpMs - result.idleLatencyMs;
  const double down = result.loadedLatencyDownMs - result.idleLatencyMs;
  // A tie goes to the upload side. The combined phase has no say, so a rise seen only there gives
  // false even when isBadRise is true.
  return up >= VerdictThresholds::gapMs && up >= down;
}

}  // namespace lanternwick
