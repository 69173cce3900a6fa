/*
 * Pairs the evidence lines of each diagnostic tool with the time of its reading and hands the list
 * to pathEvidenceForAi() together with `now`. The order of the push_back calls sets the order of
 * the sources.
 */
#include "app/session/ai_evidence.h"

#include "app/features/path_monitor/path_monitor_controller.h"

namespace lanternwick {

std::vector<std::string> aiEvidenceLines(const AiEvidenceInputs& in, DateTime now) {
  std::vector<PathEvidenceSource> sources;
  sources.push_back(
      {in.queue ? in.queue->measuredAt : std::nullopt, queueAiEvidenceLines(in.queue)});
  // The pair is dated by ecnPath alone; the time of ecnClassicPath is not used.
  sources.push_back({in.ecnPath ? in.ecnPath->at : std::nullopt,
                     ecnAiEvidenceLines(in.ecnPath, in.ecnClassicPath)});
  sources.push_back({in.ecnServer ? std::optional<DateTime>(in.ecnServer->at) : std::nullopt,
                     ecnServerAiEvidenceLines(in.ecnServer)});
  sources.push_back(
      {in.networkQuality ? std::optional<DateTime>(in.networkQuality->at) : std::nullopt,
       networkQualityAiEvidenceLines(in.networkQuality)});
  // Without the consent both sources are left out, even when a reading is still held.
  if (in.networkStackConsent) {
    sources.push_back(
        {in.transferActivity ? std::optional<DateTime>(in.transferActivity->at) : std::nullopt,
         windowsTransferAiEvidenceLines(in.transferActivity, in.newestTestAt)});
    sources.push_back({in.qdisc ? std::optional<DateTime>(in.qdisc->at) : std::nullopt,
                       qdiscAiEvidenceLines(in.qdisc)});
  }
  return pathEvidenceForAi(sources, now);
}

}  // namespace lanternwick
