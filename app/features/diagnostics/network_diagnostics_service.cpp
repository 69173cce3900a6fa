/*
 * Runs four checks side by side (name lookups, route trace, path MTU, default route) and merges
 * them into one NetworkDiagnostics. Each check returns an outcome holding its result row and, when
 * it succeeded, the measured value; runAll counts those values for the confidence score. The
 * platform adapter supplies the commands and reads their output, while the runner executes them.
 * Throughout, a tool that cannot be found makes a check unavailable, whereas one that ran without
 * a usable result makes it failed.
 */
#include "app/features/diagnostics/network_diagnostics_service.h"

#include "app/l10n/generated/app_localizations.h"

#include <algorithm>
#include <optional>

namespace lanternwick {
namespace {

struct ResolverProfile {
  bool systemDefault;
  const char* name;
  const char* address;
};

// The system resolver must stay first, because runAll takes dnsResolutionMs from the first result,
// and runDns pairs results with this table by index. The four entries plus hop count, MTU and
// route make the 7 values that diagnosticConfidenceFor expects as its maximum.
constexpr ResolverProfile kResolverProfiles[] = {
    {true, "", ""},
    {false, "Cloudflare", "1.1.1.1"},
    {false, "Google", "8.8.8.8"},
    {false, "Quad9", "9.9.9.9"},
};

std::string joinMissingTools(const std::vector<std::string>& tools, const std::string& separator) {
  std::string joined;
  for (const auto& tool : tools) {
    if (!joined.empty()) joined += separator;
    joined += tool;
  }
  return joined;
}

bool diagnosticsToolMissing(const std::vector<std::string>& missing, const std::string& tool) {
  return std::find(missing.begin(), missing.end(), tool) != missing.end();
}

}  // namespace

// Holds one resolver result per profile, in table order, including the resolvers that gave no
// answer.
struct NetworkDiagnosticsService::DnsOutcome {
  DiagnosticCheckResult row;
  std::vector<DnsResolverResult> resolvers;
};
// The hop count is set exactly when the row is completed; the MTU and route outcomes below pair
// their values with their rows in the same way.
struct NetworkDiagnosticsService::TraceOutcome {
  DiagnosticCheckResult row;
  std::optional<int> hopCount;
};
struct NetworkDiagnosticsService::MtuOutcome {
  DiagnosticCheckResult row;
  std::optional<int> mtu;
};
struct NetworkDiagnosticsService::RouteOutcome {
  DiagnosticCheckResult row;
  std::optional<RouteDetails> route;
};

NetworkDiagnosticsService::NetworkDiagnosticsService(const NetworkPlatformAdapter& platform,
                                                     DesktopCommandRunner& runner,
                                                     const Clock& clock, StringsSource strings,
                                                     std::shared_ptr<NativeHopProbe> hopProbe)
    : platform_(platform),
      runner_(runner),
      clock_(clock),
      strings_(std::move(strings)),
      hopProbe_(std::move(hopProbe)) {}

const std::vector<std::string>& NetworkDiagnosticsService::queryNames() {
  static const std::vector<std::string> names{"www.google.com", "discord.com",
                                              "store.steampowered.com"};
  return names;
}

// The checks keep using this service while they wait, so it has to outlive the returned task.
QCoro::Task<NetworkDiagnostics> NetworkDiagnosticsService::runAll() {
  // The tasks start at once; awaiting them one after another lets the four overlap.
  auto dnsTask = runDns();
  auto traceTask = runTrace();
  auto mtuTask = runMtu();
  auto routeTask = runRoute();
  DnsOutcome dns = co_await std::move(dnsTask);
  TraceOutcome trace = co_await std::move(traceTask);
  MtuOutcome mtu = co_await std::move(mtuTask);
  RouteOutcome route = co_await std::move(routeTask);

  // For example, two answering resolvers, a hop count and a route but no MTU make 4 values, which
  // scores 57 (medium).
  int values = 0;
  for (const auto& r : dns.resolvers) values += r.success ? 1 : 0;
  if (trace.hopCount) ++values;
  if (mtu.mtu) ++values;
  if (route.route) ++values;

  NetworkDiagnostics d;
  d.timestamp = DateTime::local(clock_.now());
  // Only the system resolver fills this field; it stays empty when that one failed, even if the
  // public resolvers answered. It must be read before the list is moved into the result below.
  if (!dns.resolvers.empty() && dns.resolvers.front().success) {
    d.dnsResolutionMs = dns.resolvers.front().resolutionMs;
  }
  d.hopCount = trace.hopCount;
  d.mtuBytes = mtu.mtu;
  if (route.route) {
    d.defaultGateway = route.route->nextHop;
    d.activeInterface = route.route->interfaceAlias;
  }
  d.dnsResolverResults = std::move(dns.resolvers);
  d.confidence = diagnosticConfidenceFor(values, platform_.platformName());
  d.checks = {std::move(dns.row), std::move(trace.row), std::move(mtu.row), std::move(route.row)};
  co_return d;
}

// Asks each resolver for each name, one lookup at a time. For a name, the adapter's commands are
// alternatives: the next one is tried only when the tool of the current one is missing, so a name
// adds at most one sample. The missing list is shared by all resolvers, so a tool found missing
// once is not started again.
QCoro::Task<NetworkDiagnosticsService::DnsOutcome> NetworkDiagnosticsService::runDns() {
  std::vector<std::string> missing;
  std::vector<DnsResolverResult> resolvers;
  bool anyAttempted = false;
  int successes = 0;
  for (const auto& profile : kResolverProfiles) {
    std::vector<double> samples;
    for (const auto& name : queryNames()) {
      std::vector<DnsQuerySpec> commands;
      try {
        commands = platform_.dnsQueryCommands(name, profile.address);
      } catch (const std::exception&) {
        // A name or resolver the adapter refuses is never run.
        continue;
      }
      for (auto& query : commands) {
        if (query.lookup) {
          // The program's own lookup: never a missing tool, always an attempt.
          const auto started = std::chrono::steady_clock::now();
          bool resolved = false;
          try {
            resolved = co_await query.lookup(
                std::chrono::duration_cast<std::chrono::milliseconds>(kDnsTimeout));
          } catch (const std::exception&) {
            resolved = false;
          }
          const auto elapsed = std::chrono::steady_clock::now() - started;
          if (resolved) {
            // Counting in microseconds keeps the fraction: 12345 µs becomes 12.345 ms, where a
            // cast to milliseconds would give 12.
            samples.push_back(
                static_cast<double>(
                    std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) /
                1000.0);
          }
          anyAttempted = true;
          break;
        }
        const std::string executable = query.command.executable;
        if (executable.empty() || diagnosticsToolMissing(missing, executable)) continue;
        try {
          const auto started = std::chrono::steady_clock::now();
          const auto result = co_await runner_.run(query.command, kDnsTimeout);
          const auto elapsed = std::chrono::steady_clock::now() - started;
          // A zero exit code is not enough: the query's own test must also find an answer in the
          // output. Otherwise the run is an attempt without a sample.
          if (result.exitCode == 0 && query.resolved && query.resolved(result.stdoutText)) {
            samples.push_back(
                static_cast<double>(
                    std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) /
                1000.0);
          }
          anyAttempted = true;
          break;
        } catch (const DesktopCommandUnavailable&) {
          // There is no break here, so the loop goes on to the next alternative.
          missing.push_back(executable);
        } catch (const std::exception&) {
          anyAttempted = true;
          break;
        }
      }
    }
    std::sort(samples.begin(), samples.end());
    DnsResolverResult r;
    r.resolverAddress = profile.address;
    if (!samples.empty()) {
      // Takes the median, so one slow lookup does not set the figure: 18, 25 and 90 ms give 25.
      // With two samples, index 1 is the slower one.
      r.resolutionMs = samples[samples.size() / 2];
      r.success = true;
      ++successes;
    }
    // Added even without samples, to keep the list aligned with kResolverProfiles for the naming
    // loop below.
    resolvers.push_back(std::move(r));
  }

  const auto s = strings_();
  for (std::size_t i = 0; i < resolvers.size(); ++i) {
    resolvers[i].resolverName = kResolverProfiles[i].systemDefault
                                    ? s->diagResolverSystemDefault()
                                    : std::string(kResolverProfiles[i].name);
  }
  DiagnosticCheckResult row{"dns", s->diagCheckDns(), DiagnosticCheckStatus::unavailable, {}};
  // One answering resolver is enough for completed. Without any attempt the row stays unavailable,
  // and the message names the missing tools if there were any.
  if (anyAttempted) {
    if (successes == 0) {
      row.status = DiagnosticCheckStatus::failed;
      row.message = s->diagDnsNoneCompleted();
    } else {
      row.status = DiagnosticCheckStatus::completed;
      row.message = s->diagDnsProfilesResponded(successes, static_cast<int>(resolvers.size()));
    }
  } else if (missing.empty()) {
    row.message = s->diagDnsUnsupported();
  } else {
    row.message = s->diagDnsInstallTools(joinMissingTools(missing, s->diagToolListSeparator()));
  }
  co_return DnsOutcome{std::move(row), std::move(resolvers)};
}

// Sends echoes with a rising time-to-live, waiting for each reply before the next. A default
// TraceWalk means the probe could not be used and leaves the work to the trace tools; otherwise
// the result says that the walk ran and carries a hop count, nothing, or the no-route mark.
QCoro::Task<NetworkDiagnosticsService::TraceWalk> NetworkDiagnosticsService::walkTrace() {
  if (!hopProbe_) co_return TraceWalk{};
  auto checking = hopProbe_->available();
  if (!co_await std::move(checking)) co_return TraceWalk{};
  int answered = 0;
  int hops = 0;
  for (int ttl = 1; ttl <= kTraceMaxHops; ++ttl) {
    auto probing = hopProbe_->probe(kAnchor, kTraceHopTimeout, ttl);
    const HopReply reply = co_await std::move(probing);
    if (reply.kind == HopReplyKind::failed) co_return TraceWalk{};  // the probe cannot send
    // Set before the address is looked at, so silent hops count too: answers at 1 and 2, silence
    // at 3 and an echo reply at 4 give 4 hops.
    hops = ttl;
    if (reply.address) ++answered;
    if (reply.kind == HopReplyKind::echoReply) break;
    // A router that cannot go further ends the walk short of the target (a cut line: the home
    // router answers "network unreachable"); only the target's own word counts as arriving.
    if (reply.kind == HopReplyKind::unreachable) {
      // A reply without an address also differs from the target, so it ends the walk as no route.
      if (reply.address != std::optional<std::string>(kAnchor)) {
        co_return TraceWalk{true, std::nullopt, true};
      }
      break;
    }
  }
  if (answered == 0) co_return TraceWalk{true, std::nullopt};
  co_return TraceWalk{true, hops};
}

// Prefers the built-in walk and turns to the platform's trace tools only when that gave neither a
// hop count nor a dead end.
QCoro::Task<NetworkDiagnosticsService::TraceOutcome> NetworkDiagnosticsService::runTrace() {
  auto walking = walkTrace();
  const TraceWalk walk = co_await std::move(walking);
  if (walk.noRoute) {
    // A trace tool would walk into the same dead end and count the router that said so.
    const auto s = strings_();
    co_return TraceOutcome{{"traceroute", s->diagCheckRouteTrace(), DiagnosticCheckStatus::failed,
                            s->diagTracerouteNoHops()},
                           std::nullopt};
  }
  if (walk.hopCount) {
    const auto s = strings_();
    co_return TraceOutcome{
        {"traceroute", s->diagCheckRouteTrace(), DiagnosticCheckStatus::completed,
         s->diagTracerouteHops(*walk.hopCount)},
        walk.hopCount};
  }
  std::vector<DesktopCommandSpec> commands;
  try {
    commands = platform_.tracerouteCommands(kAnchor);
  } catch (const std::exception&) {
    commands.clear();
  }
  // If the walk ran, an empty command list skips the loop and ends as failed below, since an
  // attempt was made.
  if (commands.empty() && !walk.ran) {
    const auto s = strings_();
    co_return TraceOutcome{{"traceroute", s->diagCheckRouteTrace(),
                            DiagnosticCheckStatus::unavailable, s->diagTracerouteUnsupported()},
                           std::nullopt};
  }
  std::vector<std::string> missing;
  // A walk on which no router answered is a trace that gave no hops.
  bool attempted = walk.ran;
  for (auto& command : commands) {
    const std::string executable = command.executable;
    try {
      const auto result = co_await runner_.run(command, kTraceTimeout);
      attempted = true;
      // Unlike in runDns, a tool that ran but failed does not end the search; the next one still
      // gets its turn.
      if (result.exitCode != 0) continue;
      const auto hops = countTraceHopLines(result.stdoutText);
      // Hop lines count whether their router answered or not: a path of routers that keep
      // quiet still has that many hops.
      if (hops.lines > 0) {
        const auto s = strings_();
        co_return TraceOutcome{
            {"traceroute", s->diagCheckRouteTrace(), DiagnosticCheckStatus::completed,
             s->diagTracerouteHops(hops.lines)},
            hops.lines};
      }
    } catch (const DesktopCommandUnavailable&) {
      missing.push_back(executable);
    } catch (const std::exception&) {
      attempted = true;
    }
  }
  const auto s = strings_();
  // One attempt is enough for failed: with the first tool missing and the second exiting with 1,
  // the missing one is not mentioned.
  if (attempted) {
    co_return TraceOutcome{{"traceroute", s->diagCheckRouteTrace(), DiagnosticCheckStatus::failed,
                            s->diagTracerouteNoHops()},
                           std::nullopt};
  }
  co_return TraceOutcome{
      {"traceroute", s->diagCheckRouteTrace(), DiagnosticCheckStatus::unavailable,
       s->diagTracerouteInstallTools(joinMissingTools(missing, s->diagToolListSeparator()))},
      std::nullopt};
}

// Tells runMtu whether an echo with this many payload bytes got through. Unavailable ends the
// whole search, while failed, which includes errors thrown during the run, only moves it to
// smaller sizes.
QCoro::Task<NetworkDiagnosticsService::MtuProbe> NetworkDiagnosticsService::probeMtu(int payload) {
  DesktopCommandSpec command;
  try {
    command = platform_.pingNoFragment(kAnchor, payload);
  } catch (const std::exception&) {
    co_return MtuProbe::unavailable;
  }
  if (command.executable.empty()) co_return MtuProbe::unavailable;
  try {
    const auto result = co_await runner_.run(std::move(command), kMtuProbeTimeout);
    // Windows' ping also exits 0 when a router answers "destination unreachable": only an echo
    // reply from the target (a line with a round trip) shows that the size passed.
    if (result.exitCode != 0) co_return MtuProbe::failed;
    co_return platform_.echoReplied(result.stdoutText) ? MtuProbe::success : MtuProbe::failed;
  } catch (const DesktopCommandUnavailable&) {
    co_return MtuProbe::unavailable;
  } catch (const std::exception&) {
    co_return MtuProbe::failed;
  }
}

// Binary search for the largest payload that passes, at most ten probes for the 925 sizes. If 1464
// is the limit, the sizes tried are 1010, 1241, 1357, 1415, 1444, 1458, 1465 (fails), 1461, 1463
// and 1464, which gives an MTU of 1492. Reported values therefore lie between 576 and 1500.
QCoro::Task<NetworkDiagnosticsService::MtuOutcome> NetworkDiagnosticsService::runMtu() {
  int low = 548;
  int high = 1472;
  std::optional<int> best;
  while (high >= low) {
    const int mid = (low + high) / 2;
    const MtuProbe outcome = co_await probeMtu(mid);
    if (outcome == MtuProbe::unavailable) {
      const auto s = strings_();
      co_return MtuOutcome{{"mtu", s->diagCheckPathMtu(), DiagnosticCheckStatus::unavailable,
                            s->diagMtuPingUnavailable()},
                           std::nullopt};
    }
    if (outcome == MtuProbe::success) {
      // Since low moves past each size that passed, every later success is larger, and best needs
      // no comparison.
      best = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  const auto s = strings_();
  if (!best) {
    co_return MtuOutcome{
        {"mtu", s->diagCheckPathMtu(), DiagnosticCheckStatus::failed, s->diagMtuNotConfirmed()},
        std::nullopt};
  }
  // The payload leaves out the 20-byte IPv4 header and the 8-byte ICMP header, which the MTU
  // includes.
  const int mtu = *best + 28;
  co_return MtuOutcome{
      {"mtu", s->diagCheckPathMtu(), DiagnosticCheckStatus::completed, s->diagMtuEstimated(mtu)},
      mtu};
}

// Tries the adapter's commands in order until the output of one parses as a default route; a
// non-zero exit or unparsed output moves on to the next.
QCoro::Task<NetworkDiagnosticsService::RouteOutcome> NetworkDiagnosticsService::runRoute() {
  auto commands = platform_.defaultRouteCommands();
  if (commands.empty()) {
    const auto s = strings_();
    co_return RouteOutcome{{"route", s->diagCheckDefaultRoute(), DiagnosticCheckStatus::unavailable,
                            s->diagRouteUnsupported()},
                           std::nullopt};
  }
  bool attempted = false;
  for (auto& command : commands) {
    try {
      const auto result = co_await runner_.run(command, kRouteTimeout);
      attempted = true;
      if (result.exitCode != 0) continue;
      if (auto route = platform_.parseDefaultRoute(result.stdoutText)) {
        const auto s = strings_();
        co_return RouteOutcome{{"route", s->diagCheckDefaultRoute(),
                                DiagnosticCheckStatus::completed, s->diagRouteDiscovered()},
                               std::move(route)};
      }
    } catch (const DesktopCommandUnavailable&) {
      // Not an attempt: the next command may exist.
    } catch (const std::exception&) {
      attempted = true;
    }
  }
  const auto s = strings_();
  // Failed if at least one command ran, unavailable if none could be started.
  co_return RouteOutcome{
      {"route", s->diagCheckDefaultRoute(),
       attempted ? DiagnosticCheckStatus::failed : DiagnosticCheckStatus::unavailable,
       attempted ? s->diagRouteNotParsed() : s->diagRouteCommandUnavailable()},
      std::nullopt};
}

}  // namespace lanternwick
