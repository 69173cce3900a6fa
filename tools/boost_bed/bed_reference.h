#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Round trips from iputils ping: answered times in ms and how many were sent.
struct PingFigures {
  std::vector<double> rttMs;
  int sent = 0;

  std::optional<double> percentile(double fraction) const;
  double lossFraction() const;
};

// What the independent tools saw in one state: ping while idle, ping while iperf3 uploads
// beside it, and iperf3's received rate.
struct ReferenceFigures {
  PingFigures idle;
  PingFigures loaded;
  std::optional<double> uploadMbps;
};

PingFigures pingFiguresOf(const std::string& output, int sent);
std::optional<double> iperfReceivedMbps(const std::string& jsonOutput);

// Runs ping and iperf3 (both on the search path) towards `server`: `idleSeconds` of pings, then
// an upload of 4 streams for `loadSeconds` with pings from its 8th second to 2 s before its end.
class BedReference {
 public:
  BedReference(DesktopCommandRunner& runner, std::string server, int loadSeconds);

  QCoro::Task<ReferenceFigures> measure();

 private:
  QCoro::Task<PingFigures> ping(int count, std::chrono::milliseconds delay);
  QCoro::Task<std::optional<double>> upload();

  DesktopCommandRunner& runner_;
  std::string server_;
  int loadSeconds_;
};

}  // namespace lanternwick
