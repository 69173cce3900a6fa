// Runs one gateway stall check toward a target with the system's hop probe and prints the result
// as one JSON line: the locus, the culprit, the rounds and every point's median, worst and
// stalled rounds. bench/gateway_stall_bed drives it inside its client namespace (datagram ICMP
// sockets must be allowed there).
//
//   gateway_stall_bench --target ADDRESS [--rounds N] [--interval-ms MS]

#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/gateway_stall_check.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <string>
#include <variant>

namespace lanternwick {
namespace {

const char* kStallBenchUsage =
    "usage: gateway_stall_bench --target ADDRESS [--rounds N] [--interval-ms MS]\n";

// Returns either the settings or the message that main prints before the usage text, so a caller
// must ask which of the two the variant holds.
std::variant<GatewayStallCheck::Settings, std::string> parseStallBench(const QStringList& args) {
  GatewayStallCheck::Settings settings;
  // Emptied first, so that an empty target after the loop means --target was not given.
  settings.target.clear();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& name = args[i];
    // Each option takes a value, so this test comes before the name is looked at: a lone "--foo"
    // at the end is reported as missing its value, not as unknown.
    if (i + 1 >= args.size()) return "missing value for " + name.toStdString();
    const QString value = args[++i];
    bool ok = false;
    if (name == QStringLiteral("--target")) {
      if (!IcmpPacket::parseIpv4(value.toStdString()))
        return "--target must be an IPv4 address, not \"" + value.toStdString() + "\"";
      settings.target = value.toStdString();
    } else if (name == QStringLiteral("--rounds")) {
      settings.rounds = value.toInt(&ok);
      if (!ok || settings.rounds <= 0) return std::string("--rounds must be a positive number");
    } else if (name == QStringLiteral("--interval-ms")) {
      settings.interval = std::chrono::milliseconds(value.toInt(&ok));
      // toInt gives 0 for text that is no number, and 0 is a permitted interval, so ok has to be
      // tested as well as the range.
      if (!ok || settings.interval.count() < 0) return std::string("--interval-ms must be >= 0");
    } else {
      return "unknown option " + name.toStdString();
    }
  }
  if (settings.target.empty()) return std::string("--target is required");
  return settings;
}

// A point without a figure prints null, which keeps it apart from a measured 0 ms.
Json stallBenchMs(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Takes the settings by value because the coroutine can outlast the caller's expression. The
// result is the exit status: 0 when the check measured something, 1 when it did not.
QCoro::Task<int> runStallBench(GatewayStallCheck::Settings settings) {
  GatewayStallCheck check(std::make_shared<DarwinIcmpProbe>(), settings);
  const auto started = std::chrono::steady_clock::now();
  auto running = check.run();
  const GatewayStallResult result = co_await std::move(running);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The result's own telemetry object is the base, and the keys set below would replace any of the
  // same name in it.
  Json out = result.toTelemetry();
  out["measured"] = result.measured;
  out["culprit"] = result.culprit ? Json(result.culprit->address) : Json(nullptr);
  out["seconds"] = seconds;
  out["points"] = Json::array();
  for (const auto& point : result.points) {
    Json p = Json::object();
    p["address"] = point.address;
    p["ttl"] = point.ttl;
    p["medianMs"] = stallBenchMs(point.medianMs());
    p["worstMs"] = stallBenchMs(point.worstMs());
    p["stalledRounds"] = point.stalledRounds().size();
    std::size_t answered = 0;
    // Each round's time is an optional and has_value() adds 0 or 1, so 12 ms, nothing, 15 ms
    // counts as 2 answered.
    for (const auto& rtt : point.rttMs) answered += rtt.has_value();
    p["answered"] = answered;
    out["points"].push_back(std::move(p));
  }
  std::fprintf(stdout, "%s\n", out.dump().c_str());
  std::fflush(stdout);
  co_return result.measured ? 0 : 1;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto parsed = lanternwick::parseStallBench(QCoreApplication::arguments());
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "gateway_stall_bench: %s\n%s", error->c_str(),
                 lanternwick::kStallBenchUsage);
    return 2;
  }
  // Stays 1 unless runStallBench delivers a status.
  int code = 1;
  // The check starts from inside the event loop, because an exit() called before exec() is running
  // would have no effect and the loop would then not end.
  QTimer::singleShot(0, [&] {
    auto runner = [](lanternwick::GatewayStallCheck::Settings settings,
                     int* out) -> QCoro::Task<void> {
      *out = co_await lanternwick::runStallBench(std::move(settings));
      // This only ends the loop; the process's status is the one stored through out, which points
      // at main's code and is written before the exit.
      QCoreApplication::exit(0);
    };
    runner(std::get<lanternwick::GatewayStallCheck::Settings>(parsed), &code);
  });
  QCoreApplication::exec();
  return code;
}
