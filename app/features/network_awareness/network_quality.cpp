/*
 * Reports the outcome of a platform's own network-quality test and words a successful one as
 * evidence for the AI doctor. run stamps the time and answers `unsupported` without starting a
 * command, and networkQualityAiEvidenceLines yields nothing for such a result. For a result with
 * failure `none`, the present measurements are joined into one sentence and cut to a fixed length.
 */
#include "app/features/network_awareness/network_quality.h"

#include "app/core/rounding.h"

#include <QString>

#include <cmath>
#include <cstdio>

namespace lanternwick {
namespace {

constexpr const char* kEvidencePrefix =
    "Apple's built-in networkQuality test, run by the user on this Mac as a second opinion "
    "(parallel download and upload against Apple servers, not Lanternwick's): ";
// Counts the whole line, prefix and closing "..." included.
constexpr qsizetype kEvidenceLimit = 360;

std::string wholeNumber(double value) {
  return std::to_string(roundHalfAwayFromZero(value));
}

// One decimal, the tie going away from zero like every other rounding of the product.
std::string oneDecimal(double value) {
  // Rounding to whole tenths first settles ties before printing: 0.25 becomes 2.5, then 3, and
  // prints as "0.3", where formatting 0.25 directly can give "0.2".
  const double tenths = static_cast<double>(roundHalfAwayFromZero(value * 10.0));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", tenths / 10.0);
  return buffer;
}

// Cut to `limit` characters (UTF-16 units, never half a surrogate pair) ending in "...".
std::string capped(const std::string& line) {
  const QString text = QString::fromStdString(line);
  if (text.size() <= kEvidenceLimit) return line;
  // Keeps 357 units to leave room for the three dots. If the last kept unit is the first half of a
  // surrogate pair, its partner would be cut off, so one unit fewer is kept and the line ends up
  // 359 long.
  qsizetype keep = kEvidenceLimit - 3;
  if (text.at(keep - 1).isHighSurrogate()) --keep;
  return QString(text.left(keep) + QStringLiteral("...")).toStdString();
}

}  // namespace

std::string_view networkQualityFailureName(NetworkQualityFailure failure) {
  switch (failure) {
    case NetworkQualityFailure::none:
      return "none";
    case NetworkQualityFailure::unsupported:
      return "unsupported";
    case NetworkQualityFailure::failed:
      break;
  }
  return "failed";
}

Json NetworkQualityResult::toJson() const {
  Json out = Json::object();
  out["at"] = formatIso8601(at.toLocal());
  out["failure"] = std::string(networkQualityFailureName(failure));
  // An absent measurement leaves its key out rather than writing null, so a reader can tell it
  // from a measured 0.
  if (responsivenessRpm) out["responsivenessRpm"] = *responsivenessRpm;
  if (baseRttMs) out["baseRttMs"] = *baseRttMs;
  if (downloadMbps) out["downloadMbps"] = *downloadMbps;
  if (uploadMbps) out["uploadMbps"] = *uploadMbps;
  if (interfaceType) out["interfaceType"] = *interfaceType;
  if (l4s) out["l4s"] = *l4s;
  if (ecn) out["ecn"] = *ecn;
  if (osVersion) out["osVersion"] = *osVersion;
  return out;
}

QCoro::Task<NetworkQualityResult> NetworkQualityReader::run() {
  NetworkQualityResult result;
  // The time comes from the injected clock, so a test can fix it.
  result.at = DateTime::local(clock_->now());
  result.failure = NetworkQualityFailure::unsupported;
  co_return result;
}

std::vector<std::string> networkQualityAiEvidenceLines(
    const std::optional<NetworkQualityResult>& result) {
  if (!result || result->failure != NetworkQualityFailure::none) return {};
  std::vector<std::string> parts;
  // The check for a positive value also protects the division below from zero.
  if (result->responsivenessRpm && *result->responsivenessRpm > 0) {
    const double rpm = *result->responsivenessRpm;
    // A minute has 60000 ms, so 1200 round trips per minute come out as about 50 ms each.
    parts.push_back("responsiveness " + wholeNumber(rpm) + " RPM (about " +
                    wholeNumber(60000.0 / rpm) + " ms per round trip under load)");
  }
  if (result->baseRttMs)
    parts.push_back("idle round trip " + wholeNumber(*result->baseRttMs) + " ms");
  if (result->downloadMbps)
    parts.push_back("download " + oneDecimal(*result->downloadMbps) + " Mbps");
  if (result->uploadMbps) parts.push_back("upload " + oneDecimal(*result->uploadMbps) + " Mbps");
  if (result->interfaceType) parts.push_back("over " + *result->interfaceType);
  if (result->l4s) parts.push_back("L4S " + *result->l4s);

  std::string line = kEvidencePrefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) line += ", ";
    line += parts[i];
  }
  line += ".";
  return {capped(line)};
}

}  // namespace lanternwick
