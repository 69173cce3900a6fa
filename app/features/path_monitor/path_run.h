#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/path_trace.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// Why a start of the path monitor started no run: the platform cannot probe, the target is not
// an address or a name, or the name has no IPv4 address.
enum class PathStartFailure { unsupported, invalidTarget, notFound };

// One probe answer of a hop or of an end-to-end series; no `ms` means no answer.
struct HopSample {
  DateTime at;
  std::optional<double> ms;

  Json toJson() const;
  static std::optional<HopSample> fromJson(const Json& json);
  friend bool operator==(const HopSample&, const HopSample&) = default;
};

struct HopStats {
  int sent = 0;
  int answered = 0;
  std::optional<double> min;
  std::optional<double> median;
  std::optional<double> max;
  std::optional<double> jitter;

  static HopStats of(const std::vector<HopSample>& samples);
  // Two summaries of the same minute folded in two passes.
  static HopStats merge(const HopStats& a, const HopStats& b);
  friend bool operator==(const HopStats&, const HopStats&) = default;
};

struct HopBucket {
  DateTime start;  // the first instant of a UTC minute
  HopStats stats;

  Json toJson() const;
  static std::optional<HopBucket> fromJson(const Json& json);
  friend bool operator==(const HopBucket&, const HopBucket&) = default;
};

struct HopSeries {
  static constexpr std::chrono::seconds kRawWindow{3600};
  static constexpr std::chrono::seconds kBucketWindow{86400};

  PathHop hop;
  std::vector<HopSample> samples;  // the last hour, oldest first
  std::vector<HopBucket> buckets;  // per-minute summaries of older samples, oldest first
  // The statistics of the last hour's samples after the store folded them into buckets to keep a
  // finished run within its file: the run's figures stay those it ended with. ("recent" in the
  // file, written only when set.)
  std::optional<HopStats> foldedRecent = std::nullopt;

  // The last hour's statistics: of the raw samples, or those kept when they were folded away.
  HopStats recent() const {
    return samples.empty() && foldedRecent ? *foldedRecent : HopStats::of(samples);
  }
  // Folds samples older than an hour into minute buckets and drops buckets older than a day.
  void compact(DateTime now);

  Json toJson() const;
  static std::optional<HopSeries> fromJson(const Json& json);
  friend bool operator==(const HopSeries&, const HopSeries&) = default;
};

enum class ProbeTransport { icmp, tcp, udp };
const char* probeTransportName(ProbeTransport transport);

struct ProtocolSeries {
  std::string endpoint;  // "icmp", "443/tcp", "53/udp"
  ProbeTransport transport = ProbeTransport::icmp;
  std::vector<HopSample> samples;  // the last hour only

  Json toJson() const;
  static std::optional<ProtocolSeries> fromJson(const Json& json);
  friend bool operator==(const ProtocolSeries&, const ProtocolSeries&) = default;
};

struct PathConnection {
  DateTime at;
  std::string type;  // wifi, cellular, wired, vpn, other, unknown
  bool connected = false;
  std::optional<bool> expensive;
  std::optional<bool> constrained;

  Json toJson() const;
  static std::optional<PathConnection> fromJson(const Json& json);
  friend bool operator==(const PathConnection&, const PathConnection&) = default;
};

struct PathAnnotation {
  static constexpr const char* kLoad = "load";
  static constexpr const char* kSymptom = "symptom";

  DateTime at;
  std::string kind;  // "load" (from `at` to `until`) or "symptom" (at `at`)
  std::optional<DateTime> until;

  Json toJson() const;
  static std::optional<PathAnnotation> fromJson(const Json& json);
  friend bool operator==(const PathAnnotation&, const PathAnnotation&) = default;
};

// One watch of the route to one target.
struct PathRun {
  static constexpr const char* kFallbackMethod = "fallback";
  static constexpr std::size_t kMaxProbeMethodLength = 40;
  static constexpr std::size_t kMaxAddressLength = 64;

  std::string id;
  std::string target;
  // The IPv4 address the run probes, which a host-name target was looked up to once.
  std::optional<std::string> address;
  DateTime startedAt;
  std::optional<DateTime> endedAt;
  std::vector<HopSeries> hops;  // ascending TTL
  std::vector<ProtocolSeries> protocols;
  std::vector<PathAnnotation> annotations;
  int routeChanges = 0;
  std::string probeMethod = kFallbackMethod;
  std::optional<std::string> vantage;
  std::vector<PathConnection> connections;

  // The hop that answered from the probed address (the target itself when it is an address).
  const HopSeries* destination() const;
  std::optional<int> firstRiseTtl() const;
  bool isNative() const { return probeMethod != kFallbackMethod; }

  Json toJson() const;
  // None when the object breaks a rule of the file. Throws `PathRunShapeError` when a list is
  // present but not an array: such a file is read as empty as a whole.
  static std::optional<PathRun> fromJson(const Json& json);
  friend bool operator==(const PathRun&, const PathRun&) = default;
};

struct PathRunShapeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace lanternwick
