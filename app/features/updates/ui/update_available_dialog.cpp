/*
 * Builds the dialog that offers an update and returns it to the caller without waiting for an
 * answer. The check result decides its content: a critical state changes the title, the icon and
 * the Later text and lets the result's message in, the manifest supplies the version line and the
 * release notes, and the build supplies the size line and the download button. Agreeing does not
 * install directly; the dialog's finished signal carries the answer to the install callback.
 */
#include "app/features/updates/ui/update_available_dialog.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"

#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace lanternwick {

using C = LanternwickColors;

ShellDialog* showUpdateAvailableDialog(QWidget* context, const QString& currentVersion,
                                       std::function<void(DesktopUpdateBuild)> install,
                                       std::function<void(QString)> link,
                                       const DesktopUpdateResult& result) {
  const bool critical = result.state == DesktopUpdateState::critical;
  const auto strings = appStrings(context);
  // s refers to the object that strings holds, so strings must stay alive while the dialog is
  // being built.
  const AppLocalizations& s = *strings;
  const ThemeData& theme = AppTheme::shared();
  auto body = column();
  if (result.manifest) {
    body.add(styledText(qs(s.accountUpdateVersionInfo(result.manifest->latestVersion,
                                                      currentVersion.toStdString())),
                        LanternwickType::bodyPanel(), 0, QStringLiteral("update-version")));
  }
  // A message on a result that is not critical is left out, as is an empty one.
  if (critical && result.message && !result.message->empty()) {
    auto* box = new FrameBox(lwTint(theme.colorScheme.errorContainer, 0.35), std::nullopt, 8);
    box->setObjectName(QStringLiteral("update-message"));
    auto inner = column(box);
    inner.boxLayout()->setContentsMargins(12, 12, 12, 12);
    inner.add(
        styledText(qs(*result.message), LanternwickType::bodyPanel().withColor(C::textPrimary)));
    body.space(12).add(box);
  }
  if (result.build) {
    body.space(12).add(
        styledText(qs(s.accountUpdateBuildLine(upperFor(s, result.build->format).toStdString(),
                                               result.build->size)),
                   LanternwickType::interpretation(), 1, QStringLiteral("update-build")));
  }
  body.space(12).add(
      styledText(qs(s.accountUpdateVerifiedHint()), LanternwickType::interpretation()));

  std::vector<ShellDialog::Button> buttons;
  if (result.manifest) {
    // Copied as text into the button's lambda, because the press comes after this function has
    // returned and result may be gone.
    const QString notes = result.manifest->releaseNotesUrl.toString();
    buttons.push_back({qs(s.accountUpdateWhatsNew()),
                       false,
                       false,
                       QStringLiteral("update-whats-new"),
                       [link, notes] {
                         if (link) link(notes);
                       },
                       true,
                       {}});
  }
  buttons.push_back({qs(critical ? s.accountUpdateNotNow() : s.accountUpdateLater()),
                     false,
                     false,
                     QStringLiteral("update-later"),
                     {},
                     false,
                     {}});
  // Without a build there is nothing to download, so a result with only a manifest offers What's
  // new and the Later button.
  if (result.build) {
    // No press handler is set: the answer reaches install through the finished signal connected
    // below.
    buttons.push_back({qs(s.accountUpdateDownloadVerify()),
                       true,
                       true,
                       QStringLiteral("update-download"),
                       {},
                       false,
                       shellGlyphIcon(ShellGlyph::verified)});
  }
  auto* dialog = new ShellDialog(
      context, qs(critical ? s.accountUpdateRequiredTitle() : s.deskUpdateAvailable()),
      body.widget(), std::move(buttons), true, 480);
  dialog->setObjectName(QStringLiteral("update-dialog"));
  dialog->setHeaderIcon(shellGlyphIcon(critical ? ShellGlyph::warning : ShellGlyph::systemUpdate),
                        critical ? theme.colorScheme.error : theme.colorScheme.primary);
  if (result.build) {
    // The dialog closes first; the install starts after it answered yes.
    const DesktopUpdateBuild build = *result.build;
    // With context as the receiver, Qt drops the connection when that widget is destroyed, so
    // install does not run for a window that is gone.
    QObject::connect(dialog, &ShellDialog::finished, context, [install, build](bool yes) {
      if (yes && install) install(build);
    });
  }
  return dialog;
}

}  // namespace lanternwick
