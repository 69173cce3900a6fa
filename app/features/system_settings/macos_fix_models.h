#pragma once

#include "app/core/tolerant_json_reader.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanternwick {

// The two guided network changes on macOS.
enum class MacosFixKind { connection, dns };

std::string_view macosFixKindName(MacosFixKind kind);
std::optional<MacosFixKind> macosFixKindByName(std::string_view name);

// The default network service: its interface (en0) and its service name.
struct MacosNetworkTarget {
  std::string device;
  std::string service;
  friend bool operator==(const MacosNetworkTarget&, const MacosNetworkTarget&) = default;
};

// One command to run: absolute path, arguments, and whether it needs administrator rights.
struct MacosProcessSpec {
  std::string executable;
  std::vector<std::string> arguments;
  bool privileged = false;
  friend bool operator==(const MacosProcessSpec&, const MacosProcessSpec&) = default;
};

// Raised instead of building a command from a value that fails validation.
class UnsafeMacosValue : public std::runtime_error {
 public:
  explicit UnsafeMacosValue(std::string operationId)
      : std::runtime_error("Refusing to build a command for " + operationId +
                           " from an invalid value."),
        operationId_(std::move(operationId)) {}
  const std::string& operationId() const { return operationId_; }

 private:
  std::string operationId_;
};

// A failure of a macOS fix with the text the screens show.
class MacosFixError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user cancelled the administrator prompt.
class MacosAuthorizationCancelled : public std::runtime_error {
 public:
  MacosAuthorizationCancelled()
      : std::runtime_error("The administrator authorization was cancelled.") {}
};

// One answered link sample of a connection review.
struct MacosLinkSample {
  std::string device;
  double latencyMs = 0;
  std::string service;
  friend bool operator==(const MacosLinkSample&, const MacosLinkSample&) = default;
};

// A snapshot of one fix: what is set now and what would be written. A stale review fails the
// write instead of overwriting a newer value.
struct MacosFixReview {
  MacosFixKind kind = MacosFixKind::dns;
  std::string location;
  std::string service;  // the DNS fix's service; empty for the connection fix
  std::string current;
  std::optional<std::string> proposed;
  std::optional<double> latencyMs;
  std::vector<MacosLinkSample> links;

  std::string key() const;
};

// What an applied fix reports: the active service (connection fix) and the latencies.
struct MacosFixOutcome {
  std::optional<std::string> activeService;
  std::optional<double> after;
  std::optional<double> before;
};

inline constexpr const char* kMacosDnsServersProposal = "1.1.1.1 1.0.0.1";
inline constexpr const char* kMacosNetworkSetup = "/usr/sbin/networksetup";
inline constexpr const char* kMacosBetaMessage =
    "Optimization is turned off in this beta. Lanternwick measures and reports on your connection "
    "but "
    "does not change any system settings yet.";

bool isValidMacosServiceName(const std::string& name);
bool isValidMacosResolver(const std::string& address);

// "mac-fix:<kind>:<location>:<service>", location and service percent-encoded.
std::string macosFixKey(MacosFixKind kind, const std::string& location, const std::string& service);
struct MacosFixKeyParts {
  MacosFixKind kind;
  std::string location;
  std::string service;
};
std::optional<MacosFixKeyParts> parseMacosFixKey(const std::string& key);

// The DNS servers command for a service: "MISSING" clears them ("Empty"); anything else must be
// a list of resolver addresses. Throws UnsafeMacosValue.
MacosProcessSpec macosDnsServersCommand(const std::string& service, const std::string& value);
// The read of "-getdnsservers": the valid resolvers joined with a space, or "MISSING".
std::string parseMacosDnsServers(const std::string& output);

// The service names of "-listnetworkserviceorder", in order ("*" of a disabled one removed).
std::vector<std::string> parseMacosServiceNames(const std::string& output);
// Device → service name of "-listnetworkserviceorder" (the first device wins).
std::map<std::string, std::string> parseMacosServiceDevices(const std::string& output);
// The average of "/sbin/ping -q" when at least 4 replies came back.
std::optional<double> parseMacosPingAverage(const std::string& output);

// The proposed service order: the best link's service moved to the in-use link's place when the
// in-use link is 5 ms or more slower and stands before it; none otherwise.
std::optional<std::vector<std::string>> macosConnectionProposal(
    const std::vector<std::string>& order, const std::vector<MacosLinkSample>& sorted,
    const std::string& inUseDevice);

std::string macosJsonList(const std::vector<std::string>& names);
std::optional<std::vector<std::string>> macosJsonListOf(const std::string& text);

}  // namespace lanternwick
