/*
 * Shows what was read of this computer's network status and, separately, asks for permission to
 * read it. The panel is built in one pass from its inputs: a button that calls the supplied read
 * function, then either the evidence lines or a failure notice. The consent question is a
 * coroutine that opens a dialog, waits for its end and returns a three-way answer. The two don't
 * call each other, so applying the answer is up to the caller.
 */
#include "app/features/diagnostics/ui/network_stack_panel.h"

#include <QLabel>

#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace lanternwick {

NetworkStackPanel::NetworkStackPanel(const AppLocalizations& s, NetworkStackPanelInputs in,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("network-stack-panel"));
  using C = LanternwickColors;
  const TextStyle body = LanternwickType::bodyPanel();
  auto content = column();
  if (in.compact)
    content.add(styledText(qs(s.deskStackTitle()), LanternwickType::panelTitle())).space(6);
  content.add(
      styledText(qs(in.windows ? s.deskStackIntroWindows() : s.deskStackIntroLinux()), body));
  content.space(12);
  auto actions = row();
  // While a reading is in progress the button keeps its place but gets an empty function, so
  // pressing it again starts nothing.
  auto* button = new SecondaryAction(qs(in.reading ? s.deskStackReading() : s.deskStackRead()),
                                     glyphIcon(KitGlyph::check),
                                     in.reading ? std::function<void()>() : in.read, 40);
  button->setObjectName(QStringLiteral("network-stack-read"));
  actions.add(button);
  if (in.reading) actions.space(12).add(new CircularProgress(16, 2), 0, Qt::AlignVCenter);
  actions.stretch();
  content.add(actions.widget());
  // Evidence takes precedence over the failure flag: when lines are present they are shown even if
  // readFailed is set. With neither lines nor a failure, nothing follows the button.
  if (!in.reading && !in.evidenceLines.empty()) {
    content.space(12).add(
        styledText(qs(s.deskStackSent()),
                   LanternwickType::interpretation().withColor(C::textMuted).withWeight(600)));
    for (const auto& line : in.evidenceLines) {
      // A plain label, not the kit's drawn text: the user can select and copy what the AI doctor
      // will read.
      auto* evidence = new QLabel(qs(line));
      evidence->setObjectName(QStringLiteral("network-stack-evidence"));
      // QLabel guesses the format by default, and a line that looks like markup would be rendered
      // as rich text. Plain text keeps each line exactly as it was read.
      evidence->setTextFormat(Qt::PlainText);
      evidence->setWordWrap(true);
      evidence->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      evidence->setCursor(Qt::IBeamCursor);
      evidence->setFont(body.font());
      evidence->setStyleSheet(
          QStringLiteral("QLabel { color: %1; background: transparent; }").arg(body.color.name()));
      content.space(4).add(evidence);
    }
  } else if (!in.reading && in.readFailed) {
    content.space(12).add(styledText(qs(s.deskStackFailed()), body.withColor(C::caution)));
  }
  auto* panel = new SurfacePanel(
      content.widget(), in.compact ? std::nullopt : std::optional<QString>(qs(s.deskStackTitle())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);
}

QCoro::Task<std::optional<bool>> askNetworkStackConsent(QPointer<QWidget> context) {
  // The widget may be destroyed before the coroutine runs. That counts as no choice, the same as a
  // dismissed dialog, and not as a denial.
  if (!context) co_return std::nullopt;
  const auto strings = appStrings(context);
  auto* body = new QScrollArea;
  body->setFrameShape(QFrame::NoFrame);
  // The text follows the width of the scroll area and wraps; a long text then scrolls vertically
  // once the area reaches its maximum height of 320 pixels.
  body->setWidgetResizable(true);
  body->setMaximumHeight(320);
  body->setWidget(styledText(qs(strings->deskStackConsentBody()), LanternwickType::bodyPanel()));
  std::vector<ShellDialog::Button> buttons{{qs(strings->deskConsentDeny()),
                                            false,
                                            false,
                                            QStringLiteral("network-stack-deny"),
                                            {},
                                            false,
                                            {}},
                                           {qs(strings->deskConsentAllow()),
                                            true,
                                            true,
                                            QStringLiteral("network-stack-allow"),
                                            {},
                                            false,
                                            {}}};
  QPointer<ShellDialog> dialog =
      new ShellDialog(context, qs(strings->deskStackConsentTitle()), body, std::move(buttons));
  dialog->setObjectName(QStringLiteral("network-stack-consent"));
  // The dialog may be gone when the answer arrives: how it ended is noted as it ends.
  auto dismissed = std::make_shared<bool>(true);
  ShellDialog* shown = dialog.data();
  // The dialog is both sender and context object, so the connection ends with it and the raw
  // pointer is valid whenever the handler runs. The handler holds its own share of the flag, which
  // therefore doesn't depend on the coroutine's frame. It is connected before the dialog is shown,
  // so an early end is noted too.
  QObject::connect(shown, &ShellDialog::finished, shown,
                   [shown, dismissed](bool) { *dismissed = shown->wasDismissed(); });
  dialog->show();
  const bool answer = co_await dialogAnswer(dialog);
  // This must be checked before the answer is used, because a bool alone can't tell a denial from
  // a dialog closed without a choice. The flag starts as true, so a dialog that vanishes without
  // reporting its end also yields none.
  if (*dismissed) co_return std::nullopt;
  co_return answer;
}

}  // namespace lanternwick
