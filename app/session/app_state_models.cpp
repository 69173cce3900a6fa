/*
 * Turns the saved app state into JSON and back, with the operation events and benchmarks nested in
 * it, and maps enum values to the names the JSON carries. PersistedAppState::fromJson fills a
 * fresh state; a problem ends in a default, in one dropped record named in droppedRecords, or in
 * AppStateFormatError for the whole state. Writing gives the settings table a callback, so that
 * the other records land at fixed places among the settings. Both directions repeat the key names
 * as literals, so a key changed in one must be changed in the other.
 */
#include "app/session/app_state_models.h"

#include "app/core/json_fields.h"
#include "app/records/record_format_error.h"

#include <array>
#include <cmath>

namespace lanternwick {
namespace {

// The position of a name is its ProfileType value, because profileTypeFromName casts the index:
// "streaming" at index 1 becomes static_cast<ProfileType>(1). Reordering this list without the
// enum would give stored profiles another meaning.
constexpr std::array<std::string_view, 4> kProfileNames{"gaming", "streaming", "defaults",
                                                        "custom"};
// A review name that is not listed here is still written by toJson but comes back empty on the
// next read, so a new kind of review has to be added to this list.
constexpr std::array<std::string_view, 4> kPendingReviews{"optimize", "benchmark", "restore",
                                                          "ai_fix"};

using json_fields::present;

// A list member that may be missing or null but must otherwise be a list.
const Json* listMember(const Json& object, const char* key) {
  // A null pointer means there is nothing to read, so callers test it before they loop. A text or
  // a number under the key fails the whole state instead.
  const Json* v = present(object, key);
  if (v && !v->is_array()) {
    throw AppStateFormatError(std::string("\"") + key + "\" is not a list");
  }
  return v;
}

// The elements of a list of records: each must be an object.
template <typename Read>
void readObjects(const Json& object, const char* key, Read read) {
  const Json* list = listMember(object, key);
  if (!list) return;
  for (const Json& element : *list) {
    // One entry of the wrong kind, such as the 3 in [{}, 3], rejects the whole state, unlike
    // "sessionHistory", where a SessionRecordError costs only the report that raised it.
    if (!element.is_object()) {
      throw AppStateFormatError(std::string("an entry of \"") + key + "\" is not an object");
    }
    read(element);
  }
}

std::optional<std::string> textOrNull(const Json& object, const char* key) {
  const Json* v = present(object, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw AppStateFormatError(std::string("\"") + key + "\" is not text");
  return v->get<std::string>();
}

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::string_view operationTypeName(OperationType type) {
  // Whatever is not optimize is written as "restore", so a third enumerator would need its own
  // case here and in OperationEvent::fromJson.
  return type == OperationType::optimize ? "optimize" : "restore";
}
std::string_view operationResultName(OperationResult result) {
  return result == OperationResult::success ? "success" : "failure";
}
std::optional<ProfileType> profileTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kProfileNames.size(); ++i) {
    if (kProfileNames[i] == name) return static_cast<ProfileType>(i);
  }
  return std::nullopt;
}
std::string profileTypeText(ProfileType type) {
  return "ProfileType." + std::string(profileTypeName(type));
}
std::string operationTypeText(OperationType type) {
  return "OperationType." + std::string(operationTypeName(type));
}
std::string operationResultText(OperationResult result) {
  return "OperationResult." + std::string(operationResultName(result));
}

bool isAllowedSpeedTestMaxConnections(std::int64_t value) {
  // The values are a list of choices, not a range: 20 lies between 16 and 24 and is still refused.
  return value == 4 || value == 8 || value == 12 || value == 16 || value == 24 || value == 32;
}
bool isAllowedSpeedTestDurationSeconds(std::int64_t value) {
  return value == 5 || value == 8 || value == 10 || value == 15 || value == 20 || value == 30;
}

Json OperationEvent::toJson() const {
  Json json = Json::object();
  json["type"] = operationTypeName(type);
  json["result"] = operationResultName(result);
  json["startedAt"] = formatIso8601(startedAt);
  json["durationMs"] = durationMs;
  json["errorCode"] = optionalText(errorCode);
  json["errorMessage"] = optionalText(errorMessage);
  json["details"] = optionalText(details);
  return json;
}

OperationEvent OperationEvent::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw RecordFormatError("an operation event is not an object");
  OperationEvent event;
  const auto type = json_fields::optString(value, "type");
  // An empty optional compares unequal to every text, so a missing "type" takes the same branch as
  // an unknown one and becomes optimize. A missing "result" becomes failure in the same way.
  event.type = type == "restore" ? OperationType::restore : OperationType::optimize;
  const auto result = json_fields::optString(value, "result");
  event.result = result == "success" ? OperationResult::success : OperationResult::failure;
  event.startedAt = readStateTime(value, "startedAt", now);
  const double duration = std::trunc(readStateNumber(value, "durationMs"));
  // Casting a double outside the int64 range is undefined behaviour, so the value is first tested
  // against 9.0e18, just under the limit of about 9.22e18. 1250.9 gives 1250 and -3.7 gives -3,
  // while 1e19, an infinity or NaN gives 0.
  event.durationMs = std::isfinite(duration) && std::fabs(duration) < 9.0e18
                         ? static_cast<std::int64_t>(duration)
                         : 0;
  event.errorCode = readStateText(value, "errorCode");
  event.errorMessage = readStateText(value, "errorMessage");
  event.details = readStateText(value, "details");
  return event;
}

Json BenchmarkResult::toJson() const {
  Json json = Json::object();
  json["timestamp"] = formatIso8601(timestamp);
  json["profile"] = profileTypeName(profile);
  // Both measurements go into this same object, not into nested ones. The prefixes keep them apart
  // and must match those in fromJson.
  baseline.writeFlat(json, "baseline");
  post.writeFlat(json, "post");
  return json;
}

BenchmarkResult BenchmarkResult::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw RecordFormatError("a benchmark is not an object");
  BenchmarkResult benchmark;
  benchmark.timestamp = readStateTime(value, "timestamp", now);
  const auto profile = json_fields::optString(value, "profile");
  // value_or covers an unknown name and the outer condition a missing one; both end as gaming.
  benchmark.profile =
      profile ? profileTypeFromName(*profile).value_or(ProfileType::gaming) : ProfileType::gaming;
  benchmark.baseline = QuickStats::readFlat(value, "baseline");
  benchmark.post = QuickStats::readFlat(value, "post");
  return benchmark;
}

Json PersistedAppState::toJson() const {
  Json json = Json::object();
  json["firstUseWarningAccepted"] = firstUseWarningAccepted;
  // The file's own records sit between the settings, each after the key it has always followed.
  const auto recordsAfter = [&](std::string_view setting) {
    // The branches match exact setting names. If "showOnlyChanges" were renamed in the settings
    // table alone, the ids, the profile, the timeline and the sessions would go unwritten without
    // an error.
    if (setting == "showOnlyChanges") {
      json["customSettingIds"] = customSettingIds;
      json["gamingModeEnabled"] = gamingModeEnabled;
      json["selectedProfile"] = profileTypeName(selectedProfile);
      // Legacy samples are only ever read: once moved into the history file they are gone.
      json["speedHistory"] = Json::array();
      Json timeline = Json::array();
      for (const auto& event : operationTimeline) timeline.push_back(event.toJson());
      json["operationTimeline"] = std::move(timeline);
      // Left out when there is no benchmark, not written as null; fromJson accepts either form,
      // since present() passes over both.
      if (lastBenchmark) json["lastBenchmark"] = lastBenchmark->toJson();
      Json sessions = Json::array();
      for (const auto& session : sessionHistory) sessions.push_back(session.toJson());
      json["sessionHistory"] = std::move(sessions);
    } else if (setting == "autoOptimizeOnGameDetect") {
      // Marks the automatic switches in this object as acceptable to fromJson, which does not
      // honour them under another version number.
      json["automaticChangesVersion"] = kAutomaticChangesVersion;
    } else if (setting == "closeToTrayDecided") {
      if (cpuPowerSnapshot) json["cpuPowerSnapshot"] = *cpuPowerSnapshot;
    } else if (setting == "speedTestAdaptive") {
      if (lastSmartCareScan) json["lastSmartCareScan"] = lastSmartCareScan->toJson();
      if (reportBrandName) json["reportBrandName"] = *reportBrandName;
      if (reportBrandLogoUrl) json["reportBrandLogoUrl"] = *reportBrandLogoUrl;
      if (lastStorageInsight) json["lastStorageInsight"] = lastStorageInsight->toJson();
    }
  };
  writeSettings(json, *this, SettingsFile::state, recordsAfter);
  json["livePingTarget"] = livePingTarget;
  json["pendingOptimizationReview"] = optionalText(pendingOptimizationReview);
  return json;
}

PersistedAppState PersistedAppState::fromJson(const Json& value, DateTime now) {
  if (!value.is_object()) throw AppStateFormatError("the app state is not a JSON object");
  PersistedAppState state;
  // Nested readers report trouble as RecordFormatError, and the handler at the end turns it into
  // AppStateFormatError, so callers have one type to catch for a malformed state. The state is a
  // local, so a failure part way through hands out nothing half filled.
  try {
    state.firstUseWarningAccepted = json_fields::getBool(value, "firstUseWarningAccepted", false);
    if (const Json* ids = listMember(value, "customSettingIds")) {
      for (const Json& id : *ids) {
        // Entries that are not text are skipped, not rejected: ["a", 3, "b"] gives "a" and "b".
        if (id.is_string()) state.customSettingIds.push_back(id.get<std::string>());
      }
    }
    state.gamingModeEnabled = json_fields::getBool(value, "gamingModeEnabled", true);
    if (const auto profile = textOrNull(value, "selectedProfile")) {
      // A text that names no profile becomes gaming, but a number under this key has already made
      // textOrNull throw.
      state.selectedProfile = profileTypeFromName(*profile).value_or(ProfileType::gaming);
    }
    readObjects(value, "speedHistory", [&](const Json& element) {
      state.speedHistory.push_back(QuickStatsSample::fromJson(element, now));
    });
    readObjects(value, "operationTimeline", [&](const Json& element) {
      state.operationTimeline.push_back(OperationEvent::fromJson(element, now));
    });
    if (const Json* benchmark = present(value, "lastBenchmark")) {
      if (!benchmark->is_object()) throw AppStateFormatError("\"lastBenchmark\" is not an object");
      state.lastBenchmark = BenchmarkResult::fromJson(*benchmark, now);
    }
    if (const Json* sessions = listMember(value, "sessionHistory")) {
      for (const Json& element : *sessions) {
        try {
          state.sessionHistory.push_back(GamingSessionReport::fromJson(element, now));
        } catch (const SessionRecordError&) {
          // The key is added once per unreadable report, so three bad reports leave three equal
          // entries. The readable ones keep their order.
          state.droppedRecords.push_back("sessionHistory");
        }
      }
    }

    // The automatic switches count only when written by a version that asked the user for them.
    const bool automaticOk =
        json_fields::optInt(value, "automaticChangesVersion") == kAutomaticChangesVersion;
    // automaticOk needs an exact match: with the current version 1, a missing number, 0 and 2 all
    // give false.
    readSettings(value, state, SettingsFile::state, automaticOk);
    if (const Json* snapshot = json_fields::optObject(value, "cpuPowerSnapshot")) {
      state.cpuPowerSnapshot = *snapshot;
    }
    // A stored record that cannot be read drops that record alone; the rest of the state holds.
    if (const Json* scan = json_fields::optObject(value, "lastSmartCareScan")) {
      try {
        state.lastSmartCareScan = SmartCareScanResult::fromJson(*scan);
      } catch (const SmartCareRecordError&) {
        state.droppedRecords.push_back("lastSmartCareScan");
      }
    }
    state.reportBrandName = textOrNull(value, "reportBrandName");
    state.reportBrandLogoUrl = textOrNull(value, "reportBrandLogoUrl");
    if (const Json* insight = json_fields::optObject(value, "lastStorageInsight")) {
      try {
        state.lastStorageInsight = StorageInsight::fromJson(*insight);
      } catch (const StorageRecordError&) {
        state.droppedRecords.push_back("lastStorageInsight");
      }
    }
    // Only these two targets survive a read. toJson writes livePingTarget as it stands, so another
    // value set in memory would come back as the default.
    state.livePingTarget =
        json_fields::optString(value, "livePingTarget") == "1.1.1.1" ? "1.1.1.1" : "8.8.8.8";
    if (const auto review = json_fields::optString(value, "pendingOptimizationReview")) {
      for (const auto allowed : kPendingReviews) {
        if (*review == allowed) state.pendingOptimizationReview = *review;
      }
    }
  } catch (const RecordFormatError& error) {
    throw AppStateFormatError(error.what());
  }
  return state;
}

}  // namespace lanternwick
