#pragma once

// Formatting and the rail's phases, shared by the speed-test view's files.

#include "app/features/connection_test/connection_test_progress.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/number_text.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QString>

#include <array>
#include <numeric>
#include <string>
#include <vector>

class QWidget;

namespace lanternwick {
class ConnectionTestViewModel;
}

namespace lanternwick::speed_test_support {

using C = LanternwickColors;

inline constexpr int kTotalPhases = 5;

inline double mean(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// In the window language's form: "3,2" in German.
inline QString oneDecimal(double value) {
  return localeDecimal(value, 1);
}

// "+3.2" for 0 and above, "-1.4" below.
inline QString signedOneDecimal(double value) {
  const QString text = oneDecimal(value);
  return value >= 0 && !text.startsWith(QLatin1Char('-')) ? QStringLiteral("+") + text : text;
}

struct RailPhaseInfo {
  ConnectionTestPhase phase;
  QRgb color;
};

inline constexpr std::array<RailPhaseInfo, kTotalPhases> kRailPhases = {{
    {ConnectionTestPhase::locating, C::good},
    {ConnectionTestPhase::measuringLatency, C::good},
    {ConnectionTestPhase::measuringDownload, C::accent},
    {ConnectionTestPhase::measuringUpload, C::warning},
    {ConnectionTestPhase::measuringCombined, C::combinedPhase},
}};

inline std::string railLabel(const AppLocalizations& s, int index) {
  switch (index) {
    case 0:
      return s.speedPhaseLocating();
    case 1:
      return s.speedPhasePing();
    case 2:
      return s.speedPhaseDownloadTest();
    case 3:
      return s.speedPhaseUploadTest();
    default:
      return s.liveCombinedPhase();
  }
}

// The history beside the test: the download trend of the recent results with the change of both
// directions, and the last five results; `testing`: a test runs (which the history leaves out).
QWidget* speedTrendBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                         bool testing);
QWidget* speedRecentBlock(const AppLocalizations& s, ConnectionTestViewModel& controller,
                          bool testing);

}  // namespace lanternwick::speed_test_support
