/*
 * Answers each request body, already parsed as JSON, by applying fixed thresholds and lookup
 * tables to the figures in it. A reading that takes a request checks its shape first and returns a
 * 400 refusal before any work is done, then fills an answer. The copilot and chat readings share
 * one path: latestOf picks the measurement, findingsOf applies the rules to it and figuresLine
 * words it. The trend, crash and storage readings have rules of their own. No state is kept
 * between calls, so the time and whether a finding was asked about before come in as arguments.
 */
#include "tools/dev_backend/dev_backend_readings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace lanternwick::dev_readings {
namespace {

using Json = nlohmann::json;

// This is a plain character pointer, so it must be wrapped in std::string before another literal
// is added with +; two pointers cannot be added.
constexpr const char* kPrefix = "Development backend: ";
// Proposals, quoted question characters and list items stay few and short whatever arrives.
constexpr std::size_t kMaxHostFixes = 8;
constexpr int kMaxQuotedChars = 200;

// The code field appears only when one is given. The short history refusal in trendReading is the
// one that passes it, which lets a client tell that case from a malformed body.
Answer refusal(int status, std::string message, const char* code = nullptr) {
  Answer answer;
  answer.status = status;
  answer.body = Json{{"error", std::move(message)}};
  if (code) answer.body["code"] = code;
  return answer;
}

// A value that is not an object, a missing key, a value of another type and a non-finite number
// all come back as none, so a rule needs just one test per figure. A number sent as a string, such
// as "12", counts as missing.
std::optional<double> readingNumber(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  const double value = it->get<double>();
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// An absent key, a value that is not a string and an empty string all give the same empty result,
// so callers use empty() to mean "not given".
std::string readingText(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// QString::number ignores the system locale, so the decimal separator is a point on every machine:
// 94.27 with one decimal gives "94.3".
std::string fixed(double value, int decimals) {
  return QString::number(value, 'f', decimals).toStdString();
}

// Rounding is for display alone. The rules compare the unrounded value, so a jitter of 19.6 ms
// does not reach the limit of 20 although it would print as 20.
std::string whole(double value) {
  return fixed(value, 0);
}

// The text trimmed and cut to `limit` characters, with "…" when cut.
std::string clipped(const std::string& text, int limit = kMaxQuotedChars) {
  // simplified() also turns line breaks and runs of spaces inside the text into single spaces, so
  // a quote stays on one line. The limit counts UTF-16 units, not visible characters, and the
  // ellipsis comes on top of it.
  QString value = QString::fromStdString(text).simplified();
  if (value.size() > limit) {
    value.truncate(limit);
    // The cut can fall between the two halves of a surrogate pair. The leftover half is dropped,
    // since on its own it has no valid UTF-8 form.
    if (!value.isEmpty() && value.back().isHighSurrogate()) value.chop(1);
    value += QStringLiteral("…");
  }
  return value.toStdString();
}

// Takes its own copy because it sorts. An even count averages the two middle values, so 10, 20,
// 30, 40 gives 25; an empty list gives none rather than zero.
std::optional<double> medianOf(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of the newest measurement in a diagnostic report.
struct LatestFigures {
  // The number of tests behind the figures: 1 for a report made of phases, else the number of
  // samples that are objects.
  std::size_t count = 0;
  std::optional<double> download, upload, idle, loaded, jitter, loss;
  std::string interfaceType;
};

// Plain samples are one test each, the newest last. A report of a single test carries its
// phases instead ("at" names the phase, not a time): the worst loaded phase stands for the test.
std::optional<LatestFigures> latestOf(const Json& report) {
  if (!report.is_object()) return std::nullopt;
  const auto samples = report.find("samples");
  if (samples == report.end() || !samples->is_array()) return std::nullopt;
  // These pointers refer into the report, which must stay unchanged while they are used. Entries
  // that are not objects are left out here and so are not counted either.
  std::vector<const Json*> objects;
  for (const auto& sample : *samples) {
    if (sample.is_object()) objects.push_back(&sample);
  }
  if (objects.empty()) return std::nullopt;
  const std::string at = readingText(*objects.back(), "at");
  // Only the last sample's "at" is looked at, and it decides for the whole report. A leading
  // digit, as in an ISO time, means separate tests; a word or an empty value means the phases of
  // one test.
  const bool phases = at.empty() || at.front() < '0' || at.front() > '9';
  const Json* latest = objects.back();
  if (phases) {
    // Starting below zero lets a phase with a loaded latency of 0 win over phases without the
    // figure. With phases at none, 80 and 140 ms the third is taken; on a tie the earlier one
    // stays, and if none has the figure the last sample stands.
    double worst = -1;
    for (const Json* sample : objects) {
      const auto loaded = readingNumber(*sample, "loadedLatencyMs");
      if (loaded && *loaded > worst) {
        worst = *loaded;
        latest = sample;
      }
    }
  }
  // All figures come from the one chosen sample, so a figure that another phase holds is not
  // merged in and stays none. They are copied out, so the result stays valid after the report is
  // gone; chatAnswer relies on this, as it passes a temporary.
  LatestFigures figures;
  figures.count = phases ? 1 : objects.size();
  figures.download = readingNumber(*latest, "downloadMbps");
  figures.upload = readingNumber(*latest, "uploadMbps");
  figures.idle = readingNumber(*latest, "idleLatencyMs");
  figures.loaded = readingNumber(*latest, "loadedLatencyMs");
  figures.jitter = readingNumber(*latest, "jitterMs");
  figures.loss = readingNumber(*latest, "packetLossPercent");
  figures.interfaceType = readingText(*latest, "interfaceType");
  return figures;
}

// Matches parts of the name without regard to case, so a longer adapter description that contains
// "WLAN" counts too. An unknown or empty type is treated as not Wi-Fi, which selects the wording
// for a cable.
bool overWifi(const LatestFigures& figures) {
  const QString type = QString::fromStdString(figures.interfaceType).toLower();
  return type.contains(QStringLiteral("wifi")) || type.contains(QStringLiteral("wi-fi")) ||
         type.contains(QStringLiteral("wireless")) || type.contains(QStringLiteral("wlan"));
}

// One matched rule: the cause it names and the step it suggests.
struct Finding {
  std::string cause;
  std::string action;
};

// The rules, in the order they are reported.
std::vector<Finding> findingsOf(const LatestFigures& f) {
  // The order matters beyond presentation, because chatAnswer quotes only the first finding. The
  // rules are independent and several can match; one whose figure is missing is skipped.
  std::vector<Finding> findings;
  // Both latencies are needed since the rule is about the rise, not the level: idle 20 and loaded
  // 95 give a rise of 75 ms and match, while idle 120 and loaded 140 do not.
  if (f.idle && f.loaded && *f.loaded - *f.idle >= 30) {
    findings.push_back({"Latency rises by " + whole(*f.loaded - *f.idle) +
                            " ms under load: a queue fills while the line is busy (bufferbloat).",
                        "Turn on the upload limiter in Fix, then run the connection test again."});
  }
  if (f.loss && *f.loss >= 1) {
    findings.push_back({fixed(*f.loss, 1) + "% of packets were lost in the latest test.",
                        overWifi(f) ? "Run the test again over a cable to see whether the loss "
                                      "comes from Wi-Fi."
                                    : "Run the network diagnostics in Investigate to see where "
                                      "packets are lost."});
  }
  if (f.jitter && *f.jitter >= 20) {
    findings.push_back({"Jitter is " + whole(*f.jitter) +
                            " ms: the delay changes a lot from one packet to the next.",
                        overWifi(f) ? "Move closer to the router or use a cable, then test again."
                                    : "Watch the line with the continuous ping to see when the "
                                      "jitter rises."});
  }
  if (f.idle && *f.idle >= 100) {
    findings.push_back({"Idle latency is " + whole(*f.idle) + " ms even without load.",
                        "Run the route trace in Investigate to see which hop adds the delay."});
  }
  return findings;
}

// Starts in lower case and has no full stop, because copilotAnalysis sets it after the prefix and
// adds its own ending. Missing figures show as "?", for example "the latest of 3 measurements
// shows 94.3/? Mbps, idle 12 ms and 48 ms under load".
std::string figuresLine(const LatestFigures& f) {
  std::string line = "the latest of " + std::to_string(f.count) + " measurement" +
                     (f.count == 1 ? "" : "s") + " shows ";
  line += (f.download ? fixed(*f.download, 1) : "?") + "/" +
          (f.upload ? fixed(*f.upload, 1) : "?") + " Mbps, idle " +
          (f.idle ? whole(*f.idle) : "?") + " ms and " + (f.loaded ? whole(*f.loaded) : "?") +
          " ms under load";
  return line;
}

// The names must match those storageExplanation assigns. The last sentence serves "unknown" and
// would also serve a misspelled or newly added risk, so a new risk needs its own branch here.
std::string riskSentence(std::string_view risk) {
  if (risk == "doNotDelete") return "The system or its apps rely on these files; leave them alone.";
  if (risk == "safeWithConditions") {
    return "It can be cleared while the app that made it is closed; it fills again as you work.";
  }
  if (risk == "reviewFirst") return "Look through what it holds before you remove anything.";
  return "The measurement is incomplete, so no advice is given.";
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Answer copilotAnalysis(const Json& request) {
  // contains() must come before the subscript: reading a missing key from a const JSON object with
  // [] is undefined behaviour, not a null value.
  if (!request.is_object() || !request.contains("report") || !request["report"].is_object()) {
    return refusal(400, "the body must be {\"report\": {...}}");
  }
  const Json& report = request["report"];
  Answer answer;
  Json causes = Json::array();
  Json actions = Json::array();
  std::string summary = kPrefix;
  // A report without a usable measurement is not an error. The reply keeps its full shape, with no
  // causes and a next step that asks for a test.
  if (const auto latest = latestOf(report)) {
    const auto findings = findingsOf(*latest);
    for (const auto& finding : findings) {
      causes.push_back(finding.cause);
      actions.push_back(finding.action);
    }
    summary += figuresLine(*latest) + ". ";
    summary += findings.empty() ? "No fixed rule found a problem in it."
                                : std::to_string(findings.size()) + " fixed rule" +
                                      (findings.size() == 1 ? "" : "s") + " matched.";
    // Together with the other branch this means nextActions has at least one entry, whether or not
    // a rule matched.
    if (findings.empty()) actions.push_back("Run another test at a busy time of day and compare.");
  } else {
    summary += "the report holds no measurement, so no rule could be applied.";
    actions.push_back("Run a connection test, then analyze again.");
  }
  const std::string question = readingText(request, "question");
  if (!question.empty()) {
    summary += " The question \"" + clipped(question) +
               "\" was received; the rules read only the "
               "measurements.";
  }
  Json fixes = Json::array();
  if (const auto settings = request.find("hostSettings");
      settings != request.end() && settings->is_array()) {
    for (const auto& setting : *settings) {
      // The cap counts accepted proposals, not settings looked at, so a suboptimal setting late in
      // a long list is still found while fewer than eight have been accepted.
      if (fixes.size() >= kMaxHostFixes) break;
      const std::string id = readingText(setting, "id");
      if (id.empty() || readingText(setting, "state") != "suboptimal") continue;
      fixes.push_back(Json{
          {"operationId", id},
          {"rationale", std::string(kPrefix) + "the program reports this setting away from its "
                                               "recommended value."}});
    }
  }
  // This passes on the confidence stated in the report and does not depend on how many rules
  // matched. A missing or unlisted value becomes "low", so the reply holds one of three known
  // words.
  const std::string confidence = readingText(report, "confidence");
  answer.body =
      Json{{"summary", summary},
           {"confidence", oneOf(confidence, {"low", "medium", "high"}) ? confidence : "low"},
           {"likelyCauses", std::move(causes)},
           {"nextActions", std::move(actions)},
           {"hostFixes", std::move(fixes)},
           {"limitations",
            Json::array({std::string(kPrefix) + "fixed rules over the latest measurement."})}};
  return answer;
}

Answer chatAnswer(const Json& request) {
  if (!request.is_object() || !request.contains("messages") || !request["messages"].is_array()) {
    return refusal(400, "the body must be {\"messages\": [...], \"report\": {...}}");
  }
  std::size_t messages = 0;
  std::string lastQuestion;
  // Every object counts as a message whatever its role, but only the last one with the role "user"
  // is echoed. If that one's content is not a string, the result is empty and no earlier message
  // takes its place.
  for (const auto& message : request["messages"]) {
    if (!message.is_object()) continue;
    ++messages;
    if (readingText(message, "role") == "user") lastQuestion = readingText(message, "content");
  }
  std::string text = std::string(kPrefix) + "a fixed rule answers here, not a language model.\n";
  if (!lastQuestion.empty()) text += "Your message: \"" + clipped(lastQuestion) + "\"\n";
  // The report is optional here, unlike in copilotAnalysis: a missing one becomes null, for which
  // latestOf returns none, and the figures are simply left out.
  if (const auto latest = latestOf(request.value("report", Json()))) {
    std::string figures = figuresLine(*latest);
    // Turns "the latest of" into "The latest of", as the line opens a sentence here. This depends
    // on figuresLine beginning with a lower-case "t", so change both together.
    figures.front() = 'T';
    text += figures + ".\n";
    const auto findings = findingsOf(*latest);
    if (findings.empty()) {
      text += "No fixed rule found a problem in it.\n";
    } else {
      text += findings.front().cause + " " + findings.front().action + "\n";
    }
  }
  const std::string pasted = readingText(request, "pastedEvidence");
  std::size_t images = 0;
  if (const auto list = request.find("images"); list != request.end() && list->is_array()) {
    images = list->size();
  }
  // The length of the attached text is counted in UTF-16 units, and the images by list entries
  // without looking inside them.
  text += "Received " + std::to_string(messages) + " message" + (messages == 1 ? "" : "s") + ", " +
          std::to_string(QString::fromStdString(pasted).size()) +
          " characters of attached text and " + std::to_string(images) + " screenshot" +
          (images == 1 ? "" : "s") + ".";
  Answer answer;
  // Only this reading fills the text; its refusal above, like the other readings, fills the JSON
  // body.
  answer.text = std::move(text);
  return answer;
}

Answer aiFeedback(const Json& request) {
  const std::string outcome = readingText(request, "outcome");
  // A body that is not an object yields an empty outcome, so the first test already refuses it.
  // The fix must be a string, but its content is neither checked nor stored here.
  if (!oneOf(outcome, {"resolved", "partially_resolved", "not_resolved"}) ||
      !request.contains("fix") || !request["fix"].is_string()) {
    return refusal(400, "the body must be {\"outcome\", \"fix\"} with a known outcome");
  }
  Answer answer;
  answer.body = Json{{"ok", true}};
  return answer;
}

Answer trendReading(const Json& request) {
  if (!request.is_object() || !request.contains("points") || !request["points"].is_array()) {
    return refusal(400, "the body must be {\"points\": [...], \"windowDays\"}");
  }
  // The points are used in the order they arrive and nothing sorts them, so the caller must send
  // them oldest first, or the two halves mean nothing.
  std::vector<const Json*> points;
  for (const auto& point : request["points"]) {
    if (point.is_object()) points.push_back(&point);
  }
  // Counted after dropping entries that are not objects: six entries of which two are null leave
  // four and are refused.
  if (points.size() < 5) {
    return refusal(400, std::string(kPrefix) + "at least 5 tests are needed to read a trend.",
                   "insufficient_history");
  }
  // The older half against the newer half (the newer one takes the odd point).
  const std::size_t half = points.size() / 2;
  // Covers the points from "from" up to but not including "to"; with 7 points the halves are 0 to
  // 2 and 3 to 6. Points without the figure are skipped, so a median may rest on fewer values than
  // its half has points, and a half with none gives no median.
  auto medianIn = [&](std::size_t from, std::size_t to, const char* key) {
    std::vector<double> values;
    for (std::size_t i = from; i < to; ++i) {
      if (const auto v = readingNumber(*points[i], key)) values.push_back(*v);
    }
    return medianOf(std::move(values));
  };
  const auto downloadBefore = medianIn(0, half, "downloadMbps");
  const auto downloadAfter = medianIn(half, points.size(), "downloadMbps");
  const auto loadedBefore = medianIn(0, half, "loadedLatencyMs");
  const auto loadedAfter = medianIn(half, points.size(), "loadedLatencyMs");
  // The window is only quoted in the summary. It does not filter the points, and a missing or
  // non-integer value becomes 30.
  const int windowDays = request.value("windowDays", Json()).is_number_integer()
                             ? request["windowDays"].get<int>()
                             : 30;

  std::string direction = "unclear";
  Json findings = Json::array();
  // All four medians are required. If even one is missing the direction stays "unclear" and no
  // findings are listed.
  if (downloadBefore && downloadAfter && loadedBefore && loadedAfter) {
    // The margins keep small changes "stable". From 100 Mbps, 85 is slower and 95 is not; from 40
    // ms under load, 50 is laggier and 45 is not. Worsening is tested first, so 100 to 120 Mbps
    // together with 40 to 50 ms still reads as "degrading".
    const bool slower = *downloadAfter < *downloadBefore * 0.9;
    const bool laggier = *loadedAfter > *loadedBefore * 1.2;
    const bool faster = *downloadAfter > *downloadBefore * 1.1;
    const bool snappier = *loadedAfter < *loadedBefore * 0.8;
    direction = slower || laggier ? "degrading" : faster || snappier ? "improving" : "stable";
    findings.push_back("Median download: " + fixed(*downloadBefore, 1) +
                       " Mbps in the older half, " + fixed(*downloadAfter, 1) +
                       " Mbps in the newer half.");
    findings.push_back("Median latency under load: " + whole(*loadedBefore) + " ms, then " +
                       whole(*loadedAfter) + " ms.");
  }
  Json recommendations = Json::array();
  if (direction == "degrading") {
    recommendations.push_back(
        "Run the network diagnostics in Investigate to see where it changed.");
  } else if (direction == "unclear") {
    recommendations.push_back("Run tests with full download and latency figures, then ask again.");
  } else {
    recommendations.push_back("Keep testing now and then to see whether it holds.");
  }
  Answer answer;
  // Confidence follows the number of points alone: 5 to 9 is low, 10 to 29 medium, 30 or more
  // high.
  answer.body =
      Json{{"direction", direction},
           {"summary", std::string(kPrefix) + std::to_string(points.size()) + " tests over " +
                           std::to_string(windowDays) + " days read as " + direction +
                           " by comparing the older half with the newer half."},
           {"findings", std::move(findings)},
           {"recommendations", std::move(recommendations)},
           {"confidence", points.size() < 10   ? "low"
                          : points.size() < 30 ? "medium"
                                               : "high"}};
  return answer;
}

Answer crashReading(const Json& request) {
  if (!request.is_object() || readingText(request, "exitType").empty()) {
    return refusal(400, "the body must be the session's crash-analysis request");
  }
  struct Rule {
    const char* category;
    const char* confidence;
    std::string cause;
    std::string recommendation;
  };
  // The order of the checks below is their priority. Each match adds evidence and a
  // recommendation, but only the first one supplies the root cause, category and confidence, so
  // moving a check can change the category of a session.
  std::vector<Rule> matched;
  const auto loss = readingNumber(request, "packetLossPercent");
  if (loss && *loss >= 2) {
    matched.push_back(
        {"networkIsp", "medium", fixed(*loss, 1) + "% of packets were lost during the session.",
         "Run the network diagnostics in Investigate to see where packets are lost."});
  }
  const auto jitter = readingNumber(request, "avgJitterMs");
  if (jitter && *jitter >= 30) {
    matched.push_back({"networkWifi", "medium",
                       "Jitter averaged " + whole(*jitter) + " ms during the session.",
                       "Play over a cable, or closer to the router, and compare."});
  }
  const auto p95 = readingNumber(request, "p95LatencyMs");
  const auto spikes = readingNumber(request, "latencySpikeCount");
  // Either figure is enough, and the other may be missing: a 95th percentile of 180 ms without a
  // spike count reads "180 ms (95th percentile) with ? spikes".
  if ((p95 && *p95 >= 150) || (spikes && *spikes >= 5)) {
    matched.push_back({"networkBandwidth", "low",
                       "Latency reached " + (p95 ? whole(*p95) : std::string("?")) +
                           " ms (95th percentile) with " + (spikes ? whole(*spikes) : "?") +
                           " spikes.",
                       "Turn on the upload limiter in Fix before the next session."});
  }
  // A missing context becomes an empty object, and readingNumber copes with any other type, so the
  // memory rule is then skipped without an error.
  const Json context = request.value("systemContext", Json::object());
  const auto total = readingNumber(context, "totalRamMb");
  const auto available = readingNumber(context, "availableRamMb");
  // Matches when less than a tenth is free, without a division: of 16000 MB, 1500 free matches
  // (15000 is below 16000) and 1600 does not.
  if (total && available && *total > 0 && *available * 10 < *total) {
    matched.push_back(
        {"systemRam", "medium",
         "Only " + whole(*available) + " of " + whole(*total) + " MB of memory was free.",
         "Close other programs before playing."});
  }
  if (const auto events = request.find("eventLogs");
      events != request.end() && events->is_array()) {
    for (const auto& event : *events) {
      const QString source = QString::fromStdString(readingText(event, "source")).toLower();
      if (source.contains(QStringLiteral("nvlddmkm")) ||
          source.contains(QStringLiteral("amdkmdag")) || source.contains(QStringLiteral("igfx")) ||
          source.contains(QStringLiteral("display"))) {
        matched.push_back({"systemGpu", "medium",
                           "The event log holds a display driver event (" +
                               clipped(readingText(event, "source"), 60) + ").",
                           "Update or reinstall the graphics driver."});
        // One display driver event is enough. Without the break, a log full of them would repeat
        // the same cause and recommendation.
        break;
      }
    }
  }
  if (const auto logs = request.find("gameCrashLogs");
      logs != request.end() && logs->is_array() && !logs->empty()) {
    matched.push_back({"gameBug", "low", "The game wrote a crash log.",
                       "Send the game's crash log to its maker."});
  }
  const std::string game = clipped(readingText(request, "gameName"), 80);
  Answer answer;
  Json evidence = Json::array();
  Json recommendations = Json::array();
  for (const auto& rule : matched) {
    evidence.push_back(rule.cause);
    recommendations.push_back(rule.recommendation);
  }
  if (matched.empty()) recommendations.push_back("Play again and analyze the next session.");
  // The game's name decides on the whole bracket in the root cause: without a name the exit type
  // is not mentioned either.
  answer.body = Json{
      {"rootCause", std::string(kPrefix) +
                        (matched.empty() ? "no fixed rule matched the session's figures"
                                         : "the first matching rule: " + matched.front().cause) +
                        (game.empty() ? ""
                                      : " (" + game + ", exit " +
                                            clipped(readingText(request, "exitType"), 20) + ")")},
      {"category", matched.empty() ? "unknown" : matched.front().category},
      {"confidence", matched.empty() ? "low" : matched.front().confidence},
      {"evidence", std::move(evidence)},
      {"recommendations", std::move(recommendations)}};
  return answer;
}

// Builds the key and validates the finding in one pass; storageExplanation reads the fields
// unchecked afterwards because a key exists. Version 2, kind "swap", not partial and the facts
// "a", "b" and "c" give "v2:swap:false:a:b:c:en". The kind must not be empty, but the three facts
// need only be strings.
std::optional<std::string> storageKey(const Json& request) {
  if (!request.is_object()) return std::nullopt;
  const auto finding = request.find("finding");
  if (finding == request.end() || !finding->is_object()) return std::nullopt;
  const Json& f = *finding;
  const std::string kind = readingText(f, "kind");
  const auto version = f.find("policyVersion");
  const auto partial = f.find("partial");
  if (kind.empty() || version == f.end() || !version->is_number_integer() || partial == f.end() ||
      !partial->is_boolean()) {
    return std::nullopt;
  }
  std::string key = "v" + std::to_string(version->get<long long>()) + ":" + kind + ":" +
                    (partial->get<bool>() ? "true" : "false");
  for (const char* fact : {"age", "state", "availability"}) {
    const auto it = f.find(fact);
    if (it == f.end() || !it->is_string()) return std::nullopt;
    key += ":" + it->get<std::string>();
  }
  return key + ":en";
}

Answer storageExplanation(const Json& request, bool askedBefore,
                          std::chrono::system_clock::time_point now) {
  const auto key = storageKey(request);
  if (!key) {
    return refusal(400,
                   "the body must be {\"finding\": {\"kind\", \"policyVersion\", \"partial\", "
                   "\"age\", \"state\", \"availability\"}}");
  }
  const Json& f = request["finding"];
  const std::string kind = f["kind"].get<std::string>();
  const std::string state = f["state"].get<std::string>();
  const bool partial = f["partial"].get<bool>();
  const bool simulator = oneOf(kind, {"simulators", "unavailableSimulators", "oldSimulators"});
  // The same order of rules as the program's own assessment.
  std::string risk = "reviewFirst";
  // These defaults, "reviewFirst" with "high", stand when no branch below applies, as for a fully
  // measured simulator in the state "stopped".
  std::string confidence = "high";
  // Comes before the test for a partial measurement, so a swap finding measured only in part still
  // says "doNotDelete" with high confidence instead of "unknown".
  if (oneOf(kind, {"swap", "metadata", "temporary", "updateStaging", "updateSnapshots",
                   "installers", "otherAssets"}) ||
      (simulator && state == "running")) {
    risk = "doNotDelete";
  } else if (partial) {
    risk = "unknown";
    confidence = "low";
  } else if (kind == "adobeMediaCache") {
    risk = "safeWithConditions";
    confidence = "medium";
  } else if (simulator && state != "stopped") {
    // Only the confidence drops here; the risk stays "reviewFirst". The state "running" cannot
    // reach this branch, as the first one has taken it.
    confidence = "low";
  }
  // The reply expires 30 days after the time passed in, not after a clock read here, so equal
  // arguments give equal replies. UTC makes the text end in "Z".
  const auto expires =
      QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         (now + std::chrono::hours(24 * 30)).time_since_epoch())
                                         .count(),
                                     Qt::UTC);
  Answer answer;
  // The key holds the kind and facts in full, while the prose shows them clipped. askedBefore
  // affects only "fromCache"; the explanation is worked out anew on each call.
  answer.body =
      Json{{"key", *key},
           {"risk", risk},
           {"confidence", confidence},
           {"explanation",
            std::string(kPrefix) + "a " + clipped(kind, 40) + " finding" +
                (partial ? " measured in part" : "") + " (age " +
                clipped(f["age"].get<std::string>(), 20) + ", state " + clipped(state, 20) + ", " +
                clipped(f["availability"].get<std::string>(), 20) + "). " + riskSentence(risk)},
           {"expiresAt", expires.toString(Qt::ISODateWithMs).toStdString()},
           {"reviewed", false},
           {"fromCache", askedBefore}};
  return answer;
}

// The table's size is spelled out: a row beyond it does not compile, while a size larger than the
// rows leaves null pointers that cannot become JSON strings. Change the number together with the
// rows.
Json osSettings() {
  // The catalogue's settings with the state each one's recommended value reads as (settings
  // whose value is neither on nor off "depend").
  static const std::array<std::pair<const char*, const char*>, 15> kRecommended = {{
      {"win-game-mode", "enable"},
      {"win-delivery-opt", "disable"},
      {"win-registry-nagle", "enable"},
      {"win-metered", "depends"},
      {"win-tcp-autotuning", "depends"},
      {"win-rss", "enable"},
      {"win-congestion-control", "depends"},
      {"win-loopback-large-mtu", "disable"},
      {"win-power-plan-wireless", "disable"},
      {"win-interrupt-moderation", "disable"},
      {"win-flow-control", "enable"},
      {"win-receive-buffers", "depends"},
      {"win-lso", "enable"},
      {"win-eee", "disable"},
      {"win-nic-power-off", "disable"},
  }};
  Json recommendations = Json::array();
  for (const auto& [id, state] : kRecommended) {
    recommendations.push_back(Json{{"id", id},
                                   {"setting", id},
                                   {"path", ""},
                                   {"recommendedState", state},
                                   {"currentState", "unknown"},
                                   {"why", std::string(kPrefix) + "a fixed recommendation."},
                                   {"guideHref", nullptr}});
  }
  // Every id in these two profiles also appears in the table above. Nothing checks this, so an id
  // that is renamed or removed there must be changed here as well.
  const Json gaming = Json::array({"win-game-mode", "win-registry-nagle", "win-delivery-opt",
                                   "win-interrupt-moderation", "win-eee", "win-nic-power-off",
                                   "win-power-plan-wireless"});
  const Json streaming = Json::array({"win-delivery-opt", "win-rss", "win-lso", "win-eee",
                                      "win-nic-power-off", "win-tcp-autotuning"});
  return Json{
      {"profiles",
       Json::array({Json{{"id", "gaming"},
                         {"label", "Gaming"},
                         {"description", std::string(kPrefix) + "low latency for play."},
                         {"settingIds", gaming}},
                    Json{{"id", "streaming"},
                         {"label", "Streaming"},
                         {"description", std::string(kPrefix) + "steady upload for streams."},
                         {"settingIds", streaming}},
                    Json{{"id", "default"},
                         {"label", "Default"},
                         {"description", std::string(kPrefix) + "every recommended setting."},
                         {"settingIds", Json::array()}}})},
      {"recommendations", std::move(recommendations)}};
}

// The offer's fields go in as given, without a check of the version's form or of whether it is
// newer.
Json updateManifest(const UpdateOffer& offer) {
  const std::string origin =
      offer.downloadsOrigin.empty() ? kPlaceholderDownloadsOrigin : offer.downloadsOrigin;
  const std::string file = "Lanternwick-Setup-" + offer.version + ".exe";
  // Version 9.8.7 with build 42 gives the path
  // "/stable/v9.8.7/build-42/windows/x64/Lanternwick-Setup-9.8.7.exe" after the origin. The origin
  // must not end in a slash, or the address gets two. The digest below is taken over this text, so
  // it changes with the version, build or origin.
  const std::string url =
      origin + "/stable/v" + offer.version + "/build-" + offer.buildNumber + "/windows/x64/" + file;
  // No installer exists: the digest only has the right form.
  const std::string digest =
      QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  // "criticalReason" is present in both cases and is null when the update is not critical, so the
  // manifest has the same keys for every offer.
  return Json{
      {"schemaVersion", 1},
      {"channel", "stable"},
      {"latestVersion", offer.version},
      {"latestBuildNumber", offer.buildNumber},
      {"minimumSupportedVersion", offer.minimumSupportedVersion},
      {"critical", offer.critical},
      {"criticalReason",
       offer.critical ? Json(std::string(kPrefix) + "an update is required.") : Json(nullptr)},
      {"releaseNotesUrl", origin + "/stable/v" + offer.version + "/release-notes.html"},
      {"platforms", Json{{"windows", Json{{"platform", "windows"},
                                          {"architecture", "x64"},
                                          {"format", "exe"},
                                          {"url", url},
                                          {"size", "0"},
                                          {"sha256", digest},
                                          {"minimumOs", "10.0.19041"},
                                          {"signed", true}}}}}};
}

}  // namespace lanternwick::dev_readings
