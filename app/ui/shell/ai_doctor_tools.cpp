/*
 * Builds the callbacks that open the AI doctor's evidence tools. Nothing is opened here: each
 * callback fills a new environment when it runs, so the router review starts from the gateway the
 * model holds at that moment. Both tools hand their text to the model's redactor through a plain
 * pointer to it.
 */
#include "app/ui/shell/ai_doctor_tools.h"

#include "app/features/diagnostics/ui/router_review_browser.h"
#include "app/features/diagnostics/ui/windows_assistance_panel.h"

#include <QPointer>

namespace lanternwick {

AiDoctorTools aiDoctorTools(AiDoctorViewModel& model,
                            std::function<std::unique_ptr<WindowsEvidenceService>()> makeEvidence,
                            std::function<UdpPeerTool()> makeUdpPeers) {
  AiDoctorTools tools;
  AiDoctorViewModel* source = &model;
  tools.routerReview = [source](QWidget* parent) {
    RouterReviewEnvironment environment;
    environment.initialAddress = source->aiGatewayAddress();
    environment.redact = [source](const std::string& text) {
      return source->redactMachineEvidence(text);
    };
    return showRouterReviewBrowser(QPointer<QWidget>(parent), std::move(environment));
  };
  if (makeEvidence) {
    // The factories are captured by copy because the parameters are gone by the time the panel
    // opens.
    tools.windowsAssistance = [source, makeEvidence, makeUdpPeers](QWidget* parent) {
      WindowsAssistanceEnvironment environment;
      environment.makeService = makeEvidence;
      if (makeUdpPeers) environment.udpPeers = makeUdpPeers();
      environment.redact = [source](const std::string& text) {
        return source->redactMachineEvidence(text);
      };
      environment.now = [] { return DateTime::local(std::chrono::system_clock::now()); };
      return showWindowsAssistance(QPointer<QWidget>(parent), std::move(environment));
    };
  }
  return tools;
}

}  // namespace lanternwick
