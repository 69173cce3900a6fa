/*
 * Finds out which network link Windows currently prefers for IPv4 traffic and whether another
 * physical link connects clearly faster or more reliably. A PowerShell script reports the links as
 * JSON, parsing turns that into link records, and the comparison times TCP connects over the
 * physical ones in parallel rounds. The collected samples then go to a verdict step that does no
 * I/O, so the thresholds can be followed without a network. Trouble while listing links shows up
 * as an empty list and a failed connect as an empty sample, not as an exception.
 */
#include "app/features/traffic_control/connection_priority.h"

#include "app/core/async_signal.h"
#include "app/core/rounding.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace lanternwick {

using namespace std::chrono_literals;

// Index, address and metric are required, and a record lacking one is dropped whole. The other
// fields fall back: a missing route metric becomes 0, wifi needs a literal true, and hardware
// stays true unless the value is a literal false.
std::optional<NetworkLink> NetworkLink::fromJson(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const auto index = v.find("index");
  const auto address = v.find("address");
  const auto metric = v.find("metric");
  if (index == v.end() || !index->is_number_integer()) return std::nullopt;
  if (address == v.end() || !address->is_string() || address->get<std::string>().empty()) {
    return std::nullopt;
  }
  if (metric == v.end() || !metric->is_number_integer()) return std::nullopt;
  NetworkLink link;
  link.index = index->get<std::int64_t>();
  link.address = address->get<std::string>();
  link.metric = metric->get<std::int64_t>();
  const Json name = v.value("name", Json());
  link.name = name.is_string() ? name.get<std::string>() : (name.is_null() ? "" : name.dump());
  link.wifi = v.value("wifi", Json()) == Json(true);
  const Json route = v.value("routeMetric", Json());
  link.routeMetric = route.is_number_integer() ? route.get<std::int64_t>() : 0;
  link.hardware = v.value("hardware", Json()) != Json(false);
  return link;
}

// Successful samples in ascending order; the median and the steady value both index into this
// order.
std::vector<double> LinkMeasurement::got() const {
  std::vector<double> out;
  for (const auto& s : samples) {
    if (s) out.push_back(*s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<double> LinkMeasurement::medianMs() const {
  const auto g = got();
  if (g.empty()) return std::nullopt;
  // With an even count this takes the upper of the two middle values: 10, 12, 20, 30 gives 20.
  return g[g.size() / 2];
}

std::optional<double> LinkMeasurement::steadyMs() const {
  const auto g = got();
  if (g.empty()) return std::nullopt;
  // Picks the value about 90% of the way up, so a link with frequent slow connects scores badly
  // even if its median is good. Ten samples give 9 * 0.9 = 8.1, hence index 8, the second slowest.
  const auto at = roundHalfAwayFromZero((static_cast<double>(g.size()) - 1) * 0.9);
  return g[static_cast<std::size_t>(at)];
}

int LinkMeasurement::failed() const {
  return static_cast<int>(std::count(samples.begin(), samples.end(), std::nullopt));
}

double LinkMeasurement::failedShare() const {
  // A link without samples counts as failing completely, which also avoids dividing zero by zero.
  if (samples.empty()) return 1;
  return static_cast<double>(failed()) / static_cast<double>(samples.size());
}

const char* priorityVerdictName(PriorityVerdict verdict) {
  switch (verdict) {
    case PriorityVerdict::notApplicable:
      return "notApplicable";
    case PriorityVerdict::alreadyBest:
      return "alreadyBest";
    case PriorityVerdict::tooClose:
      return "tooClose";
    case PriorityVerdict::switchRecommended:
      return "switchRecommended";
  }
  return "notApplicable";
}

// Carries no link names or addresses, just the verdict, the link count, wifi flags and rounded
// medians.
Json ConnectionPriorityResult::toTelemetry() const {
  Json out = Json::object();
  out["verdict"] = priorityVerdictName(verdict);
  out["links"] = measurements.size();
  if (inUse) out["inUseWifi"] = inUse->link.wifi;
  if (better) out["betterWifi"] = better->link.wifi;
  if (inUse && inUse->medianMs()) out["inUseMs"] = roundHalfAwayFromZero(*inUse->medianMs());
  if (better && better->medianMs()) out["betterMs"] = roundHalfAwayFromZero(*better->medianMs());
  return out;
}

// Windows prefers the route with the lowest sum of interface and route metric, so 25 + 0 beats 5 +
// 50. On a tie the earlier entry stays.
std::optional<NetworkLink> linkInUse(const std::vector<NetworkLink>& links) {
  if (links.empty()) return std::nullopt;
  const NetworkLink* best = &links.front();
  for (const auto& l : links) {
    if (l.metric + l.routeMetric < best->metric + best->routeMetric) best = &l;
  }
  // When a non-hardware interface such as a VPN adapter wins, there is no answer; falling back to
  // the next physical link would name one that doesn't carry the default traffic.
  if (!best->hardware) return std::nullopt;
  return *best;
}

std::vector<NetworkLink> comparableLinks(const std::vector<NetworkLink>& links) {
  if (!linkInUse(links)) return {};
  std::vector<NetworkLink> out;
  for (const auto& l : links) {
    if (l.hardware) out.push_back(l);
  }
  if (out.size() < 2) return {};
  return out;
}

// Reliability is judged before speed. False in both directions is possible and means the two links
// are too similar to rank.
bool clearlyBetter(const LinkMeasurement& a, const LinkMeasurement& b) {
  // Shares are fractions of whole rounds: a difference that is exactly 0.1 or 0.02 on paper may
  // land a hair either side of it in floating point, so both bounds allow for that.
  constexpr double kSlack = 1e-12;
  // In ten rounds, one failure fewer is enough to win here, whatever the connect times are.
  if (b.failedShare() - a.failedShare() >= 0.1 - kSlack) return true;
  if (a.failedShare() - b.failedShare() > 0.02 + kSlack) return false;
  const auto sa = a.steadyMs();
  const auto sb = b.steadyMs();
  if (!sa || !sb) return false;
  const double gain = *sb - *sa;
  // Both bounds must hold. Against 40 ms a link needs 30 ms or less; against 12 ms a quarter would
  // be just 3 ms, so the 5 ms floor demands 7 ms or less.
  return gain >= 5 && gain >= 0.25 * *sb;
}

ConnectionPriorityResult assessPriority(const std::vector<LinkMeasurement>& measurements) {
  ConnectionPriorityResult out;
  out.measurements = measurements;
  std::vector<NetworkLink> links;
  for (const auto& m : measurements) links.push_back(m.link);
  const auto inUse = linkInUse(links);
  if (!inUse || measurements.size() < 2) return out;
  const LinkMeasurement* current = nullptr;
  for (const auto& m : measurements) {
    // The link in use comes back as a copy, so its measurement is found again by interface index.
    if (m.link.index == inUse->index) {
      current = &m;
      break;
    }
  }
  if (!current) return out;
  const LinkMeasurement* best = nullptr;
  for (const auto& m : measurements) {
    if (&m == current) continue;
    // A later candidate replaces the earlier one only by clearly beating it, so among similar
    // candidates the first in list order stays.
    if (clearlyBetter(m, *current) && (!best || clearlyBetter(m, *best))) best = &m;
  }
  out.inUse = *current;
  if (best) {
    out.verdict = PriorityVerdict::switchRecommended;
    out.better = *best;
    return out;
  }
  // Being unbeaten is not enough for alreadyBest: the current link must clearly beat all the
  // others, otherwise the verdict is tooClose.
  bool bestOfAll = true;
  for (const auto& m : measurements) {
    if (&m != current && !clearlyBetter(*current, m)) bestOfAll = false;
  }
  out.verdict = bestOfAll ? PriorityVerdict::alreadyBest : PriorityVerdict::tooClose;
  return out;
}

std::vector<NetworkLink> parseLinks(const std::string& output) {
  if (output.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  const auto parsed = parseJsonTolerant(output);
  if (!parsed) return {};
  // A lone object is treated as a list of one.
  const Json list = parsed->is_array() ? *parsed : Json::array({*parsed});
  std::vector<NetworkLink> out;
  std::set<std::int64_t> seen;
  for (const auto& element : list) {
    auto link = NetworkLink::fromJson(element);
    // Validation runs first, so a rejected record doesn't claim its index and a later valid one
    // with the same index still gets in. Among valid duplicates the first wins.
    if (!link || !seen.insert(link->index).second) continue;
    out.push_back(std::move(*link));
  }
  return out;
}

const char* ConnectionPriorityService::linksScript() {
  // Passing the array through -InputObject keeps the output a JSON array even for a single link.
  // An interface without an IPv4 address yields an empty string, which fromJson rejects.
  return "$ErrorActionPreference='SilentlyContinue';$out=foreach($r in Get-NetRoute -AddressFamily "
         "IPv4 -DestinationPrefix 0.0.0.0/0){$i=Get-NetIPInterface -InterfaceIndex $r.ifIndex "
         "-AddressFamily IPv4;if($null -eq $i -or [string]$i.ConnectionState -ne "
         "'Connected'){continue};$a=Get-NetAdapter -InterfaceIndex "
         "$r.ifIndex;$ip=(Get-NetIPAddress -InterfaceIndex $r.ifIndex -AddressFamily "
         "IPv4|Select-Object -First "
         "1).IPAddress;[pscustomobject]@{index=[int]$r.ifIndex;name=[string]$i.InterfaceAlias;"
         "wifi=($null -ne $a -and [int]$a.NdisPhysicalMedium -eq 9);hardware=($null -ne $a -and "
         "[bool]$a.HardwareInterface);address=[string]$ip;metric=[int]$i.InterfaceMetric;"
         "routeMetric=[int]$r.RouteMetric;automatic=([string]$i.AutomaticMetric -eq "
         "'Enabled');mbps=$(if($null -ne "
         "$a){[math]::Round($a.Speed/1e6)}else{0})}};ConvertTo-Json -InputObject @($out) "
         "-Compress";
}

ConnectionPriorityService::ConnectionPriorityService(DesktopCommandRunner& runner, Options options,
                                                     ConnectAttempt attempt)
    : runner_(runner), options_(std::move(options)), attempt_(std::move(attempt)) {}

QCoro::Task<std::vector<NetworkLink>> ConnectionPriorityService::links() {
  if (!options_.enabled) co_return std::vector<NetworkLink>{};
  try {
    std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-WindowStyle",
                                     "Hidden",     "-Command",        linksScript()};
    const auto result = co_await runner_.run("powershell.exe", std::move(args), 15s);
    if (result.exitCode != 0) co_return std::vector<NetworkLink>{};
    co_return parseLinks(result.stdoutText);
  } catch (const std::exception&) {
    co_return std::vector<NetworkLink>{};
  }
}

QCoro::Task<std::optional<double>> ConnectionPriorityService::tcpConnectTime(
    std::string source, std::string host, int port, std::chrono::milliseconds timeout) {
  auto socket = std::make_unique<QTcpSocket>();
  QTcpSocket* raw = socket.get();
  AsyncSignal<bool> outcome;
  QObject::connect(raw, &QTcpSocket::connected, raw, [outcome] { outcome.fire(true); });
  QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [outcome] { outcome.fire(false); });
  QElapsedTimer timer;
  // A source that is no address would bind to every interface and measure the wrong link.
  const QHostAddress from(QString::fromStdString(source));
  // Port 0 lets the system choose a free local port.
  if (from.isNull() || !raw->bind(from, 0)) co_return std::nullopt;
  timer.start();
  // QHostAddress parses literal addresses and resolves no names, so the target must be an IP
  // address and the time contains no DNS lookup.
  raw->connectToHost(QHostAddress(QString::fromStdString(host)), static_cast<quint16>(port));
  const auto result = co_await outcome.waitFor(timeout);
  const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
  // Drops the signal handlers before aborting, so the teardown can't fire the outcome again.
  raw->disconnect();
  raw->abort();
  if (!result || !*result) co_return std::nullopt;
  co_return ms;
}

QCoro::Task<ConnectionPriorityResult> ConnectionPriorityService::compare(
    std::vector<NetworkLink> links, std::function<void(int, int)> onProgress) {
  const auto comparable = comparableLinks(links);
  if (comparable.empty()) co_return ConnectionPriorityResult{};
  std::vector<LinkMeasurement> measurements;
  for (const auto& l : comparable) measurements.push_back({l, {}});
  const int rounds = options_.rounds;
  for (int i = 0; i < rounds; ++i) {
    QElapsedTimer roundTimer;
    roundTimer.start();
    // All links face the same target within a round, and targets rotate between rounds: with three
    // of them, the fourth round returns to the first. The list must not be empty, as its size is
    // the divisor.
    const std::string& target =
        options_.targets[static_cast<std::size_t>(i) % options_.targets.size()];
    std::vector<QCoro::Task<std::optional<double>>> attempts;
    for (const auto& m : measurements) {
      attempts.push_back(attempt_(m.link.address, target, options_.port, options_.connectTimeout));
    }
    // The attempts were all started above; awaiting them in turn waits for the slowest.
    for (std::size_t k = 0; k < attempts.size(); ++k) {
      std::optional<double> ms;
      try {
        ms = co_await std::move(attempts[k]);
      } catch (const std::exception&) {
      }
      // An attempt that threw is stored as an empty sample. Links thus keep equal sample counts,
      // and index k refers to the same link in both vectors.
      measurements[k].samples.push_back(ms);
    }
    if (onProgress) onProgress(i + 1, rounds);
    if (i + 1 < rounds) {
      // Waits out the rest of the spacing: with 1000 ms and a round of 300 ms, 700 ms remain. A
      // round that overran starts the next one at once.
      const auto left = options_.roundSpacing - std::chrono::milliseconds(roundTimer.elapsed());
      if (left > 0ms) co_await sleepPrecisely(left);
    }
  }
  co_return assessPriority(measurements);
}

}  // namespace lanternwick
