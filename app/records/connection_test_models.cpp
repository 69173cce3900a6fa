/*
 * Converts connection test results and their context to and from JSON, and derives the latency
 * figures that grading uses. Reading goes through small typed helpers that separate an absent
 * value from one of the wrong kind; writing thins the sample lists but computes the profiles from
 * the lists as held. The worst loaded latency feeds both the increase and the choice of phase, so
 * the NaN and tie rules of these methods have to agree. Changes to a context or a result are made
 * on copies.
 */
#include "app/records/connection_test_models.h"

#include "app/core/json_fields.h"
#include "app/records/record_format_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lanternwick {
namespace {

// Reads of one member with the rules every stored result follows: a missing key or null is
// "absent", a value of the wrong kind fails the whole record.

using json_fields::present;

// Being noreturn, it lets the readers below go on to use the value right after their kind check.
[[noreturn]] void wrongKind(const char* key, const char* expected) {
  throw RecordFormatError(std::string("\"") + key + "\" is not " + expected);
}

std::optional<double> readDouble(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrongKind(key, "a number");
  return v->get<double>();
}

// Any JSON number, truncated toward zero; values beyond the integer range saturate.
template <typename Int>
std::optional<Int> readInteger(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) wrongKind(key, "a number");
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  // Unsigned numbers have to be tested first, because is_number_integer is true for them too and
  // reading a huge one as int64 would turn it negative. Read as an int, 3000000000 becomes
  // 2147483647.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<Int>(u);
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    // Clamped while still 64 bits wide; narrowing first would wrap an out-of-range value into a
    // plausible wrong one.
    return static_cast<Int>(std::clamp<std::int64_t>(i, lo, hi));
  }
  const double d = std::trunc(v->get<double>());
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(d)) return Int{0};
  if (d <= static_cast<double>(lo)) return lo;
  // For int64 the upper limit rounds up to 2^63 as a double. The test must therefore include
  // equality, since casting 2^63 itself would overflow.
  if (d >= static_cast<double>(hi)) return hi;
  return static_cast<Int>(d);
}

std::optional<std::string> readText(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrongKind(key, "text");
  return v->get<std::string>();
}

// Sample lists are read leniently: anything but a list is an empty list, and only the numeric
// elements of a list are kept.
std::vector<double> readSamples(const Json& object, const char* key) {
  std::vector<double> out;
  const auto it = object.find(key);
  // A null is not an array either, so it also gives an empty list. From [12, "x", 15] the loop
  // keeps 12 and 15.
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (element.is_number()) out.push_back(element.get<double>());
  }
  return out;
}

template <typename T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json samplesJson(const std::vector<double>& samples) {
  Json out = Json::array();
  // Only the JSON gets the shortened list; the result in memory keeps its samples.
  for (double s : thinSamples(samples)) out.push_back(s);
  return out;
}

template <typename T>
void replaceWhenGiven(std::optional<T>& field, const std::optional<T>& given) {
  // An absent reading says nothing about the field, so what an earlier source supplied stays.
  if (given) field = given;
}

// The larger of two values; when they cannot be compared (NaN) the later one wins.
double laterWinsMax(double earlier, double later) {
  // Spelled out because std::max with a NaN depends on the argument order. Here (NaN, 40) gives 40
  // and (40, NaN) gives NaN, so a NaN survives only when it comes last.
  if (std::isnan(earlier) || std::isnan(later)) return later;
  return std::max(earlier, later);
}

}  // namespace

ConnectionContext ConnectionContext::withNetwork(std::optional<std::string> fingerprint,
                                                 std::optional<std::string> type) const {
  ConnectionContext out = *this;
  // Both fields are overwritten even when nothing is given, unlike in withLink, so the fingerprint
  // of a previous network cannot linger.
  out.networkFingerprint = std::move(fingerprint);
  out.interfaceType = std::move(type);
  return out;
}

ConnectionContext ConnectionContext::withLink(const LinkFields& link) const {
  ConnectionContext out = *this;
  replaceWhenGiven(out.interfaceType, link.interfaceType);
  replaceWhenGiven(out.wifiBand, link.wifiBand);
  replaceWhenGiven(out.wifiChannelWidthMhz, link.wifiChannelWidthMhz);
  replaceWhenGiven(out.wifiNoiseDbm, link.wifiNoiseDbm);
  replaceWhenGiven(out.wifiPhyMode, link.wifiPhyMode);
  replaceWhenGiven(out.wifiSignalDbm, link.wifiSignalDbm);
  replaceWhenGiven(out.wifiTxRateMbps, link.wifiTxRateMbps);
  return out;
}

Json ConnectionContext::toJson() const {
  // Absent values are written as null here, whereas ConnectionTestResult::toJson leaves out its
  // absent optional members. A new field has to be added both here and in fromJson, or it is lost
  // on a round trip.
  Json out = Json::object();
  out["city"] = orNull(city);
  out["region"] = orNull(region);
  out["country"] = orNull(country);
  out["isp"] = orNull(isp);
  out["asn"] = orNull(asn);
  out["colo"] = orNull(colo);
  out["networkFingerprint"] = orNull(networkFingerprint);
  out["interfaceType"] = orNull(interfaceType);
  out["wifiTxRateMbps"] = orNull(wifiTxRateMbps);
  out["wifiSignalDbm"] = orNull(wifiSignalDbm);
  out["wifiBand"] = orNull(wifiBand);
  out["wifiNoiseDbm"] = orNull(wifiNoiseDbm);
  out["wifiPhyMode"] = orNull(wifiPhyMode);
  out["wifiChannelWidthMhz"] = orNull(wifiChannelWidthMhz);
  return out;
}

ConnectionContext ConnectionContext::fromJson(const Json& value) {
  if (value.is_null()) return {};
  if (!value.is_object()) throw RecordFormatError("\"context\" is not an object");
  ConnectionContext out;
  out.city = readText(value, "city");
  out.region = readText(value, "region");
  out.country = readText(value, "country");
  out.isp = readText(value, "isp");
  out.asn = readInteger<std::int64_t>(value, "asn");
  out.colo = readText(value, "colo");
  out.networkFingerprint = readText(value, "networkFingerprint");
  out.interfaceType = readText(value, "interfaceType");
  out.wifiTxRateMbps = readInteger<int>(value, "wifiTxRateMbps");
  out.wifiSignalDbm = readInteger<int>(value, "wifiSignalDbm");
  out.wifiBand = readText(value, "wifiBand");
  out.wifiNoiseDbm = readInteger<int>(value, "wifiNoiseDbm");
  out.wifiPhyMode = readText(value, "wifiPhyMode");
  out.wifiChannelWidthMhz = readInteger<int>(value, "wifiChannelWidthMhz");
  return out;
}

std::string_view resultPlatformName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

ConnectionTestResult ConnectionTestResult::withLocalization(
    std::optional<LatencyLocalizationResult> value) const {
  ConnectionTestResult out = *this;
  out.localization = std::move(value);
  return out;
}

double ConnectionTestResult::worstLoadedLatencyMs() const {
  // The order down, up, combined matters when a value is NaN: a later number replaces an earlier
  // NaN, but a NaN in the last phase becomes the result. worstLoadedPhase relies on the same
  // order.
  double worst = laterWinsMax(loadedLatencyDownMs, loadedLatencyUpMs);
  if (loadedLatencyCombinedMs) worst = laterWinsMax(worst, *loadedLatencyCombinedMs);
  return worst;
}

double ConnectionTestResult::latencyIncreaseMs() const {
  // A baseline of 0 means there is none, which is also what fromJson sets for a missing key; a NaN
  // baseline fails the test too. With no baseline, an idle mean of 20 and loaded values of 80 and
  // 50, the increase is 60.
  const double reference = idleBaselineMs > 0 ? idleBaselineMs : idleLatencyMs;
  const double increase = worstLoadedLatencyMs() - reference;
  // A NaN increase is not below 0 and passes through unchanged; it then grades F and scores 0.
  return increase < 0 ? 0 : increase;
}

LoadedPhase ConnectionTestResult::worstLoadedPhase() const {
  const double worst = worstLoadedLatencyMs();
  // "Not below" rather than "at least", so equal values go to the later phase.
  if (loadedLatencyCombinedMs && !(*loadedLatencyCombinedMs < worst)) return LoadedPhase::both;
  // The negated form also holds when the worst value is NaN, so the phase that brought in the NaN
  // is named. With 80 ms both down and up and no combined value, the answer is up.
  if (!(loadedLatencyUpMs < worst)) return LoadedPhase::up;
  return LoadedPhase::down;
}

double ConnectionTestResult::loadedLatencyP95Ms() const {
  // The samples are pooled before the percentile is taken, so a phase with more samples weighs
  // more than it would in an average of three percentiles. For a result read from a file the pool
  // holds the stored, thinned samples.
  std::vector<double> all;
  all.reserve(loadedDownSamplesMs.size() + loadedUpSamplesMs.size() +
              loadedCombinedSamplesMs.size());
  all.insert(all.end(), loadedDownSamplesMs.begin(), loadedDownSamplesMs.end());
  all.insert(all.end(), loadedUpSamplesMs.begin(), loadedUpSamplesMs.end());
  all.insert(all.end(), loadedCombinedSamplesMs.begin(), loadedCombinedSamplesMs.end());
  return LatencyProfile::percentile(std::move(all), 0.95);
}

Json ConnectionTestResult::toJson() const {
  Json out = Json::object();
  out["timestamp"] = formatIso8601(timestamp);
  // Optional members are left out when absent, and fromJson reads a missing key back as absent.
  // byteLimited follows suit: it is written only when true and reads as false otherwise.
  if (measurementMethod) out["measurementMethod"] = *measurementMethod;
  if (bytesTransferred) out["bytesTransferred"] = *bytesTransferred;
  if (byteLimited) out["byteLimited"] = true;
  out["platform"] = platform;
  out["downloadMbps"] = downloadMbps;
  out["uploadMbps"] = uploadMbps;
  if (downloadPeakMbps) out["downloadPeakMbps"] = *downloadPeakMbps;
  if (uploadPeakMbps) out["uploadPeakMbps"] = *uploadPeakMbps;
  out["idleLatencyMs"] = idleLatencyMs;
  out["loadedLatencyDownMs"] = loadedLatencyDownMs;
  out["loadedLatencyUpMs"] = loadedLatencyUpMs;
  if (loadedLatencyCombinedMs) out["loadedLatencyCombinedMs"] = *loadedLatencyCombinedMs;
  out["loadedCombinedSamplesMs"] = samplesJson(loadedCombinedSamplesMs);
  out["jitterMs"] = jitterMs;
  out["packetLossPercent"] = packetLossPercent;
  out["latencySamples"] = latencySamples;
  out["idleBaselineMs"] = idleBaselineMs;
  out["idleSamplesMs"] = samplesJson(idleSamplesMs);
  out["loadedDownSamplesMs"] = samplesJson(loadedDownSamplesMs);
  out["loadedUpSamplesMs"] = samplesJson(loadedUpSamplesMs);
  // The profiles describe the full lists, before thinning.
  out["idleProfile"] = idleProfile().toJson();
  // fromJson does not read the profiles. They are computed again from the sample lists, so after a
  // reload they describe the thinned samples and may differ from the ones stored here.
  out["downloadProfile"] = downloadProfile().toJson();
  out["uploadProfile"] = uploadProfile().toJson();
  out["context"] = context.toJson();
  if (localization) out["localization"] = localization->toJson();
  return out;
}

ConnectionTestResult ConnectionTestResult::fromJson(const Json& value) {
  if (!value.is_object()) throw RecordFormatError("a result is not an object");
  // The time stamp is the one member a result cannot do without, so it is checked before anything
  // else is read; the other keys may be missing.
  const auto it = value.find("timestamp");
  if (it == value.end() || !it->is_string()) {
    throw RecordFormatError("\"timestamp\" is missing or not text");
  }
  const auto timestamp = parseIso8601(it->get<std::string>());
  if (!timestamp) throw RecordFormatError("\"timestamp\" is not a date-time");

  ConnectionTestResult out;
  out.timestamp = *timestamp;
  out.measurementMethod = readText(value, "measurementMethod");
  out.bytesTransferred = readInteger<std::int64_t>(value, "bytesTransferred");
  const auto byteLimited = value.find("byteLimited");
  // Unlike the typed readers, this accepts a value of the wrong kind and takes it as false, so a
  // text "true" does not count.
  out.byteLimited =
      byteLimited != value.end() && byteLimited->is_boolean() && byteLimited->get<bool>();
  out.platform = readText(value, "platform").value_or("unknown");
  out.downloadMbps = readDouble(value, "downloadMbps").value_or(0);
  out.uploadMbps = readDouble(value, "uploadMbps").value_or(0);
  out.downloadPeakMbps = readDouble(value, "downloadPeakMbps");
  out.uploadPeakMbps = readDouble(value, "uploadPeakMbps");
  out.idleLatencyMs = readDouble(value, "idleLatencyMs").value_or(0);
  out.loadedLatencyDownMs = readDouble(value, "loadedLatencyDownMs").value_or(0);
  out.loadedLatencyUpMs = readDouble(value, "loadedLatencyUpMs").value_or(0);
  out.loadedLatencyCombinedMs = readDouble(value, "loadedLatencyCombinedMs");
  out.loadedCombinedSamplesMs = readSamples(value, "loadedCombinedSamplesMs");
  out.jitterMs = readDouble(value, "jitterMs").value_or(0);
  out.packetLossPercent = readDouble(value, "packetLossPercent").value_or(0);
  const auto context = value.find("context");
  out.context =
      context == value.end() ? ConnectionContext{} : ConnectionContext::fromJson(*context);
  out.latencySamples = readInteger<std::int64_t>(value, "latencySamples").value_or(0);
  out.idleBaselineMs = readDouble(value, "idleBaselineMs").value_or(0);
  out.idleSamplesMs = readSamples(value, "idleSamplesMs");
  out.loadedDownSamplesMs = readSamples(value, "loadedDownSamplesMs");
  out.loadedUpSamplesMs = readSamples(value, "loadedUpSamplesMs");
  const auto localization = value.find("localization");
  if (localization != value.end()) {
    // A null gives nullopt here, and so does an object without a usable time stamp: the result is
    // kept without a localization. A malformed member still throws and fails the whole result.
    out.localization = LatencyLocalizationResult::fromJson(*localization);
  }
  return out;
}

}  // namespace lanternwick
