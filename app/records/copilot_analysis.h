#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lanternwick {

// A setting change the AI proposes: only ids the AI may propose, each with its rationale.
struct CopilotHostFix {
  std::string operationId;
  std::string rationale;
  friend bool operator==(const CopilotHostFix&, const CopilotHostFix&) = default;
};

// The AI doctor's structured reading of the connection history, as the analysis card shows it.
struct CopilotAnalysis {
  // What the panel shows of a reply: the rest is dropped when it is read.
  static constexpr std::size_t kMaxSummaryChars = 2000;
  static constexpr std::size_t kMaxLines = 12;  // of each list
  static constexpr std::size_t kMaxLineChars = 400;

  std::string summary;
  std::string confidence = "low";  // "low", "medium" or "high"
  std::vector<std::string> likelyCauses;
  std::vector<std::string> nextActions;
  std::vector<CopilotHostFix> hostFixes;

  // Read from a reply by `readCopilotAnalysis` (app/features/ai_doctor), which knows which fixes
  // the AI may propose.

  friend bool operator==(const CopilotAnalysis&, const CopilotAnalysis&) = default;
};

}  // namespace lanternwick
