#include "app/ui/shell/ai_doctor_tools.h"

#include "app/features/diagnostics/ui/router_review_browser.h"

#include <QPointer>

namespace lanternwick {

AiDoctorTools aiDoctorTools(AiDoctorViewModel& model) {
  AiDoctorTools tools;
  AiDoctorViewModel* source = &model;
  tools.routerReview = [source](QWidget* parent) {
    RouterReviewEnvironment environment;
    environment.initialAddress = source->aiGatewayAddress();
    environment.redact = [source](const std::string& text) { return source->redactMachineEvidence(text); };
    return showRouterReviewBrowser(QPointer<QWidget>(parent), std::move(environment));
  };
  return tools;
}

}  // namespace lanternwick
