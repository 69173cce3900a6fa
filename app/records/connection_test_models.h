#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/latency_localization_result.h"
#include "app/records/latency_profile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// Where and over which link a test ran. Every field is optional; the JSON form always carries all
// fourteen keys, null for an absent value. The speed-test worker's "/__geo" reply is read with
// the same reader.
struct ConnectionContext {
  std::optional<std::string> city;
  std::optional<std::string> region;
  std::optional<std::string> country;
  std::optional<std::string> isp;
  std::optional<std::int64_t> asn;
  std::optional<std::string> colo;
  std::optional<std::string> networkFingerprint;
  std::optional<std::string> interfaceType;
  std::optional<int> wifiTxRateMbps;
  std::optional<int> wifiSignalDbm;
  std::optional<std::string> wifiBand;
  std::optional<int> wifiNoiseDbm;
  std::optional<std::string> wifiPhyMode;
  std::optional<int> wifiChannelWidthMhz;

  // What a link reading contributes; a present value replaces the context's, an absent one keeps
  // it.
  struct LinkFields {
    std::optional<std::string> interfaceType{};
    std::optional<std::string> wifiBand{};
    std::optional<int> wifiChannelWidthMhz{};
    std::optional<int> wifiNoiseDbm{};
    std::optional<std::string> wifiPhyMode{};
    std::optional<int> wifiSignalDbm{};
    std::optional<int> wifiTxRateMbps{};
  };

  // Copy with the network identity set; a value not given becomes absent, so calling it with
  // neither clears both.
  ConnectionContext withNetwork(std::optional<std::string> fingerprint = std::nullopt,
                                std::optional<std::string> interfaceType = std::nullopt) const;
  ConnectionContext withLink(const LinkFields& link) const;

  Json toJson() const;
  // A null value reads as the empty context. Throws RecordFormatError when the value is not an
  // object or a member has the wrong kind.
  static ConnectionContext fromJson(const Json& value);

  friend bool operator==(const ConnectionContext&, const ConnectionContext&) = default;
};

// Which load phase produced the worst loaded latency.
enum class LoadedPhase { down, up, both };

// "windows", "linux" or "macos": the platform this program was built for, written into every
// new result.
std::string_view resultPlatformName();

// One finished connection test. Immutable once built: a change (adding the localization) makes a
// copy. Sample lists of a new result are complete; read back from a file they are the thinned
// lists that were stored.
struct ConnectionTestResult {
  DateTime timestamp;
  std::optional<std::string> measurementMethod;
  std::optional<std::int64_t> bytesTransferred;
  bool byteLimited = false;
  std::string platform = "unknown";
  double downloadMbps = 0;
  double uploadMbps = 0;
  std::optional<double> downloadPeakMbps;
  std::optional<double> uploadPeakMbps;
  double idleLatencyMs = 0;
  double loadedLatencyDownMs = 0;
  double loadedLatencyUpMs = 0;
  std::optional<double> loadedLatencyCombinedMs;
  std::vector<double> loadedCombinedSamplesMs;
  double jitterMs = 0;
  double packetLossPercent = 0;
  ConnectionContext context;
  std::int64_t latencySamples = 0;
  double idleBaselineMs = 0;
  std::vector<double> idleSamplesMs;
  std::vector<double> loadedDownSamplesMs;
  std::vector<double> loadedUpSamplesMs;
  std::optional<LatencyLocalizationResult> localization;

  ConnectionTestResult withLocalization(std::optional<LatencyLocalizationResult> value) const;

  // Rise of the worst loaded latency over the baseline (the idle mean when there is no
  // baseline); never below 0.
  double latencyIncreaseMs() const;
  double worstLoadedLatencyMs() const;
  LoadedPhase worstLoadedPhase() const;
  double loadedLatencyP95Ms() const;
  LatencyProfile idleProfile() const { return LatencyProfile::fromSamples(idleSamplesMs); }
  LatencyProfile downloadProfile() const {
    return LatencyProfile::fromSamples(loadedDownSamplesMs);
  }
  LatencyProfile uploadProfile() const { return LatencyProfile::fromSamples(loadedUpSamplesMs); }
  BufferbloatGrade bufferbloatGrade() const { return gradeBufferbloat(latencyIncreaseMs()); }
  double bufferbloatScore() const { return scoreBufferbloat(latencyIncreaseMs()); }

  // The one JSON form of a result, shared by the history file, the upload and the reports.
  Json toJson() const;
  // Throws RecordFormatError when "timestamp" is missing or not a date-time, or a value has the
  // wrong kind; missing keys read as their defaults.
  static ConnectionTestResult fromJson(const Json& value);

  friend bool operator==(const ConnectionTestResult&, const ConnectionTestResult&) = default;
};

}  // namespace lanternwick
