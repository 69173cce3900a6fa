/*
 * Turns the text of two Windows commands into a WifiObservation. parseWindows picks labelled lines
 * out of the netsh listing and derives signal strength and band from them, while
 * parseWindowsAdapter takes only a link rate from a small JSON object. Values that are missing or
 * unreadable leave their field absent instead of failing the whole reading. The functions keep no
 * state.
 */
#include "app/features/network_awareness/wifi_context.h"

#include "app/core/rounding.h"
#include "app/core/tolerant_json_reader.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <climits>
#include <cmath>

namespace lanternwick {
namespace {

int clampToInt(std::int64_t value) {
  // Clamped while still 64 bits wide, because a cast of a larger value would not keep it.
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// First match of "<label> : value" on one line, over the whole text, trimmed. The blanks around
// the colon stay on the line: a label with an empty value (a hidden network's "SSID :") must not
// take the next line as its value.
std::optional<QString> labelledValue(const QString& text, const QString& label) {
  // The label goes into the pattern unescaped, so callers must escape special characters
  // themselves. The "^" anchor keeps "SSID" from matching inside a "BSSID" line. A value of blanks
  // alone still matches and comes back as empty text, which _nullIfEmpty then drops.
  const QRegularExpression pattern(
      QStringLiteral("^\\h*") + label + QStringLiteral("\\h*:\\h*(.+)$"),
      QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1).trimmed();
}

std::optional<int> parseInteger(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<double> parseReal(const QString& text) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

WifiObservation WifiContext::parseWindows(std::string_view text) {
  // One line ending, so that "$" and "." treat every line alike whatever netsh printed.
  QString normalized = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));

  WifiObservation observation;
  if (const auto channel = labelledValue(normalized, QStringLiteral("Channel"))) {
    observation.channel = parseInteger(*channel);
  }
  if (auto signal = labelledValue(normalized, QStringLiteral("Signal"))) {
    // toInt rejects text with anything but a number in it, so "81%" must lose its sign first.
    signal->remove(QLatin1Char('%'));
    if (const auto percent = parseInteger(signal->trimmed())) {
      observation.signalDbm = signalPercentToDbm(*percent);
    }
  }
  if (const auto ssid = labelledValue(normalized, QStringLiteral("SSID"))) {
    observation.ssid = _nullIfEmpty(ssid->toStdString());
  }
  if (const auto bssid = labelledValue(normalized, QStringLiteral("BSSID"))) {
    observation.bssid = _nullIfEmpty(bssid->toStdString());
  }
  // Derived from the channel read above, so without a channel there is no band.
  observation.band = bandForChannel(observation.channel);
  // The parentheses are escaped because the label is used as a regular expression.
  if (const auto rate = labelledValue(normalized, QStringLiteral("Receive rate \\(Mbps\\)"))) {
    if (const auto mbps = parseReal(*rate)) {
      observation.txRateMbps = clampToInt(roundHalfAwayFromZero(*mbps));
    }
  }
  return observation;
}

WifiObservation WifiContext::parseWindowsAdapter(std::string_view text) {
  const QString trimmed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
  const auto decoded = parseJsonTolerant(trimmed.toStdString());
  if (!decoded || !decoded->is_object()) return {};
  const auto medium = decoded->find("medium");
  const auto speed = decoded->find("speedBps");
  // The type is checked before get, which throws for a value that is not a number.
  if (medium == decoded->end() || !medium->is_number() || medium->get<double>() != 9.0) return {};
  if (speed == decoded->end() || !speed->is_number()) return {};
  const double bitsPerSecond = speed->get<double>();
  // Written as a negation so that NaN is turned away as well as zero and negative speeds.
  if (!(bitsPerSecond > 0)) return {};
  WifiObservation observation;
  // A speed of 866700000 bits per second is 866.7 Mbps and is stored as 867.
  observation.txRateMbps = clampToInt(roundHalfAwayFromZero(bitsPerSecond / 1'000'000.0));
  return observation;
}

int WifiContext::signalPercentToDbm(int percent) {
  const int clamped = std::clamp(percent, 0, 100);
  // 81 % halves to 40.5, rounds to 41 and gives -59 dBm. The clamp keeps results between -100 and
  // -50.
  return static_cast<int>(roundHalfAwayFromZero(clamped / 2.0)) - 100;
}

std::optional<std::string> WifiContext::bandForChannel(std::optional<int> channel) {
  if (!channel || *channel < 1) return std::nullopt;
  // The limits are tested in rising order: channel 36 fails this test, passes the next and gives
  // "5 GHz".
  if (*channel <= 14) return std::string("2.4 GHz");
  if (*channel <= 165) return std::string("5 GHz");
  return std::string("6 GHz");
}

std::optional<std::string> WifiContext::_nullIfEmpty(std::string_view text) {
  const std::string trimmed =
      QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
  // The placeholders are compared exactly, case included, and only after trimming.
  if (trimmed.empty() || trimmed == "N/A" || trimmed == "disconnected") return std::nullopt;
  return trimmed;
}

}  // namespace lanternwick
