/*
 * Turns a connection verdict and the test history into the localized words of the overview. The
 * main path fills one copy object from a verdict, in three branches: not measured, all clear, or
 * needs attention with a text chosen by cause. That copy can then be adjusted while a scheduled
 * check runs. The other functions stand alone and each give one short text for a single measure.
 * Nothing is stored between calls, so the result depends on the arguments alone.
 */
#include "app/ui/shell/home/overview_copy.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <algorithm>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Wraps a measured figure in monospaced type. Without a colour argument the colour of the default
// BodyValue stays.
BodyValue value(const QString& text, std::optional<QRgb> color = std::nullopt) {
  BodyValue v;
  v.text = text;
  if (color) v.color = lwColor(*color);
  v.mono = true;
  return v;
}

}  // namespace

// Adjusts a copy that is already filled, so it runs after forVerdict. Without a measurement the
// label and body are replaced but the headline stays. With one, the verdict remains readable and
// the notice goes in front of the meta entries. Each call adds that entry again, so it is meant
// for a fresh copy.
void OverviewCopy::markScheduledCheckRunning(const AppLocalizations& s) {
  if (status == SurfaceStatus::notMeasured) {
    statusLabel = qs(s.overviewStatusCheckingNow());
    body = qs(s.overviewBodyScheduledCheckRunning());
    // The values belong to the body text just replaced, so they go with it.
    values.clear();
    return;
  }
  statusMeta.prepend(qs(s.overviewStatusCheckingNow()));
}

OverviewCopy OverviewCopy::forVerdict(const ConnectionVerdict& verdict, const AppLocalizations& s,
                                      bool changeInPlace) {
  OverviewCopy copy;
  const QString idle = formatMsWithUnit(verdict.idleLatencyMs, s);
  const QString loaded = formatMsWithUnit(verdict.loadedLatencyMs, s);

  // Returns before any figures are used: the meta entries, the values and the advice stay empty,
  // as there is no test to speak of.
  if (verdict.status == VerdictStatus::notMeasured) {
    copy.status = SurfaceStatus::notMeasured;
    copy.statusLabel = qs(s.overviewStatusNotChecked());
    copy.headline = qs(s.overviewHeadlineFirstRun());
    copy.body = qs(s.overviewBodyFirstRun());
    return copy;
  }
  copy.statusMeta << qs(s.overviewMetaConfidence(verdict.confidence))
                  << qs(s.overviewMetaTestsBehind(verdict.testsConsidered));

  if (verdict.status == VerdictStatus::allClear) {
    copy.status = SurfaceStatus::allClear;
    copy.statusLabel = qs(s.overviewStatusAllClear());
    copy.whatToDo = qs(s.overviewWhatToDoAllClear());
    // With an earlier gap to compare, the text is about the change, not about the two latencies.
    // For a gap that went from 80 to 12 ms, both figures are shown and only the 12 is coloured as
    // good. The flag changeInPlace selects between the improved and the lower wording; the figures
    // are the same.
    if (verdict.previousGapMs) {
      const QString previous = formatMsWithUnit(verdict.previousGapMs, s);
      const QString gap = formatMsWithUnit(verdict.gapMs, s);
      if (changeInPlace) {
        copy.headline = qs(s.overviewHeadlineAllClearImproved());
        copy.body = qs(s.overviewBodyAllClearImproved(previous.toStdString(), gap.toStdString()));
      } else {
        copy.headline = qs(s.overviewHeadlineAllClearLower());
        copy.body = qs(s.overviewBodyAllClearLower(previous.toStdString(), gap.toStdString()));
      }
      copy.values = {value(previous), value(gap, C::good)};
    } else {
      copy.headline = qs(s.overviewHeadlineAllClear());
      copy.body = qs(s.overviewBodyAllClear(idle.toStdString(), loaded.toStdString()));
      // The values are the very strings inserted into the body, in the same order. The other
      // branches keep to this too, so a change to one has to be made in both.
      copy.values = {value(idle), value(loaded)};
    }
    return copy;
  }

  // Reached by each status other than the two handled above.
  copy.status = SurfaceStatus::needsAttention;
  copy.statusLabel = qs(s.overviewStatusNeedsAttention());
  const QString download = formatMbpsWithUnit(verdict.downloadMbps, s);
  const QString upload = formatMbpsWithUnit(verdict.uploadMbps, s);
  // A verdict that needs attention but names no cause is told as a rise under load, so the
  // headline and body are not left empty.
  switch (verdict.cause().value_or(VerdictCause::riseUnderLoad)) {
    case VerdictCause::riseUnderLoad: {
      copy.headline = qs(verdict.isSlow() ? s.overviewHeadlineRiseAndSlow()
                                          : s.overviewHeadlineRiseUnderLoad());
      // The body grows sentence by sentence. A gap widening for 3 days on a slow line gives three
      // sentences joined by spaces; with wideningDays at 0 and a normal speed only the first
      // remains.
      QStringList parts{qs(s.overviewBodyRiseUnderLoad(idle.toStdString(), loaded.toStdString()))};
      if (verdict.wideningDays > 0) parts << qs(s.overviewBodyWidening(verdict.wideningDays));
      if (verdict.isSlow()) parts << qs(s.overviewBodyAlsoSlow());
      copy.body = parts.join(QLatin1Char(' '));
      // Only the loaded latency is coloured, since the rise is the problem and the idle figure is
      // the reference.
      copy.values = {value(idle), value(loaded, C::warning)};
      copy.whatToDo = qs(s.overviewWhatToDoRiseUnderLoad());
      break;
    }
    case VerdictCause::packetLoss: {
      const QString loss = formatPercent(verdict.packetLossPercent);
      copy.headline = qs(s.overviewHeadlinePacketLoss());
      copy.body = qs(s.overviewBodyPacketLoss(loss.toStdString()));
      copy.values = {value(loss, C::caution)};
      copy.whatToDo = qs(s.overviewWhatToDoPacketLoss());
      break;
    }
    case VerdictCause::highIdleLatency:
      copy.headline = qs(s.overviewHeadlineHighIdleLatency());
      copy.body = qs(s.overviewBodyHighIdleLatency(idle.toStdString()));
      copy.values = {value(idle, C::warning)};
      copy.whatToDo = qs(s.overviewWhatToDoHighIdleLatency());
      break;
    case VerdictCause::slowDownload:
      // One cause covers two situations. Below the usable level both speeds are shown and marked;
      // otherwise the download is set against the median of the user's tests, and only the
      // download is marked.
      if (verdict.belowUsable) {
        copy.headline = qs(s.overviewHeadlineBelowUsable());
        copy.body = qs(s.overviewBodyBelowUsable(download.toStdString(), upload.toStdString()));
        copy.values = {value(download, C::warning), value(upload, C::warning)};
      } else {
        const QString typical = formatMbpsWithUnit(verdict.medianDownloadMbps, s);
        copy.headline = qs(s.overviewHeadlineSlowDownload());
        copy.body = qs(s.overviewBodySlowDownload(download.toStdString(), typical.toStdString()));
        copy.values = {value(download, C::warning)};
      }
      copy.whatToDo = qs(s.overviewWhatToDoSlowDownload());
      break;
    case VerdictCause::slowUpload:
      copy.headline = qs(s.overviewHeadlineSlowUpload());
      copy.body = qs(s.overviewBodySlowUpload(upload.toStdString()));
      copy.values = {value(upload, C::warning)};
      copy.whatToDo = qs(s.overviewWhatToDoSlowUpload());
      break;
  }
  return copy;
}

// An unknown direction leaves the switch and gets the no-history sentence, as would a value
// outside the enum.
QString OverviewCopy::trendSentence(TrendDirection direction, const AppLocalizations& s) {
  switch (direction) {
    case TrendDirection::improving:
      return qs(s.overviewInterpImproving());
    case TrendDirection::worsening:
      return qs(s.overviewInterpWorsening());
    case TrendDirection::steady:
      return qs(s.overviewInterpSteady());
    case TrendDirection::unknown:
      break;
  }
  return qs(s.overviewInterpNoHistory());
}

QString OverviewCopy::idleSentence(std::optional<double> idleMs, const AppLocalizations& s) {
  if (!idleMs) return qs(s.overviewInterpNoHistory());
  // The limit itself counts as high: a latency equal to the threshold gets the high sentence, one
  // just under it the good one.
  if (*idleMs >= VerdictThresholds::idleLatencyMs) return qs(s.overviewInterpIdleHigh());
  return qs(s.overviewInterpIdleGood());
}

// The order of the checks sets the priority. A missing gap comes first, then widening, then size,
// so a gap that is still under the threshold but has widened for 2 days is reported as widening,
// not as fine.
QString OverviewCopy::gapSentence(std::optional<double> gapMs, int wideningDays,
                                  const AppLocalizations& s) {
  if (!gapMs) return qs(s.overviewInterpNoHistory());
  if (wideningDays > 0) return qs(s.overviewInterpGapWidening(wideningDays));
  if (*gapMs >= VerdictThresholds::gapMs) return qs(s.overviewInterpGapBad());
  return qs(s.overviewInterpGapFine());
}

// Counts tests with loss, not the amount lost: in a history of 10 tests where 2 lost packets, the
// sentence receives 2 and 10, however large each loss was. An empty history is reported as not
// measured, which keeps it apart from a history without loss.
QString OverviewCopy::lossSentence(const std::vector<ConnectionTestResult>& history,
                                   const AppLocalizations& s) {
  if (history.empty()) return qs(s.overviewInterpNotMeasured());
  const auto withLoss = std::count_if(history.begin(), history.end(), [](const auto& result) {
    return result.packetLossPercent > 0;
  });
  if (withLoss == 0) return qs(s.overviewInterpLossNone());
  return qs(s.overviewInterpLossSome(withLoss, static_cast<std::int64_t>(history.size())));
}

QString OverviewCopy::lossAndJitter(const ConnectionTestResult* newest) {
  // A null pointer means there is no test yet, and a single dash then replaces both figures.
  if (!newest) return emDash();
  return formatPercent(newest->packetLossPercent) + QStringLiteral(" \u00B7 ") +
         formatMs(newest->jitterMs);
}

}  // namespace lanternwick
