#pragma once

#include "app/records/copilot_analysis.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {

// One proposed setting change as the card lists it.
struct HostFixView {
  std::string operationId;
  std::string label;
  std::string rationale;
};

struct CopilotAnalysisCardInputs {
  std::optional<CopilotAnalysis> analysis;
  bool analyzing = false;
  bool hasResults = false;
  std::function<void()> onAnalyze;  // none: the button is unavailable
  std::optional<std::string> error;
  std::vector<HostFixView> fixes;
  std::function<void()> onReviewFix;  // none: "Review in Fix" is unavailable
  std::optional<std::string> fixNote;
};

// The AI verdict on the latest measurements: summary, confidence, likely causes, what to do and
// the setting changes it proposes, which are applied only from the Fix section.
class CopilotAnalysisCard : public QWidget {
 public:
  explicit CopilotAnalysisCard(CopilotAnalysisCardInputs inputs, QWidget* parent = nullptr);
};

}  // namespace lanternwick
