#pragma once

#include "app/core/tolerant_json_reader.h"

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
  std::string summary;
  std::string confidence = "low";  // "low", "medium" or "high"
  std::vector<std::string> likelyCauses;
  std::vector<std::string> nextActions;
  std::vector<CopilotHostFix> hostFixes;

  // Tolerant: wrong kinds read as empty, an unknown confidence as "low", blank or non-text list
  // items are dropped, and only fixes the AI may propose are kept.
  static CopilotAnalysis fromJson(const Json& reply);

  friend bool operator==(const CopilotAnalysis&, const CopilotAnalysis&) = default;
};

}  // namespace lanternwick
