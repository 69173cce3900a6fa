#pragma once

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/ai_doctor/ui/ai_doctor_surface.h"
#include "app/features/ai_doctor/ui/copilot_analysis_card.h"
#include "app/ui/kit/desktop_target.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QVBoxLayout;

namespace lanternwick {

// The AI Doctor section's page: the analysis card over the chat. The side panel shows a page of
// its own with the evidence of the place it was opened from as the chat's context.
class AiDoctorPage : public QWidget {
 public:
  AiDoctorPage(AiDoctorViewModel& model, std::optional<std::string> contextOverride,
               std::function<void(const DesktopTarget&)> navigate, AiDoctorTools tools,
               QWidget* parent = nullptr);
  ~AiDoctorPage() override;

  void retire();
  // The user moved on to another place (the side panel stays open over the next section): the
  // failures shown here belong to where they happened and go; the typed question stays.
  void dismissErrors();
  AiDoctorSurface* chat() const { return chat_; }
  CopilotAnalysisCard* card() const { return card_; }

 private:
  void rebuildCard();

  AiDoctorViewModel* model_;
  std::function<void(const DesktopTarget&)> navigate_;
  QVBoxLayout* cardSlot_ = nullptr;
  QPointer<CopilotAnalysisCard> card_;
  AiDoctorSurface* chat_ = nullptr;
  std::uint64_t listenerId_ = 0;
};

}  // namespace lanternwick
