/*
 * Finds out whether delay under load builds up at the local gateway or beyond it. localize() looks
 * up the gateway, pings it and an internet anchor on the quiet line, starts parallel downloads,
 * pings both again, then stops the downloads and waits for them to end. The medians go to
 * classifyLatencyLocalization, or the idle ones alone to unloadedLatencyLocalization when no
 * download byte arrived. A failed lookup or ping becomes an empty value and later an evidence
 * line. The idle phase must finish before the first download starts, or its values would already
 * contain load.
 */
#include "app/features/diagnostics/latency_localization_service.h"

#include "app/core/async_signal.h"
#include "app/core/rounding.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/net/http_client.h"

#include <QUrlQuery>

#include <cmath>

namespace lanternwick {
namespace {

// With the default 6 s of load, a stream that is refused at once each time sends about 60 requests
// at most.
constexpr std::chrono::milliseconds kFailedDownloadPause{100};

// Both tests must pass: at least 15 ms more, and at least half as much again. 20 to 35 ms rose (30
// was needed); 100 to 140 ms did not, since 150 was needed. An idle value of zero or less skips
// the ratio, and a missing value counts as not risen.
bool localizationRose(const std::optional<double>& idle, const std::optional<double>& loaded) {
  if (!idle || !loaded) return false;
  return *loaded - *idle >= 15.0 && (*idle <= 0 || *loaded >= 1.5 * *idle);
}

std::string localizationWholeMs(double value) {
  return std::to_string(roundHalfAwayFromZero(value));
}

// The difference is taken before rounding, so 10.4 and 20.6 print as 10, 21 and +10. A negative
// difference brings its own minus sign.
std::string localizationPairText(double idle, double loaded) {
  const auto idleWhole = roundHalfAwayFromZero(idle);
  const auto loadedWhole = roundHalfAwayFromZero(loaded);
  const double difference = loaded - idle;
  const std::string sign = difference >= 0 ? "+" : "";
  return std::to_string(idleWhole) + " ms idle \u2192 " + std::to_string(loadedWhole) +
         " ms under load (" + sign + localizationWholeMs(difference) + " ms).";
}

}  // namespace

// The anchor is reached through the gateway, so delay added at the local hop shows in both round
// trips, and delay added further out only in the anchor's. Gateway 3 to 40 ms with anchor 15 to 60
// ms gives localNetwork; gateway 3 to 4 ms with the same anchor gives upstream.
LatencyLocalizationResult classifyLatencyLocalization(
    std::optional<std::string> gatewayAddress, std::optional<double> gatewayIdleMs,
    std::optional<double> gatewayLoadedMs, std::optional<double> internetIdleMs,
    std::optional<double> internetLoadedMs, DateTime timestamp, const std::string& anchor) {
  LatencyLocalizationResult result;
  result.timestamp = timestamp;
  result.gatewayAddress = gatewayAddress;
  result.gatewayIdleMs = gatewayIdleMs;
  result.gatewayLoadedMs = gatewayLoadedMs;
  result.internetIdleMs = internetIdleMs;
  result.internetLoadedMs = internetLoadedMs;
  const bool gatewayComplete = gatewayAddress && gatewayIdleMs && gatewayLoadedMs;
  const bool anchorComplete = internetIdleMs && internetLoadedMs;
  if (!gatewayAddress) {
    result.evidence.push_back(
        "No default gateway could be discovered, so the local hop could not be pinged.");
  } else if (!gatewayIdleMs || !gatewayLoadedMs) {
    result.evidence.push_back("The gateway (" + *gatewayAddress +
                              ") did not answer enough pings to measure \u2014 many routers do "
                              "not respond to ICMP at all.");
  }
  if (!anchorComplete) {
    result.evidence.push_back("The internet anchor (" + anchor +
                              ") did not answer enough pings to measure.");
  }
  if (gatewayIdleMs && gatewayLoadedMs) {
    result.evidence.push_back("Gateway RTT: " +
                              localizationPairText(*gatewayIdleMs, *gatewayLoadedMs));
  }
  if (anchorComplete) {
    result.evidence.push_back("Internet RTT (" + anchor +
                              "): " + localizationPairText(*internetIdleMs, *internetLoadedMs));
  }
  // These stand wherever nothing below replaces them: with a measurement missing, or with a
  // gateway that rose alone.
  result.verdict = LocalizationVerdict::indeterminate;
  result.confidence = LocalizationConfidence::low;
  if (gatewayComplete && anchorComplete) {
    const bool gatewayRose = localizationRose(gatewayIdleMs, gatewayLoadedMs);
    const bool anchorRose = localizationRose(internetIdleMs, internetLoadedMs);
    if (gatewayRose && anchorRose) {
      result.verdict = LocalizationVerdict::localNetwork;
      result.confidence = LocalizationConfidence::high;
    } else if (anchorRose) {
      result.verdict = LocalizationVerdict::upstream;
      result.confidence = LocalizationConfidence::high;
    } else if (gatewayRose) {
      result.evidence.push_back(
          "The gateway RTT rose but the internet RTT did not, which the two measurements should "
          "not disagree on \u2014 treating this as noise rather than a real localization.");
    } else {
      result.confidence = LocalizationConfidence::medium;
      result.evidence.push_back(
          "Neither RTT rose by a meaningful amount under load, so there is nothing to "
          "localize.");
    }
  }
  return result;
}

// The loaded fields stay empty. localize() did ping in that phase, but with nothing downloaded
// those values would only be a second idle sample.
LatencyLocalizationResult unloadedLatencyLocalization(std::optional<std::string> gatewayAddress,
                                                      std::optional<double> gatewayIdleMs,
                                                      std::optional<double> internetIdleMs,
                                                      DateTime timestamp,
                                                      const std::string& anchor) {
  LatencyLocalizationResult result;
  result.timestamp = timestamp;
  result.gatewayAddress = gatewayAddress;
  result.gatewayIdleMs = gatewayIdleMs;
  result.internetIdleMs = internetIdleMs;
  result.verdict = LocalizationVerdict::indeterminate;
  result.confidence = LocalizationConfidence::low;
  if (!gatewayAddress) {
    result.evidence.push_back(
        "No default gateway could be discovered, so the local hop could not be pinged.");
  } else if (!gatewayIdleMs) {
    result.evidence.push_back("The gateway (" + *gatewayAddress +
                              ") did not answer enough pings to measure \u2014 many routers do "
                              "not respond to ICMP at all.");
  }
  if (!internetIdleMs) {
    result.evidence.push_back("The internet anchor (" + anchor +
                              ") did not answer enough pings to measure.");
  }
  result.evidence.push_back(
      "Could not load the line: the speed-test server did not answer, so no load ran and "
      "nothing was measured under load.");
  return result;
}

LatencyLocalizationService::LatencyLocalizationService(const NetworkPlatformAdapter& platform,
                                                       DesktopCommandRunner& runner,
                                                       QUrl workerBaseUrl, const Clock& clock,
                                                       Settings settings)
    : platform_(platform),
      runner_(runner),
      workerBaseUrl_(std::move(workerBaseUrl)),
      clock_(clock),
      settings_(std::move(settings)) {}

// Defined here, where HttpClient is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
LatencyLocalizationService::~LatencyLocalizationService() = default;

QCoro::Task<std::optional<std::string>> LatencyLocalizationService::findGateway() {
  // Commands are tried in order until one names a next hop. A route with only an interface does
  // not count, as it gives no address to ping.
  for (const auto& command : platform_.defaultRouteCommands()) {
    if (command.executable.empty()) continue;
    try {
      auto run = runner_.run(command, settings_.commandTimeout);
      const DesktopCommandResult result = co_await std::move(run);
      if (result.exitCode != 0) continue;
      const auto route = platform_.parseDefaultRoute(result.stdoutText);
      if (route && route->nextHop && !route->nextHop->empty()) co_return route->nextHop;
    } catch (const std::exception&) {
      // Unavailable, timed out or failed: the next command may still name the gateway.
    }
  }
  co_return std::nullopt;
}

// The exit code is not checked, so a run that lost some replies can still yield the median of the
// others. A std::exception ends as an empty value, so localize() awaits this without a try of its
// own.
QCoro::Task<std::optional<double>> LatencyLocalizationService::pingMedian(std::string target) {
  try {
    // Building the command validates the target (a gateway read from the route table included).
    const PingRttSpec spec = platform_.pingRttCommand(target, settings_.pingsPerSample);
    if (spec.command.executable.empty() || !spec.parse) co_return std::nullopt;
    auto run = runner_.run(spec.command, settings_.commandTimeout);
    const DesktopCommandResult result = co_await std::move(run);
    co_return medianOf(spec.parse(result.stdoutText));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<LatencyLocalizationResult> LatencyLocalizationService::localize() {
  const DateTime timestamp = DateTime::local(clock_.now());
  const auto gateway = co_await findGateway();

  // Both targets of a phase at the same time.
  const auto measurePhase =
      [this, gateway]() -> QCoro::Task<std::pair<std::optional<double>, std::optional<double>>> {
    // A QCoro task starts running when it is created, so both pings are under way before the first
    // co_await. Awaiting each one as it is created would run them one after the other.
    auto anchorTask = pingMedian(settings_.anchor);
    std::optional<double> gatewayMs;
    if (gateway) {
      auto gatewayTask = pingMedian(*gateway);
      const auto anchorMs = co_await std::move(anchorTask);
      gatewayMs = co_await std::move(gatewayTask);
      co_return std::pair{anchorMs, gatewayMs};
    }
    const auto anchorMs = co_await std::move(anchorTask);
    co_return std::pair{anchorMs, gatewayMs};
  };

  auto idlePhase = measurePhase();
  // The pair holds the anchor first and the gateway second, the reverse of the order the
  // classifying functions take.
  const auto [internetIdle, gatewayIdle] = co_await std::move(idlePhase);

  if (!client_) {
    HttpClientOptions options;
    options.maxConnectionsPerHost = 8;
    client_ = std::make_unique<HttpClient>(options);
  }
  AsyncSignal<> stop;
  // Ends the downloads under way when the loaded phase is over: read to their end, they kept a
  // slow line loaded for many seconds after the localization had measured all it needed.
  const CancellationToken loadOver;
  // Past this point a stream starts no new download, even if the loaded pings still run. The time
  // counts from before the lead, so the defaults leave 5.5 s of the 6 s for the pings.
  const auto deadline = clock_.monotonicNow() + settings_.loadDuration;
  // Body bytes the load received over all streams: none means the line was never loaded.
  auto received = std::make_shared<qint64>(0);
  // The closure has to outlive its coroutines, which read the captures from it and not from their
  // own frames. It lives in localize()'s frame, and the streams are awaited there before the
  // function returns.
  const auto stream = [this, stop, loadOver, deadline, received]() -> QCoro::Task<void> {
    while (!stop.fired() && clock_.monotonicNow() < deadline) {
      QUrl url = workerBaseUrl_;
      url.setPath(url.path() + QStringLiteral("/__down"));
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("bytes"), QString::number(settings_.downloadBytes));
      const auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch())
              .count();
      // The counter is appended to the time as text, so requests made in the same microsecond
      // still get different URLs, and a cache keyed by URL has no stored answer for them.
      query.addQueryItem(QStringLiteral("t"),
                         QString::number(micros) + QString::number(++requestCounter_));
      url.setQuery(query);
      HttpRequest request;
      request.url = url;
      request.responseTimeout = settings_.headTimeout;
      request.timeout = settings_.headTimeout + settings_.bodyTimeout;
      request.throwOnHttpError = false;
      request.cancellation = loadOver;
      // Only a served download loads the line: the short body of a refusal (a 503 and its
      // reason) is no load.
      request.downloadSink = [received](int status, QByteArrayView chunk) {
        if (status >= 200 && status < 300) *received += chunk.size();
        return true;
      };
      // The pause cannot sit in the catch block, where co_await is not allowed, so a flag carries
      // the outcome out.
      bool failed = false;
      try {
        auto send = client_->send(std::move(request));
        const HttpResponse response = co_await std::move(send);
        failed = response.statusCode < 200 || response.statusCode >= 300;
      } catch (const std::exception&) {
        failed = true;  // a failed download only costs load; the stream goes on until stopped
      }
      // A worker that refuses at once would otherwise be asked again in a tight loop.
      if (failed && !stop.fired()) co_await sleepPrecisely(kFailedDownloadPause);
    }
  };
  std::vector<QCoro::Task<void>> streams;
  for (int i = 0; i < settings_.streams; ++i) streams.push_back(stream());

  co_await sleepPrecisely(settings_.loadLead);
  auto loadedPhase = measurePhase();
  const auto [internetLoaded, gatewayLoaded] = co_await std::move(loadedPhase);
  // stop goes first: a stream woken by the cancellation then finds it fired, skips the pause and
  // leaves its loop.
  stop.fire();
  loadOver.cancel();
  for (auto& task : streams) co_await std::move(task);

  // Read only after the streams have ended, so their last chunks are counted.
  if (*received == 0) {
    co_return unloadedLatencyLocalization(gateway, gatewayIdle, internetIdle, timestamp,
                                          settings_.anchor);
  }
  co_return classifyLatencyLocalization(gateway, gatewayIdle, gatewayLoaded, internetIdle,
                                        internetLoaded, timestamp, settings_.anchor);
}

}  // namespace lanternwick
