/*
 * Runs account deletion as a chain of dialogs: a typed confirmation, a progress dialog while the
 * action runs, then a receipt or an error. showDeleteAccountFlow drives the chain and the helpers
 * build one dialog each. They hand back QPointers because a dialog can be destroyed while the flow
 * is suspended. The context widget can vanish during a wait too, so the flow tests it again after
 * each wait that is followed by more work. The confirm button follows deleteAccountArmed, and
 * receipt rows take their wording from accountRowLabel.
 */
#include "app/features/account/ui/delete_account_dialog.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QLineEdit>
#include <QPointer>

namespace lanternwick {
namespace {

ShellDialog::Button accountDialogButton(const QString& label, bool answer, bool emphasised,
                                        const QString& objectName) {
  return ShellDialog::Button::answering(label, answer, emphasised, objectName);
}

// Builds the confirmation with its delete button disarmed. The keep button answers false and the
// delete button answers true, which is the value the flow waits for.
QPointer<ShellDialog> confirmDeleteDialog(QWidget* context, const AppLocalizations& s) {
  auto content = column();
  content.add(styledText(qs(s.accountDeleteConfirmBody()), LanternwickType::body()));
  content.space(10);
  content.add(styledText(qs(s.accountDeleteConfirmIrreversible()),
                         LanternwickType::body().withWeight(600)));
  content.space(10);
  content.add(styledText(qs(s.accountDeleteConfirmTypePrompt()), LanternwickType::body()));
  content.space(8);
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("account-delete-confirm-field"));
  // Capitals, no suggestions: the word is typed as shown.
  field->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; "
                                      "padding: 6px 8px; color: %2; background: transparent; }")
                           .arg(lwColor(LanternwickColors::borderStrong).name(),
                                lwColor(LanternwickColors::textPrimary).name()));
  content.add(field);
  std::vector<ShellDialog::Button> buttons = {
      accountDialogButton(qs(s.accountKeepAccount()), false, false, QStringLiteral("account-keep")),
      accountDialogButton(qs(s.accountDeletePermanently()), true, true,
                          QStringLiteral("account-delete-permanently")),
  };
  QPointer<ShellDialog> dialog = new ShellDialog(context, qs(s.accountDeleteConfirmTitle()),
                                                 content.widget(), std::move(buttons));
  dialog->setObjectName(QStringLiteral("account-delete-confirm"));
  // The button is found by object name, so this string must stay equal to the one in the button
  // list above; the disarming below depends on the match.
  KitButton* confirm = dialog->button(QStringLiteral("account-delete-permanently"));
  if (confirm) {
    // The one button here that loses something for good is drawn in the error colours.
    confirm->setDestructive(true);
    // textChanged fires only on an edit, so the button has to start disabled for the still empty
    // field.
    confirm->setEnabled(false);
    // Passing confirm as the context object ends the connection when the button is destroyed, so
    // the captured pointer is not used after that.
    QObject::connect(field, &QLineEdit::textChanged, confirm, [confirm](const QString& text) {
      confirm->setEnabled(deleteAccountArmed(text));
    });
  }
  field->setFocus();
  return dialog;
}

// Has no buttons and cannot be dismissed by the user, so the flow must close it by calling answer.
QPointer<ShellDialog> progressDialog(QWidget* context, const AppLocalizations& s) {
  auto content = row();
  content.add(new CircularProgress(18, 2));
  content.space(12);
  content.add(styledText(qs(s.accountDeletingProgress()), LanternwickType::body()), 1);
  QPointer<ShellDialog> dialog =
      new ShellDialog(context, QString(), content.widget(), {}, /*dismissible=*/false);
  dialog->setObjectName(QStringLiteral("account-deleting"));
  return dialog;
}

// Handles both outcomes of the variant. The object name set at the end also differs by outcome, so
// the two dialogs can be told apart without reading their text.
QPointer<ShellDialog> resultDialog(QWidget* context, const AppLocalizations& s,
                                   const AccountDeletionResult& result) {
  auto content = column();
  QString title;
  QString button;
  if (const auto* deleted = std::get_if<AccountDeleted>(&result)) {
    title = qs(s.accountDeletedTitle());
    button = qs(s.accountDone());
    const auto removed = deleted->removed();
    // An empty receipt gets a sentence of its own, so a deletion that removed no rows does not
    // show a heading with nothing under it.
    if (removed.empty()) {
      content.add(styledText(qs(s.accountDeletedNothing()), LanternwickType::body(), 0,
                             QStringLiteral("account-deleted-nothing")));
    } else {
      content.add(styledText(qs(s.accountDeletedRemovedLabel()), LanternwickType::body()));
      content.space(6);
      int index = 0;
      for (const auto& [key, count] : removed) {
        // A count of 3 under the unlisted key "foo_bar" reads "3  foo bar". The index starts at 0
        // and gives each row its own object name, the first being account-deleted-row-0.
        content.add(
            styledText(QString::number(count) + QStringLiteral("  ") + accountRowLabel(s, key),
                       LanternwickType::monoValue(), 0,
                       QStringLiteral("account-deleted-row-%1").arg(index++)));
      }
    }
    if (!deleted->notice.empty()) {
      content.space(10);
      // The backend's own words, shown as plain text.
      content.add(styledText(qs(deleted->notice), LanternwickType::body(), 0,
                             QStringLiteral("account-deleted-notice")));
    }
  } else {
    title = qs(s.accountDeleteFailedTitle());
    button = qs(s.accountClose());
    content.add(styledText(qs(std::get<AccountDeletionFailed>(result).error),
                           LanternwickType::body(), 0, QStringLiteral("account-delete-error")));
  }
  std::vector<ShellDialog::Button> buttons = {
      accountDialogButton(button, true, true, QStringLiteral("account-result-close"))};
  QPointer<ShellDialog> dialog =
      new ShellDialog(context, title, content.widget(), std::move(buttons));
  dialog->setObjectName(std::holds_alternative<AccountDeleted>(result)
                            ? QStringLiteral("account-deleted")
                            : QStringLiteral("account-delete-failed"));
  return dialog;
}

}  // namespace

// Case and outer blanks are forgiven, nothing else: " delete " becomes "DELETE" and arms the
// button, while "DELETE ME" and an empty field do not.
bool deleteAccountArmed(const QString& typed) {
  return typed.trimmed().toUpper() == QStringLiteral("DELETE");
}

QString accountRowLabel(const AppLocalizations& s, const std::string& key) {
  if (key == "speed_test_results") return qs(s.accountRowSavedTests());
  if (key == "app_device") return qs(s.accountRowDevices());
  if (key == "app_telemetry_event") return qs(s.accountRowDiagnosticEvents());
  if (key == "app_error_occurrence") return qs(s.accountRowErrorReports());
  if (key == "desktop_installation") return qs(s.accountRowInstallations());
  if (key == "auth_user") return qs(s.accountRowSignInRecord());
  // Keeps a row visible when the backend names a table not listed above, as in "user_notes" shown
  // as "user notes".
  return qs(key).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QCoro::Task<void> showDeleteAccountFlow(
    QWidget* context, std::function<QCoro::Task<AccountDeletionResult>()> deleteAction) {
  // The raw pointer may dangle after a suspension, so from here on the widget is reached through
  // this guard.
  QPointer<QWidget> view(context);
  if (!view) co_return;
  const auto strings = appStrings(view);
  QPointer<ShellDialog> confirm = confirmDeleteDialog(view, *strings);
  const bool yes = co_await dialogAnswer(confirm);
  // The last point at which nothing has been deleted. The action needs both a yes and a living
  // view, because without the view its outcome could not be shown.
  if (!yes || !view) co_return;

  QPointer<ShellDialog> progress = progressDialog(view, *strings);
  // deleteAction was taken by value and so lives in the coroutine frame, which keeps its captures
  // valid until the flow ends.
  auto deleting = deleteAction();
  const AccountDeletionResult result = co_await std::move(deleting);
  // Closed whether or not the view is still there, so it never stays over the window.
  if (progress) progress->answer(true);
  if (!view) co_return;
  QPointer<ShellDialog> shown = resultDialog(view, *appStrings(view), result);
  // The answer is ignored; waiting here just keeps the flow's task unfinished until the result
  // dialog is done.
  co_await dialogAnswer(shown);
}

}  // namespace lanternwick
