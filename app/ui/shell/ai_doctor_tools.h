#pragma once

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"
#include "app/features/diagnostics/windows_evidence_service.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace lanternwick {

// The AI doctor's evidence tools that other features' screens provide: the router review
// browser, opened on the latest result's gateway with the model's machine redactor, and, where
// `makeEvidence` is given (Windows), the Windows assistance panel over the service it makes. The
// model must outlive the chat. `makeUdpPeers` (Windows) makes the panel's UDP peer tool each
// time the panel opens; without it the tool's button stays disabled.
using UdpPeerTool = std::function<QCoro::Task<std::string>(std::uint32_t pid)>;
AiDoctorTools aiDoctorTools(
    AiDoctorViewModel& model,
    std::function<std::unique_ptr<WindowsEvidenceService>()> makeEvidence = {},
    std::function<UdpPeerTool()> makeUdpPeers = {});

}  // namespace lanternwick
