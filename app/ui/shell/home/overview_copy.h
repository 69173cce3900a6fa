#pragma once

#include "app/features/connection_test/connection_verdict.h"
#include "app/records/connection_test_models.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// The overview's sentences for a verdict: the status with its meta, the headline, the body with
// its highlighted values (in the order they occur in the English text) and what to do.
struct OverviewCopy {
  SurfaceStatus status = SurfaceStatus::notMeasured;
  QString statusLabel;
  QStringList statusMeta;
  QString headline;
  QString body;
  std::vector<BodyValue> values;
  QString whatToDo;  // empty when not measured (the first-run steps stand instead)

  // `changeInPlace`: a change the program made to this computer is in place; only then is a
  // lower rise under load credited to it.
  static OverviewCopy forVerdict(const ConnectionVerdict& verdict, const AppLocalizations& strings,
                                 bool changeInPlace = false);
  // A scheduled check is measuring now: before any result the status and body say so instead
  // of "not checked yet"; after one the status carries it as its first meta text.
  void markScheduledCheckRunning(const AppLocalizations& strings);

  // The interpretation sentences of the metric row.
  static QString trendSentence(TrendDirection direction, const AppLocalizations& strings);
  static QString idleSentence(std::optional<double> idleMs, const AppLocalizations& strings);
  static QString gapSentence(std::optional<double> gapMs, int wideningDays,
                             const AppLocalizations& strings);
  static QString lossSentence(const std::vector<ConnectionTestResult>& history,
                              const AppLocalizations& strings);
  // "0.0% · 14", or "—" without a newest result.
  static QString lossAndJitter(const ConnectionTestResult* newest);
};

}  // namespace lanternwick
