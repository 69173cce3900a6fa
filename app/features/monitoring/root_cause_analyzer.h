#pragma once

#include "app/features/monitoring/incident_models.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

enum class RootCause { isp, wifi, dns, routerGateway, localCongestion, localDevice };
enum class CauseConfidence { low, medium, high };

std::string rootCauseName(RootCause cause);
std::string rootCauseLabel(RootCause cause);
std::string causeConfidenceName(CauseConfidence confidence);

struct CauseHypothesis {
  RootCause cause = RootCause::isp;
  CauseConfidence confidence = CauseConfidence::low;
  std::vector<std::string> evidenceFor;
  std::vector<std::string> evidenceAgainst;
};

struct RootCauseAnalysis {
  std::vector<CauseHypothesis> hypotheses;  // best first
  std::vector<std::string> notes;
  const CauseHypothesis* primary() const { return hypotheses.empty() ? nullptr : &hypotheses[0]; }
  std::string summary() const;
};

// A fixed set of rules that reads a closed incident and ranks cause hypotheses.
class RootCauseAnalyzer {
 public:
  RootCauseAnalysis analyze(const Incident& incident) const;
};

// The plain-text incident report given to the AI doctor as evidence.
std::string buildIncidentDescription(const Incident& incident,
                                     const std::optional<RootCauseAnalysis>& analysis);

}  // namespace lanternwick
