/*
 * Carries an AI doctor proposal from its listing to the applied change. applyAiFix() asks in a
 * fixed order, review, consent, administrator rights, and a refusal at any step ends it before the
 * controller is told to change anything. The dialogs hang on a widget that may be destroyed while
 * an answer is awaited, so the coroutines hold it in a QPointer and test it again.
 */
#include "app/ui/shell/ai_fix_flow.h"

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/elevation/ui/admin_permission_flows.h"
#include "app/features/system_settings/ai_host_fixes.h"
#include "app/l10n/app_strings.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/shell/global_dialogs.h"

#include <QProcess>
#include <QUrl>

namespace lanternwick {
namespace {

// The first-use consent, or the confirmation the user asked for before every change.
QCoro::Task<bool> aiFixConsent(QPointer<QWidget> context, AppController* controller) {
  if (!context) co_return false;
  // Accepting the first-use consent also answers for this change: the function returns true at
  // once and the confirmation below is not shown in the same run. A refusal leaves the warning
  // unaccepted, so the next attempt asks again.
  if (!controller->firstUseWarningAccepted()) {
    QPointer<ShellDialog> consent = showConsentDialog(context.data());
    const bool agreed = co_await dialogAnswer(consent);
    if (!agreed) co_return false;
    controller->acceptFirstUseWarning();
    co_return true;
  }
  if (!controller->confirmBeforeOptimization()) co_return true;
  const auto strings = appStrings(context.data());
  QPointer<ShellDialog> confirm =
      askQuestion(context.data(), qs(strings->deskApplyOptimizationTitle()),
                  qs(strings->deskApplyOptimizationBody()), qs(strings->deskCancel()),
                  qs(strings->deskApply()), QStringLiteral("ai-fix-confirm"));
  co_return co_await dialogAnswer(confirm);
}

}  // namespace

std::vector<FixHostFixView> fixHostFixViews(const AppLocalizations& strings,
                                            const AiDoctorViewModel& model) {
  std::vector<FixHostFixView> views;
  const auto& analysis = model.copilotAnalysis();
  // Before the first analysis there is nothing to list, and the caller gets an empty vector.
  if (!analysis) return views;
  for (const auto& fix : analysis->hostFixes) {
    std::string label = model.hostFixLabel(strings, fix.operationId);
    if (label.empty()) continue;
    views.push_back(FixHostFixView{fix.operationId, std::move(label), fix.rationale});
  }
  return views;
}

std::optional<std::string> aiFixApplyDisabledReason(const AppLocalizations& strings,
                                                    const AppController& controller) {
  if (controller.platform().windows()) return std::nullopt;
  return strings.winCmdApplyOnlyWindows();
}

QCoro::Task<void> applyAiFix(QPointer<QWidget> context, AppController* controller,
                             std::string operationId) {
  if (!context) co_return;
  const auto strings = appStrings(context.data());
  const auto& s = *strings;
  std::string label = controller->aiDoctorView().hostFixLabel(s, operationId);
  // The review must name what it asks about, so a proposal without a label is shown by its
  // operation id.
  if (label.empty()) label = operationId;
  std::string body = label;
  // The preview is worked out from the settings detected so far. Without one the body is just the
  // label, an empty line and the consent text.
  if (const auto preview =
          aiHostFixPreview(operationId, controller->optimization().detectedSettings())) {
    body += "\n" + *preview;
  }
  body += "\n\n" + s.machineFixConsent();
  QPointer<ShellDialog> review =
      askQuestion(context.data(), qs(s.machineFixConfirm()), qs(body), qs(s.deskCancel()),
                  qs(s.deskApply()), QStringLiteral("ai-fix-review"));
  const bool reviewed = co_await dialogAnswer(review);
  // The widget may have gone while the dialog was open, and the next dialog needs it as its
  // parent.
  if (!reviewed || !context) co_return;
  const bool consented = co_await aiFixConsent(context, controller);
  if (!consented || !context) co_return;
  std::optional<std::string> intent("ai_fix");
  const bool allowed = co_await ensureOptimizerPermission(
      context.data(), controller->elevationView(), std::move(intent));
  if (!allowed) co_return;
  // From here on no widget is needed, so the context is not tested again.
  co_await controller->optimization().applyHostFix(operationId);
}

bool openOptimizerSetting(const std::string& settingId) {
  OptimizerSettingsOpener opener;
  opener.openUri = [](const std::string& uri) {
    return openWebAddress(QUrl(QString::fromStdString(uri)));
  };
  opener.openNetworkConnections = [] {
    return QProcess::startDetached(QStringLiteral("control.exe"), {QStringLiteral("ncpa.cpl")});
  };
  return opener.open(settingId);
}

}  // namespace lanternwick
