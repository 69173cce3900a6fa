#pragma once

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"

namespace lanternwick {

// The AI doctor's evidence tools that other features' screens provide: the router review
// browser, opened on the latest result's gateway with the model's machine redactor. The model
// must outlive the chat.
AiDoctorTools aiDoctorTools(AiDoctorViewModel& model);

}  // namespace lanternwick
