#pragma once

#include "app/core/date_time.h"
#include "app/core/median.h"
#include "app/core/tolerant_json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

enum class QueueLoadDirection { download, upload };

// Where the queue sits, in this order: no queue, this device's link to the home router, inside
// the home network, the access link to the provider, the provider's network or beyond, or too
// few routers answered to say.
enum class QueueLocus { none, local, homeNetwork, accessLink, provider, unknown };

enum class QueuePhase { idle, download, upload };

std::string_view queueLoadDirectionName(QueueLoadDirection direction);
std::string_view queueLocusName(QueueLocus locus);

// One router (or the target) on the path with its round trips per phase.
struct QueueHop {
  int ttl = 0;
  std::string address;
  bool isTarget = false;
  bool viaEcho = false;          // timed with echoes to its own address
  std::optional<int> replyDscp;  // the reply TOS shifted right by 2, where reported
  std::vector<double> idleSamples;
  std::vector<double> downloadSamples;
  std::vector<double> uploadSamples;

  static constexpr std::size_t kMinimumSamples = 3;

  const std::vector<double>& samples(QueueLoadDirection direction) const {
    return direction == QueueLoadDirection::download ? downloadSamples : uploadSamples;
  }
  std::optional<double> idleMs() const { return medianOf(idleSamples); }
  std::optional<double> loadedMs(QueueLoadDirection direction) const {
    return medianOf(samples(direction));
  }
  // Loaded minus idle median; only with at least 3 samples in both phases.
  std::optional<double> riseMs(QueueLoadDirection direction) const;

  friend bool operator==(const QueueHop&, const QueueHop&) = default;
};

struct QueueFinding {
  QueueLoadDirection direction = QueueLoadDirection::download;
  QueueLocus locus = QueueLocus::unknown;
  std::optional<double> endRiseMs;
  std::optional<int> lastFlatTtl;
  std::optional<int> firstRiseTtl;
  // False when the load of this direction moved nothing (the speed-test server could not be
  // reached): no load ran, so nothing was found or ruled out.
  bool lineLoaded = true;

  bool placed() const { return locus != QueueLocus::none && locus != QueueLocus::unknown; }
  static QueueFinding notLoaded(QueueLoadDirection direction) {
    QueueFinding finding;
    finding.direction = direction;
    finding.lineLoaded = false;
    return finding;
  }

  friend bool operator==(const QueueFinding&, const QueueFinding&) = default;
};

struct QueueLocatorResult {
  std::string target;
  std::vector<QueueHop> hops;          // ascending TTL
  std::vector<QueueFinding> findings;  // download first, then upload
  bool supported = false;
  std::optional<std::string> error;
  std::optional<DateTime> measuredAt;  // local time of the end of the run

  const QueueHop* hopAt(std::optional<int> ttl) const;
  const QueueFinding* finding(QueueLoadDirection direction) const;
  // A placed finding beats an unplaced one, and among unplaced ones a direction that could not
  // be loaded beats one that was; otherwise the strictly larger end rise wins; the first
  // finding on ties.
  const QueueFinding* worst() const;

  Json toJson() const;
};

// Places the queue of one direction between the last hop that stayed flat and the first that
// rose. Pure.
QueueFinding analyzeQueue(std::vector<QueueHop> hops, QueueLoadDirection direction);

// Flat property map of the telemetry event "queue_locator.ran".
Json queueLocatorTelemetry(const QueueLocatorResult& result);

// Empty, or one sentence for the AI doctor.
std::vector<std::string> queueAiEvidenceLines(const QueueLocatorResult* result);

}  // namespace lanternwick
