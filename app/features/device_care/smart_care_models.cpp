/*
 * Converts a health scan to and from its stored JSON form. Reading goes through small helpers that
 * share one policy: a missing or null member takes a default, a member of the wrong type throws
 * SmartCareRecordError, and an unknown enum name falls back. The timestamp is the exception, as it
 * has no default. Writing and reading use the same name tables, so the two directions agree.
 */
#include "app/features/device_care/smart_care_models.h"

#include "app/records/record_format_error.h"

#include <array>
#include <cmath>
#include <limits>

namespace lanternwick {

namespace {

// Each position in these three tables is the numeric value of its enumerator, and code casts in
// both directions. Reordering an enum without its table would change the meaning of stored
// records.
constexpr std::array<std::string_view, 3> kCareCheckStatusNames = {"completed", "unavailable",
                                                                   "failed"};
constexpr std::array<std::string_view, 3> kCareSeverityNames = {"info", "advisory", "critical"};
constexpr std::array<std::string_view, 4> kCareVerificationNames = {"notRun", "pending", "verified",
                                                                    "inconclusive"};

[[noreturn]] void careWrongType(std::string_view key, std::string_view expected) {
  throw SmartCareRecordError("health scan record: \"" + std::string(key) + "\" is not " +
                             std::string(expected));
}

// Treats an explicit null like an absent member. The pointer refers into the given object and is
// valid only as long as that object is.
const Json* careMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string careText(const Json& object, std::string_view key, std::string fallback) {
  const Json* v = careMember(object, key);
  if (!v) return fallback;
  if (!v->is_string()) careWrongType(key, "text");
  return v->get<std::string>();
}

// Fractions are cut toward zero, so 87.9 gives 87 and -3.7 gives -3. Unsigned values take the path
// through double too, so that one too large for the signed type is clamped and does not wrap.
std::optional<std::int64_t> careOptionalInt(const Json& object, std::string_view key) {
  const Json* v = careMember(object, key);
  if (!v) return std::nullopt;
  if (!v->is_number()) careWrongType(key, "a number");
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  const double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return 0;
  // The limit lies just below 2^63 (about 9.223e18), so the cast further down stays in range;
  // anything from 9.2e18 up becomes the maximum.
  if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

template <typename E, std::size_t N>
E careEnum(const Json& object, std::string_view key, const std::array<std::string_view, N>& names,
           E fallback) {
  const Json* v = careMember(object, key);
  if (!v) return fallback;
  if (!v->is_string()) careWrongType(key, "text");
  const auto& text = v->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  // A name outside the table does not reject the record: a check with status "skipped" loads as
  // failed, the fallback its caller passes.
  return fallback;
}

const Json* careList(const Json& object, std::string_view key) {
  const Json* v = careMember(object, key);
  if (v && !v->is_array()) careWrongType(key, "a list");
  return v;
}

void careRequireObject(const Json& element, std::string_view key) {
  if (!element.is_object()) careWrongType(key, "a list of objects");
}

DateTime careRequiredTime(const Json& object) {
  const Json* v = careMember(object, "timestamp");
  if (!v || !v->is_string()) careWrongType("timestamp", "a date-time");
  // Text that does not parse is reported with the same error as a missing timestamp.
  const auto parsed = parseIso8601(v->get<std::string>());
  if (!parsed) careWrongType("timestamp", "a date-time");
  return parsed->toLocal();
}

}  // namespace

// Throws std::out_of_range for a value outside the table, which only a cast from an unchecked
// number could produce.
std::string_view smartCareCheckStatusName(SmartCareCheckStatus status) {
  return kCareCheckStatusNames.at(static_cast<std::size_t>(status));
}
std::string_view smartCareFindingSeverityName(SmartCareFindingSeverity severity) {
  return kCareSeverityNames.at(static_cast<std::size_t>(severity));
}

bool SmartCareScanResult::hasFailedChecks() const {
  for (const auto& c : checks) {
    if (c.status == SmartCareCheckStatus::failed) return true;
  }
  return false;
}

bool SmartCareScanResult::hasUnavailableChecks() const {
  for (const auto& c : checks) {
    if (c.status == SmartCareCheckStatus::unavailable) return true;
  }
  return false;
}

Json SmartCareScanResult::toJson() const {
  Json j = Json::object();
  j["timestamp"] = formatIso8601(timestamp.toLocal());
  // An absent part is written as null, which fromJson reads back as absent.
  j["connectionTest"] = connectionTest ? connectionTest->toJson() : Json(nullptr);
  j["diagnostics"] = diagnostics ? diagnostics->toJson() : Json(nullptr);
  Json checkList = Json::array();
  for (const auto& c : checks) {
    Json o = Json::object();
    o["id"] = c.id;
    o["label"] = c.label;
    o["status"] = smartCareCheckStatusName(c.status);
    o["message"] = c.message;
    checkList.push_back(std::move(o));
  }
  j["checks"] = std::move(checkList);
  Json findingList = Json::array();
  for (const auto& f : findings) {
    Json o = Json::object();
    o["id"] = f.id;
    o["title"] = f.title;
    o["summary"] = f.summary;
    o["recommendation"] = f.recommendation;
    o["severity"] = smartCareFindingSeverityName(f.severity);
    o["confidence"] = f.confidence;
    o["evidence"] = f.evidence;
    findingList.push_back(std::move(o));
  }
  j["findings"] = std::move(findingList);
  j["overallConfidence"] = overallConfidence;
  j["recommendation"] = recommendation;
  j["verificationStatus"] = kCareVerificationNames.at(static_cast<std::size_t>(verificationStatus));
  j["verificationMessage"] = verificationMessage;
  return j;
}

SmartCareScanResult SmartCareScanResult::fromJson(const Json& json) {
  if (!json.is_object()) careWrongType("lastSmartCareScan", "an object");
  SmartCareScanResult r;
  r.timestamp = careRequiredTime(json);
  // Anything but an object counts as no connection test, so null and even a stray number leave the
  // field empty and do not throw.
  if (const auto it = json.find("connectionTest"); it != json.end() && it->is_object()) {
    try {
      r.connectionTest = ConnectionTestResult::fromJson(*it);
    } catch (const RecordFormatError& error) {
      // Translated so that a malformed connection test reaches the caller as the same exception
      // type as the scan's own errors.
      throw SmartCareRecordError(error.what());
    }
  }
  if (const auto it = json.find("diagnostics"); it != json.end() && it->is_object()) {
    r.diagnostics = NetworkDiagnostics::fromJson(*it);
  }
  if (const Json* list = careList(json, "checks")) {
    for (const Json& e : *list) {
      careRequireObject(e, "checks");
      // Without a status the check reads as failed, so incomplete data never counts as a completed
      // check.
      r.checks.push_back(
          {careText(e, "id", "unknown"), careText(e, "label", "Unknown check"),
           careEnum(e, "status", kCareCheckStatusNames, SmartCareCheckStatus::failed),
           careText(e, "message", "")});
    }
  }
  if (const Json* list = careList(json, "findings")) {
    for (const Json& e : *list) {
      careRequireObject(e, "findings");
      SmartCareFinding f;
      f.id = careText(e, "id", "unknown");
      f.title = careText(e, "title", "Finding");
      f.summary = careText(e, "summary", "");
      f.recommendation = careText(e, "recommendation", "");
      f.severity = careEnum(e, "severity", kCareSeverityNames, SmartCareFindingSeverity::info);
      f.confidence = static_cast<int>(careOptionalInt(e, "confidence").value_or(0));
      if (const Json* evidence = careList(e, "evidence")) {
        for (const Json& item : *evidence) {
          // Items that are not text are dropped one by one, unlike elements of "checks" and
          // "findings", where a non-object rejects the whole scan.
          if (item.is_string()) f.evidence.push_back(item.get<std::string>());
        }
      }
      r.findings.push_back(std::move(f));
    }
  }
  r.overallConfidence = static_cast<int>(careOptionalInt(json, "overallConfidence").value_or(0));
  r.recommendation = careText(json, "recommendation", "");
  r.verificationStatus = careEnum(json, "verificationStatus", kCareVerificationNames,
                                  SmartCareVerificationStatus::notRun);
  r.verificationMessage = careText(json, "verificationMessage", "");
  return r;
}

}  // namespace lanternwick
