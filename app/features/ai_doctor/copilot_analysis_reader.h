#pragma once

#include "app/core/tolerant_json_reader.h"
#include "app/records/copilot_analysis.h"

namespace lanternwick {

// Tolerant: wrong kinds read as empty, an unknown confidence as "low", blank or non-text list
// items are dropped, and only fixes the AI may propose are kept. Texts and lists are cut to the
// bounds of `CopilotAnalysis`.
CopilotAnalysis readCopilotAnalysis(const Json& reply);

}  // namespace lanternwick
