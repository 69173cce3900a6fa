#pragma once

#include "app/features/diagnostics/ecn_path_result.h"
#include "app/features/diagnostics/linux_qdisc_reader.h"
#include "app/features/diagnostics/queue_locator_models.h"
#include "app/features/diagnostics/windows_transfer_activity.h"
#include "app/features/network_awareness/network_quality.h"

#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// What the on-demand tools last found, as the AI doctor's evidence reads it.
struct AiEvidenceInputs {
  const QueueLocatorResult* queue = nullptr;
  std::optional<EcnPathResult> ecnPath;
  std::optional<EcnPathResult> ecnClassicPath;
  std::optional<EcnServerResult> ecnServer;
  std::optional<NetworkQualityResult> networkQuality;
  // The user allowed reading what else on this computer uses or shapes the line.
  bool networkStackConsent = false;
  std::optional<WindowsTransferActivity> transferActivity;
  std::optional<QdiscSnapshot> qdisc;
  // The newest connection test, which a background-transfer read may be tied to.
  std::optional<DateTime> newestTestAt;
};

// The evidence lines in their fixed order: queue locator, ECN path, ECN server, network quality,
// then, only with the consent, background transfers and the egress queue discipline. A source
// counts only when it is newer than half an hour before `now`.
std::vector<std::string> aiEvidenceLines(const AiEvidenceInputs& inputs, DateTime now);

}  // namespace lanternwick
