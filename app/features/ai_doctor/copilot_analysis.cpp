#include "app/features/ai_doctor/copilot_analysis.h"

#include "app/core/bounded_text.h"

#include <algorithm>

#include <QString>

namespace lanternwick {
namespace {

std::string analysisTrimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// The first lines a panel can show, each cut to what a line of it can hold: a reply of 150,000
// causes once built a widget for every one.
std::vector<std::string> analysisLines(const Json& reply, const char* key) {
  std::vector<std::string> lines;
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_array()) return lines;
  for (const auto& item : *found) {
    if (lines.size() == CopilotAnalysis::kMaxLines) break;
    if (!item.is_string()) continue;
    std::string line =
        boundedDisplayText(analysisTrimmed(item.get<std::string>()), CopilotAnalysis::kMaxLineChars);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// Only these setting changes may be proposed; the Fix section applies them after the user
// confirms (the same set as the settings catalogue's AI suggestions).
const std::vector<std::string>& analysisProposableFixIds() {
  static const std::vector<std::string> ids = {
      "win-tcp-autotuning", "win-rss", "win-nic-power-off", "win-eee",
      "macos-flush-dns", "macos-renew-dhcp", "macos-dns-servers"};
  return ids;
}

// Known ids with a rationale, each once, in the reply's order.
std::vector<CopilotHostFix> analysisHostFixes(const Json& value) {
  std::vector<CopilotHostFix> fixes;
  if (!value.is_array()) return fixes;
  const auto& known = analysisProposableFixIds();
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    const auto id = element.find("operationId");
    const auto why = element.find("rationale");
    if (id == element.end() || why == element.end() || !id->is_string() || !why->is_string()) continue;
    const std::string operationId = id->get<std::string>();
    const std::string rationale =
        boundedDisplayText(analysisTrimmed(why->get<std::string>()), CopilotAnalysis::kMaxLineChars);
    if (std::find(known.begin(), known.end(), operationId) == known.end() || rationale.empty()) continue;
    if (std::any_of(fixes.begin(), fixes.end(), [&](const auto& f) { return f.operationId == operationId; })) {
      continue;
    }
    fixes.push_back(CopilotHostFix{operationId, rationale});
  }
  return fixes;
}

}  // namespace

CopilotAnalysis CopilotAnalysis::fromJson(const Json& reply) {
  CopilotAnalysis analysis;
  if (!reply.is_object()) return analysis;
  if (const auto summary = reply.find("summary");
      summary != reply.end() && summary->is_string()) {
    analysis.summary = boundedDisplayText(analysisTrimmed(summary->get<std::string>()),
                                          CopilotAnalysis::kMaxSummaryChars);
  }
  if (const auto confidence = reply.find("confidence");
      confidence != reply.end() && confidence->is_string()) {
    const auto word = confidence->get<std::string>();
    if (word == "low" || word == "medium" || word == "high") analysis.confidence = word;
  }
  analysis.likelyCauses = analysisLines(reply, "likelyCauses");
  analysis.nextActions = analysisLines(reply, "nextActions");
  const auto fixes = reply.find("hostFixes");
  analysis.hostFixes = analysisHostFixes(fixes != reply.end() ? *fixes : Json());
  return analysis;
}

}  // namespace lanternwick
