#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

// The development backend's answers to the program's reading requests (the AI doctor, trends,
// crash sessions, storage findings, setting recommendations, the update manifest). Each is a fixed
// rule over the request's own figures, says in its prose that it comes from the development
// backend, and gives the same answer to the same request.
namespace lanternwick::dev_readings {

struct Answer {
  int status = 200;
  nlohmann::json body = nlohmann::json::object();
  std::optional<std::string> text;  // a plain-text body instead of JSON
};

// Where installers would be when no downloads origin is given: ".invalid" never resolves.
inline constexpr const char* kPlaceholderDownloadsOrigin = "https://downloads.lanternwick.invalid";

// The update the manifest announces; the defaults announce nothing newer than any real build.
struct UpdateOffer {
  std::string version = "0.0.0";
  std::string buildNumber = "0";
  std::string minimumSupportedVersion = "0.0.0";
  bool critical = false;
  // Where the installer would be; empty: kPlaceholderDownloadsOrigin.
  std::string downloadsOrigin;
};

// POST "/api/diagnostic-copilot": {"report", "question"?, "hostSettings"?} -> the analysis object.
Answer copilotAnalysis(const nlohmann::json& request);
// POST "/api/diagnostic-chat": {"messages", "images"?, "pastedEvidence"?, "report"} -> plain text.
Answer chatAnswer(const nlohmann::json& request);
// POST "/api/ai/feedback": {"outcome", "problemKey", "fix", "source"} -> {"ok": true}.
Answer aiFeedback(const nlohmann::json& request);
// POST "/api/trend-analysis": {"points", "windowDays"} -> {"direction", "summary", ...}.
Answer trendReading(const nlohmann::json& request);
// POST "/api/crash-analysis": the session's figures and evidence -> {"rootCause", "category", ...}.
Answer crashReading(const nlohmann::json& request);
// POST "/api/storage-explanation": {"finding": descriptor, "allowGenerate"} -> the explanation;
// `askedBefore` answers "fromCache", `now` dates its expiry.
Answer storageExplanation(const nlohmann::json& request, bool askedBefore,
                          std::chrono::system_clock::time_point now);
// The key the program files a storage explanation under, or none for a malformed descriptor.
std::optional<std::string> storageKey(const nlohmann::json& request);
// GET "/api/os-settings": the profiles and the recommended state of every catalogue setting.
nlohmann::json osSettings();
// GET "/api/desktop/update-manifest".
nlohmann::json updateManifest(const UpdateOffer& offer);

}  // namespace lanternwick::dev_readings
