#include "app/features/ai_doctor/copilot_analysis_reader.h"

#include "app/core/bounded_text.h"
#include "app/core/text.h"
#include "app/features/system_settings/ai_host_fixes.h"

#include <algorithm>

#include <QString>

namespace lanternwick {
namespace {

// The first lines a panel can show, each cut to what a line of it can hold: a reply of 150,000
// causes once built a widget for every one.
std::vector<std::string> analysisLines(const Json& reply, const char* key) {
  std::vector<std::string> lines;
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_array()) return lines;
  for (const auto& item : *found) {
    if (lines.size() == CopilotAnalysis::kMaxLines) break;
    if (!item.is_string()) continue;
    std::string line = boundedDisplayText(text::unicodeTrimmed(item.get<std::string>()),
                                          CopilotAnalysis::kMaxLineChars);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

// The proposals the Fix section can act on, read by the same rule as everywhere else (known
// ids with a rationale, each once, in the reply's order); so at most one per known id.
std::vector<CopilotHostFix> analysisHostFixes(const Json& value) {
  std::vector<CopilotHostFix> fixes;
  for (auto& fix : parseHostFixes(value)) {
    fixes.push_back(
        CopilotHostFix{std::move(fix.operationId),
                       boundedDisplayText(fix.rationale, CopilotAnalysis::kMaxLineChars)});
  }
  return fixes;
}

}  // namespace

CopilotAnalysis readCopilotAnalysis(const Json& reply) {
  CopilotAnalysis analysis;
  if (!reply.is_object()) return analysis;
  if (const auto summary = reply.find("summary"); summary != reply.end() && summary->is_string()) {
    analysis.summary = boundedDisplayText(text::unicodeTrimmed(summary->get<std::string>()),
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
