#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/features/connection_test/connection_test_failure.h"
#include "app/features/connection_test/connection_test_progress.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lanternwick {

// Why streams of one transport died, each distinct reason once in the order first seen.
class StreamDeathTally {
 public:
  void add(const std::string& reason);
  bool empty() const { return entries_.empty(); }
  const std::vector<std::pair<std::string, int>>& entries() const { return entries_; }
  // "HTTP 503", or "SocketError ×3, HTTP 503"; empty without deaths.
  std::string summary() const;

 private:
  std::vector<std::pair<std::string, int>> entries_;
};

// The death reason of a request the speed-test worker refused with a status of 400 or higher.
std::string streamDeathReasonForStatus(int status);

// The transport record of one download or upload phase.
struct PhaseDiagnostics {
  bool hadPool = false;
  int poolWorkers = 0;
  int poolStreamsStarted = 0;
  int directStreamsStarted = 0;
  bool fellBackToDirect = false;
  StreamDeathTally poolDeaths;
  StreamDeathTally directDeaths;
  // Bytes came only during the warm-up, then the transfers stalled: too little to measure.
  bool tooLittleData = false;
  // Bytes came, then none for the last quarter of the phase (and 2 s at least): the line went
  // silent under the phase, which has no rate to give.
  bool lineWentSilent = false;

  // The diagnostics map of a failed phase, keys in their fixed order.
  Json toDiagnostics(bool firstByteSeen, std::int64_t bytesReceived) const;
  // "pool: <summary>" and "direct: <summary>" for the transports that lost streams, joined with
  // "; ", then "too little data to measure" when the transfers stalled; empty when none of that
  // happened.
  std::string failureCauses() const;
};

// The failure of a connection test: why (which the screens word in their language), its English
// sentence, the phase that failed when the failure names one, and the transport diagnostics of a
// failed throughput phase.
class ConnectionTestException : public std::exception {
 public:
  ConnectionTestException(ConnectionTestFailure failure,
                          std::optional<ConnectionTestPhase> phase = std::nullopt,
                          Json diagnostics = Json::object());

  const ConnectionTestFailure& failure() const { return failure_; }
  const std::string& message() const { return failure_.message; }
  const std::optional<ConnectionTestPhase>& phase() const { return phase_; }
  const Json& diagnostics() const { return diagnostics_; }
  // "ConnectionTestException: " + message.
  const char* what() const noexcept override { return text_.c_str(); }

  // The idle series got no answer at all.
  static ConnectionTestException serverUnreachable();
  // The download or upload phase counted no byte.
  static ConnectionTestException downloadNotMeasured(const PhaseDiagnostics& diagnostics,
                                                     bool firstByteSeen,
                                                     std::int64_t bytesReceived);
  static ConnectionTestException uploadNotMeasured(const PhaseDiagnostics& diagnostics,
                                                   bool firstByteSeen, std::int64_t bytesReceived);
  // The download or upload phase got no latency sample under load.
  static ConnectionTestException loadedLatencyNotMeasured();
  // The combined phase moved no byte in one direction or got no latency sample.
  static ConnectionTestException combinedNotMeasured(Json diagnostics = Json::object());
  // The line went silent during a load phase and the test server no longer answers.
  static ConnectionTestException connectionDropped(ConnectionTestPhase phase);
  // Any other error during the test, with that error's text.
  static ConnectionTestException otherFailure(std::string_view errorText);

 private:
  ConnectionTestFailure failure_;
  std::optional<ConnectionTestPhase> phase_;
  Json diagnostics_;
  std::string text_;
};

}  // namespace lanternwick
