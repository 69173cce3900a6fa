/*
 * Builds the administrator-permission dialog and turns the user's reply into a plain value. One
 * function creates the dialog and can hand out its check box; the other shows it through that
 * function, follows the box while it waits, and returns the button choice together with the last
 * box state.
 */
#include "app/features/elevation/ui/admin_dialog.h"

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

// Without a description the catalogue's default body is used. A null boxOut is allowed and means
// that the caller does not need the box.
ShellDialog* showAdminDialog(QWidget* context, std::optional<QString> description,
                             bool alwaysInitially, KitCheckBox** boxOut) {
  const auto strings = appStrings(context);
  auto body = column();
  body.add(styledText(description.value_or(qs(strings->adminDialogBody())),
                      LanternwickType::bodyPanel(), 0, QStringLiteral("admin-body")));
  body.space(12);
  auto* box =
      new KitCheckBox(qs(strings->adminDialogAlways()), qs(strings->adminDialogAlwaysHelp()));
  box->setObjectName(QStringLiteral("always-run-as-admin"));
  box->setChecked(alwaysInitially);
  body.add(box);
  if (boxOut) *boxOut = box;
  auto* dialog = new ShellDialog(
      context, qs(strings->adminDialogTitle()), body.widget(),
      {ShellDialog::Button{
           qs(strings->deskCancel()), false, false, QStringLiteral("admin-cancel"), {}, false, {}},
       ShellDialog::Button{qs(strings->optimizerRelaunchElevated()),
                           true,
                           true,
                           QStringLiteral("admin-relaunch"),
                           {},
                           false,
                           {}}});
  dialog->setObjectName(QStringLiteral("admin-dialog"));
  return dialog;
}

QCoro::Task<AdminDialogAnswer> askAdminPermission(QWidget* context,
                                                  std::optional<QString> description,
                                                  bool alwaysInitially) {
  KitCheckBox* box = nullptr;
  QPointer<ShellDialog> dialog =
      showAdminDialog(context, std::move(description), alwaysInitially, &box);
  QPointer<KitCheckBox> guard(box);
  // Starts from the initial state because toggled is emitted on changes only: a box the user
  // leaves alone reports nothing. Following the signal also means the box need not be read after
  // the wait, when the dialog may be gone.
  bool always = alwaysInitially;
  const auto connection =
      QObject::connect(box, &QAbstractButton::toggled, box, [&always](bool on) { always = on; });
  const bool relaunch = co_await dialogAnswer(dialog);
  // The handler writes to a local of this coroutine, so it must not stay connected once the
  // coroutine ends.
  QObject::disconnect(connection);
  co_return AdminDialogAnswer{relaunch, always};
}

}  // namespace lanternwick
