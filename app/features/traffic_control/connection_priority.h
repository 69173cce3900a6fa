/*
 * Declares the data and functions for comparing network links by how long TCP connections over
 * them take. links() supplies NetworkLink values, compare() turns them into a
 * ConnectionPriorityResult, and the free functions between them work on plain values, without a
 * runner or a service. The service holds its options and its connect attempt by value but only
 * refers to the command runner.
 */
#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One IPv4 default route on a connected interface.
struct NetworkLink {
  std::int64_t index = 0;
  std::string name;
  bool wifi = false;
  std::string address;
  std::int64_t metric = 0;
  std::int64_t routeMetric = 0;
  bool hardware = true;

  static std::optional<NetworkLink> fromJson(const Json& value);
  // Compares every field, so two readings of the same interface differ as soon as one metric does.
  friend bool operator==(const NetworkLink&, const NetworkLink&) = default;
};

struct LinkMeasurement {
  NetworkLink link;
  std::vector<std::optional<double>> samples;  // connect time per round, none when it failed

  std::vector<double> got() const;  // the successes, ascending
  std::optional<double> medianMs() const;
  std::optional<double> steadyMs() const;
  int failed() const;
  double failedShare() const;
};

enum class PriorityVerdict { notApplicable, alreadyBest, tooClose, switchRecommended };

struct ConnectionPriorityResult {
  PriorityVerdict verdict = PriorityVerdict::notApplicable;
  std::vector<LinkMeasurement> measurements;
  // This and `better` are copies, not pointers into `measurements`, so a result can be copied or
  // moved without leaving them dangling.
  std::optional<LinkMeasurement> inUse;
  std::optional<LinkMeasurement> better;

  Json toTelemetry() const;
};

std::optional<NetworkLink> linkInUse(const std::vector<NetworkLink>& links);
std::vector<NetworkLink> comparableLinks(const std::vector<NetworkLink>& links);
bool clearlyBetter(const LinkMeasurement& a, const LinkMeasurement& b);
ConnectionPriorityResult assessPriority(const std::vector<LinkMeasurement>& measurements);
std::vector<NetworkLink> parseLinks(const std::string& output);
const char* priorityVerdictName(PriorityVerdict verdict);

// Lists the computer's links to the internet and measures how quickly and reliably each one
// reaches it, without changing anything.
class ConnectionPriorityService {
 public:
  // Milliseconds until a TCP connection from `source` to host:port stands, or none.
  using ConnectAttempt = std::function<QCoro::Task<std::optional<double>>(
      std::string source, std::string host, int port, std::chrono::milliseconds timeout)>;

  struct Options {
    std::vector<std::string> targets = {"1.1.1.1", "8.8.8.8"};
    int port = 443;
    int rounds = 16;
    std::chrono::milliseconds roundSpacing{250};
    std::chrono::milliseconds connectTimeout{2000};
    bool enabled = true;
  };

  // The runner is kept by reference and must outlive the service. Passing another `attempt`
  // replaces the real TCP connection.
  ConnectionPriorityService(DesktopCommandRunner& runner, Options options,
                            ConnectAttempt attempt = tcpConnectTime);

  QCoro::Task<std::vector<NetworkLink>> links();
  // The links come by value because a coroutine may suspend: its own copy stays valid when the
  // caller's list is refreshed. The controller reads the callback's numbers as rounds finished and
  // total.
  QCoro::Task<ConnectionPriorityResult> compare(std::vector<NetworkLink> links,
                                                std::function<void(int, int)> onProgress);
  // Static, so it can be the constructor's default ConnectAttempt without an instance.
  static QCoro::Task<std::optional<double>> tcpConnectTime(std::string source, std::string host,
                                                           int port,
                                                           std::chrono::milliseconds timeout);
  static const char* linksScript();

 private:
  DesktopCommandRunner& runner_;
  Options options_;
  ConnectAttempt attempt_;
};

}  // namespace lanternwick
