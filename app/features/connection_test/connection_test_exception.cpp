/*
 * Turns what is known about a failed connection test into an English sentence and a diagnostics
 * map. StreamDeathTally counts why streams died, PhaseDiagnostics joins one tally per transport
 * with the phase's counters, and the static factories build the ConnectionTestException. The
 * download and upload factories read the same PhaseDiagnostics twice: failureCauses() goes into
 * the sentence and toDiagnostics() into the map. The other factories use fixed sentences, except
 * otherFailure, which wraps the error's own text.
 */
#include "app/features/connection_test/connection_test_exception.h"

#include <algorithm>

namespace lanternwick {
namespace {

// "sentence (causes)." or "sentence." when nothing is known about why the streams died.
std::string withCauses(std::string sentence, const std::string& causes) {
  // The caller passes the sentence without its full stop: "A" with the causes "pool: HTTP 503"
  // becomes "A (pool: HTTP 503)."
  if (!causes.empty()) sentence += " (" + causes + ")";
  sentence += ".";
  return sentence;
}

}  // namespace

void StreamDeathTally::add(const std::string& reason) {
  // The linear search over a vector keeps the reasons in the order first seen, which summary()
  // relies on when it prints them.
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto& entry) { return entry.first == reason; });
  if (it == entries_.end()) {
    entries_.emplace_back(reason, 1);
  } else {
    ++it->second;
  }
}

std::string StreamDeathTally::summary() const {
  std::string out;
  for (const auto& [reason, count] : entries_) {
    if (!out.empty()) out += ", ";
    out += reason;
    if (count > 1) out += " \u00d7" + std::to_string(count);
  }
  return out;
}

std::string streamDeathReasonForStatus(int status) {
  return "HTTP " + std::to_string(status);
}

Json PhaseDiagnostics::toDiagnostics(bool firstByteSeen, std::int64_t bytesReceived) const {
  Json out = Json::object();
  // Tells whether the phase had a pool at all, so it stays "pool" after a fallback;
  // fellBackToDirect records the switch.
  out["transport"] = hadPool ? "pool" : "direct";
  // Without a pool the count is reported as 0, whatever the field holds.
  out["poolWorkers"] = hadPool ? poolWorkers : 0;
  out["poolStreamsStarted"] = poolStreamsStarted;
  out["directStreamsStarted"] = directStreamsStarted;
  out["fellBackToDirect"] = fellBackToDirect;
  out["firstByteSeen"] = firstByteSeen;
  out["bytesReceived"] = bytesReceived;
  out["poolStreamDeaths"] = poolDeaths.summary();
  out["directStreamDeaths"] = directDeaths.summary();
  return out;
}

std::string PhaseDiagnostics::failureCauses() const {
  std::string out;
  if (!poolDeaths.empty()) out += "pool: " + poolDeaths.summary();
  if (!directDeaths.empty()) {
    // A separator is added only when something precedes it: three pool deaths by SocketError and a
    // stall give "pool: SocketError ×3; too little data to measure".
    if (!out.empty()) out += "; ";
    out += "direct: " + directDeaths.summary();
  }
  if (tooLittleData) {
    if (!out.empty()) out += "; ";
    out += "too little data to measure";
  }
  return out;
}

// The text is built from failure_.message because the parameter has been moved from by then, which
// relies on failure_ being declared before text_. The text is stored because what() returns a
// pointer into it.
ConnectionTestException::ConnectionTestException(ConnectionTestFailure failure,
                                                 std::optional<ConnectionTestPhase> phase,
                                                 Json diagnostics)
    : failure_(std::move(failure)),
      phase_(phase),
      diagnostics_(std::move(diagnostics)),
      text_("ConnectionTestException: " + failure_.message) {}

// The sentences below are the English ones that logs and reports carry; the screens word the
// reason from their own catalogue (connectionTestFailureText).

ConnectionTestException ConnectionTestException::serverUnreachable() {
  return ConnectionTestException(
      {ConnectionTestFailureReason::serverUnreachable,
       "Could not reach the Lanternwick test server. Check your connection and try again.",
       {}},
      ConnectionTestPhase::measuringLatency);
}

ConnectionTestException ConnectionTestException::downloadNotMeasured(
    const PhaseDiagnostics& diagnostics, bool firstByteSeen, std::int64_t bytesReceived) {
  return ConnectionTestException(
      {ConnectionTestFailureReason::downloadNotMeasured,
       withCauses("Download could not be measured — no data was received from the server",
                  diagnostics.failureCauses()),
       {}},
      ConnectionTestPhase::measuringDownload,
      diagnostics.toDiagnostics(firstByteSeen, bytesReceived));
}

// The map has the same keys as for a download, so an upload's byte count also appears under
// bytesReceived.
ConnectionTestException ConnectionTestException::uploadNotMeasured(
    const PhaseDiagnostics& diagnostics, bool firstByteSeen, std::int64_t bytesReceived) {
  return ConnectionTestException(
      {ConnectionTestFailureReason::uploadNotMeasured,
       withCauses("Upload could not be measured — no data was accepted by the server",
                  diagnostics.failureCauses()),
       {}},
      ConnectionTestPhase::measuringUpload,
      diagnostics.toDiagnostics(firstByteSeen, bytesReceived));
}

// No phase is passed, so phase() is empty: the download and the upload phase can both fail this
// way.
ConnectionTestException ConnectionTestException::loadedLatencyNotMeasured() {
  return ConnectionTestException(
      {ConnectionTestFailureReason::loadedLatencyNotMeasured,
       "Loaded latency could not be measured. Please run the test again.",
       {}});
}

ConnectionTestException ConnectionTestException::combinedNotMeasured(Json diagnostics) {
  return ConnectionTestException(
      {ConnectionTestFailureReason::combinedNotMeasured,
       "Combined load could not be measured in both directions. Please try again.",
       {}},
      ConnectionTestPhase::measuringCombined, std::move(diagnostics));
}

ConnectionTestException ConnectionTestException::connectionDropped(ConnectionTestPhase phase) {
  return ConnectionTestException(
      {ConnectionTestFailureReason::connectionDropped,
       "The connection dropped during the test: the test server stopped answering. Nothing was "
       "measured to keep; check the connection and run the test again.",
       {}},
      phase);
}

ConnectionTestException ConnectionTestException::otherFailure(std::string_view errorText) {
  // The error text is copied twice: "timeout" gives the message "Test failed: timeout" and the
  // bare detail "timeout", which connectionTestFailureText hands to the catalogue.
  return ConnectionTestException({ConnectionTestFailureReason::other,
                                  "Test failed: " + std::string(errorText),
                                  std::string(errorText)});
}

}  // namespace lanternwick
