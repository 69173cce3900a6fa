#pragma once

#include <string>

namespace lanternwick {

class AppLocalizations;

// Why a connection test ended without a result.
enum class ConnectionTestFailureReason {
  serverUnreachable,         // the idle series got no answer at all
  downloadNotMeasured,       // the download phase counted no byte
  uploadNotMeasured,         // the upload phase counted no byte
  loadedLatencyNotMeasured,  // a load phase got no latency sample
  combinedNotMeasured,       // the combined phase moved nothing one way or got no sample
  connectionDropped,         // the line went silent and the test server no longer answers
  other,                     // any other error, with its own text
};

// A failed test as the controller keeps it: the reason, which the screens word in their own
// language when they show it, and the English sentence that logs and reports carry.
struct ConnectionTestFailure {
  ConnectionTestFailureReason reason = ConnectionTestFailureReason::other;
  // The English sentence, with the transport's causes where there were any.
  std::string message;
  // The error's own text, for `other` (what the system or the library said).
  std::string detail;

  bool operator==(const ConnectionTestFailure&) const = default;
};

// The sentence a screen shows for the failure, in the catalogue's language.
std::string connectionTestFailureText(const AppLocalizations& strings,
                                      const ConnectionTestFailure& failure);

}  // namespace lanternwick
