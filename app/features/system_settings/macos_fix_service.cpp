/*
 * Reviews and applies two network changes by running macOS command-line tools and parsing their
 * text. A review records the network location, the present value and latency samples, and proposes
 * a new value where one qualifies. The reviewed location, service and value then go to the write,
 * which reads the setting again and runs a command only if it still matches. Reads and
 * measurements go through the runner, while changes go through the command service. A failed read
 * or check throws, whereas a failed latency probe only leaves its figure out.
 */
#include "app/features/system_settings/macos_fix_service.h"

#include "app/core/text.h"
#include "app/features/diagnostics/ecn_path_check.h"

#include <QElapsedTimer>

#include <algorithm>
#include <regex>
#include <set>

namespace lanternwick {
namespace {

// The three names of the DNS measurement: a large vendor's site, the test name of the public
// resolver check, and the resolver operator's own site.
const char* const kMacosDnsNames[] = {"www.apple.com", "www.example.com", "www.cloudflare.com"};
constexpr const char* kMacosResolverTestName = "www.example.com";

// The added newline closes the last line, so text without a final line break loses nothing. Empty
// text gives one empty line, and text that already ends in a newline gives an extra empty line at
// the end.
std::vector<std::string> macFixLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : text + "\n") {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  return lines;
}

// The snapshot's service names: at least one, no repeats, none empty or starting with "-".
std::vector<std::string> macFixCheckedNames(const std::string& output) {
  const auto names = parseMacosServiceNames(output);
  const std::set<std::string> distinct(names.begin(), names.end());
  // A set smaller than the list reveals a repeated name. These names can become command arguments,
  // where a leading "-" could be taken for an option, and the write matches services by name
  // alone.
  const bool bad = names.empty() || distinct.size() != names.size() ||
                   std::any_of(names.begin(), names.end(),
                               [](const std::string& n) { return n.empty() || n[0] == '-'; });
  if (bad) throw MacosFixError("Network service order unavailable.");
  return names;
}

}  // namespace

MacosNameLookup macosSystemNameLookup() {
  return [](std::string host) -> QCoro::Task<std::optional<double>> {
    EcnNameResolver resolve = systemEcnNameResolver();
    QElapsedTimer stopwatch;
    stopwatch.start();
    // A lookup that throws and one that finds no address both end as none, so callers need no
    // handler of their own.
    try {
      auto lookup = resolve(std::move(host));
      const std::vector<std::string> addresses = co_await std::move(lookup);
      if (addresses.empty()) co_return std::nullopt;
      // Whole microseconds first, then milliseconds with three decimals: 12,345,678 ns becomes
      // 12,345 µs and then 12.345 ms.
      co_return static_cast<double>(stopwatch.nsecsElapsed() / 1000) / 1000.0;
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
  };
}

MacosFixService::MacosFixService(DesktopCommandRunner& runner, MacosCommandService& commands,
                                 MacosNameLookup lookup)
    : runner_(runner), commands_(commands), lookup_(std::move(lookup)) {}

QCoro::Task<std::string> MacosFixService::location() {
  std::vector<std::string> arguments{"-getcurrentlocation"};
  std::string text = co_await readMacosCommand(runner_, kMacosNetworkSetup, std::move(arguments));
  // Only the emptiness test uses trimmed text. The value is returned as read, and readValue
  // compares it exactly with the reviewed location.
  if (text::trimmed(text, text::kBlanksAndLineEnds).empty())
    throw MacosFixError("Network location unavailable.");
  co_return text;
}

// The result is a plain string that write compares as a whole: a JSON list of names for the
// connection fix, addresses joined by spaces or MISSING for DNS. The same servers in another order
// therefore count as a changed value.
QCoro::Task<std::string> MacosFixService::readValue(MacosFixKind kind, std::string location,
                                                    std::string service) {
  // Service order and DNS servers belong to a network location, so a value read under another
  // location would say nothing about the reviewed one.
  const std::string present = co_await this->location();
  if (present != location)
    throw MacosFixError("Switch back to the original network location first.");
  std::vector<std::string> orderArguments{"-listnetworkserviceorder"};
  const std::string order =
      co_await readMacosCommand(runner_, kMacosNetworkSetup, std::move(orderArguments));
  const auto names = macFixCheckedNames(order);
  if (kind == MacosFixKind::connection) co_return macosJsonList(names);
  if (std::find(names.begin(), names.end(), service) == names.end() ||
      !isValidMacosServiceName(service)) {
    throw MacosFixError("Network service unavailable.");
  }
  std::vector<std::string> dnsArguments{"-getdnsservers", service};
  const std::string servers =
      co_await readMacosCommand(runner_, kMacosNetworkSetup, std::move(dnsArguments));
  if (servers.find("aren't any") != std::string::npos) co_return std::string("MISSING");
  std::string joined;
  for (const auto& line : macFixLines(servers)) {
    const std::string address = text::trimmed(line, text::kBlanksAndLineEnds);
    // One line that is not an address fails the whole read, because a partial list would pass for
    // the complete setting and be restored as such.
    if (!isValidMacosResolver(address))
      throw MacosFixError("Could not read the current DNS servers.");
    if (!joined.empty()) joined += " ";
    joined += address;
  }
  co_return joined;
}

QCoro::Task<void> MacosFixService::write(MacosFixKind kind, std::string location,
                                         std::string service, std::string expected,
                                         std::string value) {
  // This read repeats the location and service checks right before the change, and its result also
  // serves as the list the new order is checked against.
  const std::string present = co_await readValue(kind, location, service);
  if (present != expected) throw MacosFixError("Network settings changed. Review them again.");
  if (kind == MacosFixKind::dns) {
    std::vector<MacosProcessSpec> specs{macosDnsServersCommand(service, value)};
    co_await commands_.runLocalFix(std::move(specs));
    co_return;
  }
  const auto now = macosJsonListOf(present);
  const auto next = macosJsonListOf(value);
  // The new order must be a permutation of the present one. Equal size, no repeats and every name
  // known prove that together: with A, B, C present, the order B, A, C passes, while A, A, B and
  // A, B both fail.
  bool same = now && next && now->size() == next->size();
  if (same) {
    const std::set<std::string> distinct(next->begin(), next->end());
    same = distinct.size() == next->size() &&
           std::all_of(next->begin(), next->end(), [&](const std::string& n) {
             return std::find(now->begin(), now->end(), n) != now->end();
           });
  }
  if (!same) throw MacosFixError("The list of network services changed.");
  MacosProcessSpec spec{kMacosNetworkSetup, {"-ordernetworkservices"}, true};
  spec.arguments.insert(spec.arguments.end(), next->begin(), next->end());
  std::vector<MacosProcessSpec> specs{std::move(spec)};
  co_await commands_.runLocalFix(std::move(specs));
}

QCoro::Task<std::optional<double>> MacosFixService::ping(std::optional<std::string> device) {
  // Five echo requests a quarter of a second apart take about one second to send, and the run ends
  // after 4 seconds at the latest. With a device given, "-b" ties the requests to that interface;
  // otherwise the system's routing picks it.
  std::vector<std::string> arguments{"-n", "-q", "-c", "5", "-i", "0.25", "-t", "4"};
  if (device) {
    arguments.push_back("-b");
    arguments.push_back(*device);
  }
  arguments.push_back("1.1.1.1");
  try {
    const std::string output =
        co_await readMacosCommand(runner_, "/sbin/ping", std::move(arguments));
    co_return parseMacosPingAverage(output);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

QCoro::Task<bool> MacosFixService::publicResolverAnswers() {
  std::vector<std::string> arguments{
      "+time=2", "+tries=1", "+short", "@1.1.1.1", kMacosResolverTestName, "A"};
  try {
    const std::string output =
        co_await readMacosCommand(runner_, "/usr/bin/dig", std::move(arguments));
    for (const auto& line : macFixLines(output)) {
      const std::string address = text::trimmed(line, text::kBlanksAndLineEnds);
      // Short output can also hold alias names, which are not addresses. One IPv4 address is
      // enough, and the colon test rules out IPv6.
      if (address.find(':') == std::string::npos && isValidMacosResolver(address)) co_return true;
    }
  } catch (const std::exception&) {
  }
  co_return false;
}

// The middle of three lookup times; none when any lookup failed.
QCoro::Task<std::optional<double>> MacosFixService::measureDns() {
  std::vector<double> times;
  for (const char* name : kMacosDnsNames) {
    if (!lookup_) co_return std::nullopt;
    auto lookup = lookup_(name);
    const std::optional<double> time = co_await std::move(lookup);
    if (!time) co_return std::nullopt;
    times.push_back(*time);
  }
  std::sort(times.begin(), times.end());
  // Each failed lookup has already returned, so exactly three times are here. Sorted times of 18,
  // 25 and 90 ms give 25, and the slow outlier has no effect.
  co_return times[1];
}

QCoro::Task<std::optional<double>> MacosFixService::measure(MacosFixKind kind) {
  if (kind == MacosFixKind::connection) co_return co_await ping(std::nullopt);
  co_return co_await measureDns();
}

QCoro::Task<MacosFixReview> MacosFixService::review(MacosFixKind kind) {
  MacosFixReview review;
  review.kind = kind;
  review.location = co_await location();
  const auto target = co_await commands_.resolveTarget(true);
  if (!target) throw MacosFixError("No supported default network service was found.");
  if (kind == MacosFixKind::dns) {
    review.service = target->service;
    review.current = co_await readValue(kind, review.location, review.service);
    // Nothing is proposed when the servers are already the proposed ones, or when the resolver
    // does not answer from this network, where switching to it could break name lookups.
    if (review.current != kMacosDnsServersProposal) {
      const bool answers = co_await publicResolverAnswers();
      if (answers) review.proposed = std::string(kMacosDnsServersProposal);
    }
    review.latencyMs = co_await measureDns();
    co_return review;
  }
  review.current = co_await readValue(kind, review.location, std::string());
  std::vector<std::string> orderArguments{"-listnetworkserviceorder"};
  const std::string order =
      co_await readMacosCommand(runner_, kMacosNetworkSetup, std::move(orderArguments));
  // Keeps devices such as en0 or en12 and passes over other interface names, for example bridge0
  // or utun3.
  static const std::regex ethernetOrWifi(R"(^en\d+$)");
  for (const auto& [device, service] : parseMacosServiceDevices(order)) {
    if (!std::regex_match(device, ethernetOrWifi)) continue;
    // Links are probed one after another, so they do not compete during the measurement. A link
    // without an average is left out of the samples.
    const std::optional<double> latency = co_await ping(device);
    if (latency) review.links.push_back(MacosLinkSample{device, *latency, service});
  }
  std::stable_sort(
      review.links.begin(), review.links.end(),
      [](const MacosLinkSample& a, const MacosLinkSample& b) { return a.latencyMs < b.latencyMs; });
  // The review's own latency is that of the link in use, not of the fastest one. It stays empty
  // when the link in use gave no sample.
  for (const auto& link : review.links) {
    if (link.device == target->device) {
      review.latencyMs = link.latencyMs;
      break;
    }
  }
  if (const auto names = macosJsonListOf(review.current)) {
    if (const auto proposal = macosConnectionProposal(*names, review.links, target->device)) {
      review.proposed = macosJsonList(*proposal);
    }
  }
  co_return review;
}

}  // namespace lanternwick
