/*
 * Turns a list of connection tests into the JSON report that DiagnosticChatService puts into its
 * analysis and chat requests. buildDiagnosticReport first picks the tests that share the last
 * test's network, writes them as samples, then adds sentences about the latest test: an
 * assessment, limitations and detail lines. The helpers keep no state and each format one piece of
 * it. The list must run from oldest to newest, because the last entry is taken as the latest. An
 * empty list still gives a report, with a general assessment, an empty sample list and no
 * diagnostics or network.
 */
#include "app/core/rounding.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"

#include <QString>

#include <cmath>

namespace lanternwick {
namespace {

// Upper bound on the plain sample rows of a report; beyond it the tests nearest the end of the
// list are kept.
constexpr std::size_t kReportMaxSamples = 120;

std::string reportLatency(double ms) {
  return std::to_string(roundHalfAwayFromZero(ms)) + "ms";
}

// One decimal and no unit, so 93.46 reads "93.5". QString::number ignores the user's locale, which
// keeps the decimal separator a point.
std::string reportSpeed(double mbps) {
  return QString::number(mbps, 'f', 1).toStdString();
}

// The row shape shared by both kinds of sample. `at` holds a timestamp or the name of a test
// phase, and `loaded` is null for a row measured without load. When the interface type is unknown
// the platform takes its place, so the key is written either way.
Json reportSampleBase(const ConnectionTestResult& r, Json at, Json idle, Json loaded) {
  Json sample = Json::object();
  sample["at"] = std::move(at);
  sample["idleLatencyMs"] = std::move(idle);
  sample["loadedLatencyMs"] = std::move(loaded);
  sample["downloadMbps"] = r.downloadMbps;
  sample["uploadMbps"] = r.uploadMbps;
  sample["jitterMs"] = r.jitterMs;
  sample["packetLossPercent"] = r.packetLossPercent;
  sample["interfaceType"] = r.context.interfaceType.value_or(r.platform);
  return sample;
}

// One row for a whole test, its loaded phases reduced to the single figure of
// worstLoadedLatencyMs().
Json reportPlainSample(const ConnectionTestResult& r) {
  return reportSampleBase(r, formatIso8601(r.timestamp), r.idleLatencyMs, r.worstLoadedLatencyMs());
}

// Splits a lone test into three rows, or four when both directions were also loaded together, so
// that there is still something to compare. Speeds, jitter and loss belong to the whole test and
// repeat in each row.
Json reportPhaseSamples(const ConnectionTestResult& r) {
  // Zero or less counts as no baseline: with idleBaselineMs 0 and idleLatencyMs 18 the loaded rows
  // carry 18.
  const double baseline = r.idleBaselineMs > 0 ? r.idleBaselineMs : r.idleLatencyMs;
  Json samples = Json::array();
  samples.push_back(reportSampleBase(r, "idle baseline", r.idleLatencyMs, nullptr));
  samples.push_back(reportSampleBase(r, "under download load", baseline, r.loadedLatencyDownMs));
  samples.push_back(reportSampleBase(r, "under upload load", baseline, r.loadedLatencyUpMs));
  if (r.loadedLatencyCombinedMs) {
    samples.push_back(reportSampleBase(r, "both directions loaded together", baseline,
                                       *r.loadedLatencyCombinedMs));
  }
  return samples;
}

// Serves two places in a report: the evidence, when the verdict names a place, and the detail
// lines, whatever the verdict.
std::string reportLocalizationLine(const LatencyLocalizationResult& l) {
  std::string place;
  switch (l.verdict) {
    case LocalizationVerdict::localNetwork:
      place = "the queue is inside the home (Wi-Fi or router)";
      break;
    case LocalizationVerdict::upstream:
      place = "the queue is beyond the router, on the ISP path";
      break;
    case LocalizationVerdict::indeterminate:
      place = "location undetermined";
      break;
  }
  // The address and both readings must be there; one missing is enough to switch to the fallback
  // words.
  const std::string gateway = l.gatewayAddress && l.gatewayIdleMs && l.gatewayLoadedMs
                                  ? "gateway " + reportLatency(*l.gatewayIdleMs) + " idle to " +
                                        reportLatency(*l.gatewayLoadedMs) + " loaded"
                                  : std::string("gateway did not answer pings");
  const std::string internet = l.internetIdleMs && l.internetLoadedMs
                                   ? "internet anchor " + reportLatency(*l.internetIdleMs) +
                                         " idle to " + reportLatency(*l.internetLoadedMs) +
                                         " loaded"
                                   : std::string("internet anchor unmeasured");
  return "Home-versus-ISP dual-ping check with the latest test (" +
         std::string(localizationConfidenceName(l.confidence)) + " confidence): " + place + "; " +
         gateway + ", " + internet + ".";
}

// A separator is written once there is text before it, so callers leave out empty parts: "a", "",
// "b" would come out as "a, , b".
std::string reportJoin(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

Json reportDetailLines(const ConnectionTestResult& r) {
  Json lines = Json::array();
  std::vector<std::string> directions{"download " + reportLatency(r.loadedLatencyDownMs),
                                      "upload " + reportLatency(r.loadedLatencyUpMs)};
  // A combined reading that is not finite has no whole-millisecond form, so the direction is left
  // out.
  if (r.loadedLatencyCombinedMs && std::isfinite(*r.loadedLatencyCombinedMs)) {
    directions.push_back("both directions " + reportLatency(*r.loadedLatencyCombinedMs));
  }
  std::string first = "Latest test loaded latency by direction: " + reportJoin(directions, ", ");
  if (const double p95 = r.loadedLatencyP95Ms(); p95 > 0) {
    first += "; 95th percentile under load " + reportLatency(p95);
  }
  lines.push_back(first + ".");
  // One measured direction is enough for this line: a download peak of 512.34 without an upload
  // peak reads "download 512.3, upload unmeasured Mbps."
  if (r.downloadPeakMbps || r.uploadPeakMbps) {
    lines.push_back("Latest test peak throughput: download " +
                    (r.downloadPeakMbps ? reportSpeed(*r.downloadPeakMbps) : "unmeasured") +
                    ", upload " +
                    (r.uploadPeakMbps ? reportSpeed(*r.uploadPeakMbps) : "unmeasured") + " Mbps.");
  }
  const auto& c = r.context;
  std::vector<std::string> wifi;
  if (c.wifiSignalDbm) wifi.push_back("signal " + std::to_string(*c.wifiSignalDbm) + " dBm");
  if (c.wifiBand && !c.wifiBand->empty()) wifi.push_back(*c.wifiBand);
  if (c.wifiTxRateMbps) {
    wifi.push_back("negotiated rate " + std::to_string(*c.wifiTxRateMbps) + " Mbps");
  }
  if (c.wifiNoiseDbm) {
    std::string noise = "noise floor " + std::to_string(*c.wifiNoiseDbm) + " dBm";
    if (c.wifiSignalDbm) {
      // The difference of two dBm values is in dB: a signal of -55 over noise of -92 gives 37.
      noise += " (signal-to-noise " + std::to_string(*c.wifiSignalDbm - *c.wifiNoiseDbm) + " dB)";
    }
    wifi.push_back(noise);
  }
  if (c.wifiPhyMode && !c.wifiPhyMode->empty()) wifi.push_back(*c.wifiPhyMode);
  if (c.wifiChannelWidthMhz) {
    wifi.push_back(std::to_string(*c.wifiChannelWidthMhz) + " MHz channel");
  }
  if (!wifi.empty()) {
    lines.push_back("Wi-Fi link at test time (OS-reported snapshot): " + reportJoin(wifi, ", ") +
                    ".");
  }
  if (r.localization) lines.push_back(reportLocalizationLine(*r.localization));
  if (c.colo && !c.colo->empty()) lines.push_back("Test server location code: " + *c.colo + ".");
  return lines;
}

}  // namespace

Json buildDiagnosticReport(const std::vector<ConnectionTestResult>& results,
                           const std::vector<std::string>& pathEvidence) {
  bool queueLocated = false;
  for (const auto& line : pathEvidence) {
    // Searching backwards from position 0 is a prefix test, so the same words later in a line do
    // not count.
    if (line.rfind("Queue locator", 0) == 0) queueLocated = true;
  }
  // Pointers into `results`, so no test is copied; they hold as long as the vector is left
  // unchanged.
  std::vector<const ConnectionTestResult*> sameNetwork;
  const auto& lastFingerprint =
      results.empty() ? std::optional<std::string>() : results.back().context.networkFingerprint;
  for (const auto& r : results) {
    // If the last test has no fingerprint, nothing can be told apart and all tests stay. If it has
    // one, tests without a fingerprint drop out, because an empty optional never equals a filled
    // one.
    if (!lastFingerprint || r.context.networkFingerprint == lastFingerprint)
      sameNetwork.push_back(&r);
  }
  // True when the last test is alone on its network though others exist. Networks A, A, B leave
  // one match, so all three tests are used and a limitation says so; A, B, B leave two, so A is
  // dropped.
  const bool mixed = sameNetwork.size() < 2 && results.size() >= 2;
  std::vector<const ConnectionTestResult*> used;
  if (mixed) {
    for (const auto& r : results) used.push_back(&r);
  } else {
    used = sameNetwork;
  }

  Json samples = Json::array();
  // One entry here means one test in total, because a lone match among several tests has set
  // `mixed`.
  if (used.size() == 1) {
    samples = reportPhaseSamples(*used.front());
  } else {
    // With 150 tests `from` is 30, so entries 30 to 149 are written, still in order.
    const std::size_t from = used.size() > kReportMaxSamples ? used.size() - kReportMaxSamples : 0;
    for (std::size_t i = from; i < used.size(); ++i) samples.push_back(reportPlainSample(*used[i]));
  }
  const ConnectionTestResult* latest = used.empty() ? nullptr : used.back();
  const LatencyLocalizationResult* localization =
      latest && latest->localization ? &*latest->localization : nullptr;

  Json report = Json::object();
  report["title"] = "Lanternwick app network audit";
  if (!latest) {
    report["assessment"] = "Compare repeated on-device connection measurements.";
  } else {
    const double increase = latest->latencyIncreaseMs();
    report["assessment"] =
        std::to_string(used.size()) + " on-device test" + (used.size() == 1 ? "" : "s") +
        " on this network. Latest: " + reportSpeed(latest->downloadMbps) + "/" +
        reportSpeed(latest->uploadMbps) + " Mbps, idle " + reportLatency(latest->idleLatencyMs) +
        ", bufferbloat grade " + std::string(bufferbloatGradeLabel(gradeBufferbloat(increase))) +
        " (+" + reportLatency(increase) + " under load).";
  }
  // Counts rows, not tests: a lone test gives three or four rows and stays at "medium", while five
  // tests give "high".
  report["confidence"] = samples.size() < 5 ? "medium" : "high";
  Json evidenceFor = Json::array();
  if (localization && localization->verdict != LocalizationVerdict::indeterminate) {
    evidenceFor.push_back(reportLocalizationLine(*localization));
  }
  report["evidenceFor"] = std::move(evidenceFor);
  report["evidenceAgainst"] = Json::array();
  Json limitations = Json::array();
  limitations.push_back("The app cannot see router queue configuration or ISP-side telemetry.");
  if (mixed) {
    limitations.push_back(
        "These tests span more than one network; differences between runs may be the networks, "
        "not a change over time.");
  }
  // A check that ended indeterminate still counts as run, so either it or a queue locator line
  // keeps this limitation out.
  if (!localization && !queueLocated) {
    limitations.push_back(
        "No home-versus-ISP (gateway) check ran with the latest test; where the queue sits is "
        "unmeasured.");
  }
  report["limitations"] = std::move(limitations);
  report["nextAction"] = "Use the measurements to identify the safest next diagnostic.";
  report["samples"] = std::move(samples);
  if (latest) report["diagnostics"] = reportDetailLines(*latest);
  if (!pathEvidence.empty()) report["pathEvidence"] = pathEvidence;
  if (latest) {
    const auto& c = latest->context;
    // A name made of blanks counts as missing. With `asn` alone the object is still written, and
    // its "isp" is empty text.
    const std::string isp = c.isp ? QString::fromStdString(*c.isp).trimmed().toStdString() : "";
    if (c.asn || !isp.empty()) {
      Json network = Json::object();
      if (c.asn) network["asn"] = *c.asn;
      network["isp"] = isp;
      report["network"] = std::move(network);
    }
  }
  return report;
}

}  // namespace lanternwick
