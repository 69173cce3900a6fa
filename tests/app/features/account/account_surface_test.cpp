// The Account section and the deletion flow over a plain view model: the sync line, the typed
// confirmation, and the receipt or failure shown exactly as the backend answered.
#include "app/features/account/ui/account_surface.h"
#include "app/features/account/ui/delete_account_dialog.h"

#include "app/core/change_notifier.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace lanternwick::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the real account model with plain fields that a test sets before acting. Assigning
// a field notifies no listener, so a test that needs the surface to follow a change must trigger
// that itself.
class FakeAccountModel final : public ChangeNotifier, public AccountViewModel {
 public:
  bool canSync = true;
  std::optional<DateTime> syncedAt;
  // Starts as a failure with a telling text, so a test that forgets to set an answer cannot pass
  // as a successful deletion.
  AccountDeletionResult answer = AccountDeletionResult{AccountDeletionFailed{"not set"}};
  int deletions = 0;

  // Hands the listener calls to ChangeNotifier's implementation. Declaring the name here hides the
  // base overloads, so the using line below brings ChangeSource's back.
  ListenerId addListener(Listener listener) override {
    return ChangeNotifier::addListener(std::move(listener));
  }
  void removeListener(ListenerId id) override { ChangeNotifier::removeListener(id); }
  using ChangeSource::addListener;
  bool compactLayout() const override { return false; }
  bool canSyncPreferences() const override { return canSync; }
  const std::optional<DateTime>& preferencesSyncedAt() const override { return syncedAt; }
  // No value means that no bundle was written; the reason shown to the user is then taken from
  // lastError, which returns the error field.
  QCoro::Task<std::optional<std::string>> exportSupportBundle() override { co_return std::nullopt; }
  std::optional<UserFailure> lastError() const override { return error; }
  std::optional<std::string> error;
  // Counts each call, so tests can prove that a refused confirmation reached no deletion. The
  // answer is copied out and stays available for another call.
  QCoro::Task<AccountDeletionResult> deleteAccount() override {
    ++deletions;
    co_return answer;
  }
};

// Dialog answers resume their flows from the event loop: give them a moment.
void accountSettle() {
  // The condition is never true, so this waits for the full 150 ms.
  waitUntil([] { return false; }, 150ms);
  for (int i = 0; i < 5; ++i) {
    // processEvents alone does not reliably carry out deleteLater, so deferred deletions are sent
    // by hand. Otherwise closed dialogs could stay in the window and still be found by name. The
    // rounds repeat because handling one event may post another.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

TEST(DeleteAccount, OnlyTheWordArmsTheButton) {
  struct Case {
    const char* typed;
    bool armed;
  };
  // Outer blanks, a line end and letter case are forgiven, but the word must be whole: a missing
  // letter, an extra one or an inner space leaves the button off.
  const std::vector<Case> cases = {{"DELETE", true},   {"  delete ", true}, {"DeLeTe", true},
                                   {"", false},        {"DELETES", false},  {"DE LETE", false},
                                   {"delete\n", true}, {"DELET", false}};
  for (const Case& c : cases)
    EXPECT_EQ(deleteAccountArmed(QString::fromUtf8(c.typed)), c.armed) << c.typed;
}

TEST(DeleteAccount, RowLabelsAndUnknownKeys) {
  const auto s = lookupAppLocalizations(AppLocale{"en", "", ""});
  EXPECT_EQ(accountRowLabel(*s, "speed_test_results"), QStringLiteral("saved tests"));
  EXPECT_EQ(accountRowLabel(*s, "auth_user"), QStringLiteral("sign-in record"));
  // This key has no wording of its own and falls back to the key with its underscores turned into
  // spaces, so a table newly reported by the backend still gets a readable line.
  EXPECT_EQ(accountRowLabel(*s, "ai_memory_entry"), QStringLiteral("ai memory entry"));
}

TEST(AccountSurface, SyncLine) {
  const auto s = lookupAppLocalizations(AppLocale{"en", "", ""});
  FakeAccountModel model;
  EXPECT_EQ(AccountSurface::syncLine(*s, model), QStringLiteral("Not synced yet."));
  // The text names no time zone, and the line must show its hour and minute unchanged.
  model.syncedAt = parseIso8601("2026-12-13T09:05:00");
  EXPECT_EQ(AccountSurface::syncLine(*s, model), QStringLiteral("Last synced 09:05."));
  // The same time of day in every language.
  const auto german = lookupAppLocalizations(AppLocale{"de", "", ""});
  EXPECT_EQ(AccountSurface::syncLine(*german, model),
            QStringLiteral("Zuletzt synchronisiert 09:05."));
  // An earlier sync does not matter once sync is not configured.
  model.canSync = false;
  EXPECT_EQ(AccountSurface::syncLine(*s, model),
            QStringLiteral("Preference sync isn't available on this build."));
}

// Shows the surface in a real window over the fake model. The window owns the surface as its
// child, so surface_ must not be deleted here. model_ is declared before window_ and so is
// destroyed after it, which keeps the model alive for as long as the surface uses it.
class DeletionFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.resize(1280, 900);
    surface_ = new AccountSurface(model_, &window_);
    // The window has no layout, so the surface has to be given its size by hand.
    surface_->resize(window_.size());
    window_.show();
    accountSettle();
  }
  // Looks a dialog up by object name and returns null if it is not there. A closed dialog is found
  // until its deferred deletion has run, so call accountSettle before checking that one has gone.
  ShellDialog* dialog(const char* name) {
    return window_.findChild<ShellDialog*>(QString::fromLatin1(name));
  }
  // Opens the flow and types into the confirmation.
  ShellDialog* openAndType(const QString& typed) {
    auto* start = window_.findChild<QAbstractButton*>(QStringLiteral("account-delete"));
    // ASSERT macros need a function that returns void, so the failure is recorded and null
    // returned; callers assert on the result.
    EXPECT_NE(start, nullptr);
    if (!start) return nullptr;
    start->click();
    accountSettle();
    ShellDialog* confirm = dialog("account-delete-confirm");
    EXPECT_NE(confirm, nullptr);
    if (!confirm) return nullptr;
    // setText emits textChanged just as typing does, so the dialog can update its button.
    confirm->findChild<QLineEdit*>()->setText(typed);
    return confirm;
  }
  QStringList textsOf(QWidget* root) {
    QStringList out;
    // StyledText has no meta-object of its own: look at every widget.
    for (QWidget* widget : root->findChildren<QWidget*>())
      if (auto* text = dynamic_cast<StyledText*>(widget)) out << text->text();
    return out;
  }

  FakeAccountModel model_;
  QWidget window_;
  AccountSurface* surface_ = nullptr;
};

TEST_F(DeletionFlow, NothingIsDeletedWithoutTheTypedWordAndAYes) {
  ShellDialog* confirm = openAndType(QStringLiteral(" delete "));
  ASSERT_NE(confirm, nullptr);
  KitButton* button = confirm->button(QStringLiteral("account-delete-permanently"));
  EXPECT_TRUE(button->isEnabled());
  // The button must follow the text both ways: emptying the field after a valid word switches it
  // off again.
  confirm->findChild<QLineEdit*>()->clear();
  EXPECT_FALSE(button->isEnabled());
  confirm->dismiss();
  accountSettle();
  EXPECT_EQ(model_.deletions, 0);

  confirm = openAndType(QStringLiteral("DELETE"));
  // The right word alone deletes nothing; choosing to keep the account still ends the flow without
  // a call to the model.
  confirm->button(QStringLiteral("account-keep"))->click();
  accountSettle();
  EXPECT_EQ(model_.deletions, 0);
}

TEST_F(DeletionFlow, ShowsExactlyWhatTheBackendReported) {
  struct Case {
    const char* name;
    AccountDeletionResult answer;
    const char* dialogName;
    std::vector<const char*> expected;
  };
  // A row is shown as its count, two spaces and its label, so billing_row with 3 reads "3  billing
  // row" through the fallback label. Rows with zero are left out. If all are zero the deletion
  // still counts as done, and one sentence replaces the list. A failure opens a different dialog
  // with the backend's text.
  const std::vector<Case> cases = {
      {"receipt",
       AccountDeleted{{{"auth_user", 1}, {"app_device", 0}, {"billing_row", 3}},
                      "Invoices are kept."},
       "account-deleted",
       {"Removed:", "1  sign-in record", "3  billing row", "Invoices are kept."}},
      {"all zero",
       AccountDeleted{{{"auth_user", 0}}, "Nothing else held."},
       "account-deleted",
       {"There was nothing left to remove.", "Nothing else held."}},
      {"refused",
       AccountDeletionFailed{"Cancel your plan first."},
       "account-delete-failed",
       {"Cancel your plan first."}},
  };
  for (const Case& c : cases) {
    model_.answer = c.answer;
    // The same model serves all rows, so its count keeps growing and each row compares with its
    // own start.
    const int before = model_.deletions;
    ShellDialog* confirm = openAndType(QStringLiteral("DELETE"));
    ASSERT_NE(confirm, nullptr);
    confirm->button(QStringLiteral("account-delete-permanently"))->click();
    // The result appears after the flow resumes from the event loop, so it is waited for. The test
    // stops if it does not come, because the lines below use the dialog.
    ASSERT_TRUE(waitUntil([&] { return dialog(c.dialogName) != nullptr; }, 5s)) << c.name;
    accountSettle();
    EXPECT_EQ(model_.deletions, before + 1);
    EXPECT_EQ(dialog("account-deleting"), nullptr) << c.name << ": progress still shown";
    const QStringList shown = textsOf(dialog(c.dialogName));
    for (const char* line : c.expected)
      EXPECT_TRUE(shown.contains(QString::fromUtf8(line))) << c.name << ": " << line;
    // The first row reports app_device with 0, which must not turn up as a line of its own.
    EXPECT_FALSE(shown.contains(QStringLiteral("0  devices"))) << c.name;
    // The result has to be closed and gone before the next row opens the flow in the same window.
    dialog(c.dialogName)->button(QStringLiteral("account-result-close"))->click();
    accountSettle();
  }
}

TEST_F(DeletionFlow, DeletePermanentlyIsDrawnInTheErrorColours) {
  ShellDialog* confirm = openAndType(QStringLiteral("DELETE"));
  ASSERT_NE(confirm, nullptr);
  KitButton* destroy = confirm->button(QStringLiteral("account-delete-permanently"));
  KitButton* keep = confirm->button(QStringLiteral("account-keep"));
  ASSERT_NE(destroy, nullptr);
  ASSERT_NE(keep, nullptr);
  const ThemeData& theme = AppTheme::shared();
  EXPECT_TRUE(destroy->destructive());
  // A filled button has the error colour as its background, so its label takes onError; other
  // kinds draw the label itself in the error colour.
  EXPECT_EQ(destroy->foreground(), destroy->kind() == KitButton::Kind::filled
                                       ? theme.colorScheme.onError
                                       : theme.colorScheme.error);
  // Drawn: a row through the button's middle carries the error colour.
  const QImage shot = destroy->grab().toImage();
  bool errorPixel = false;
  // Scans the middle row until one pixel matches. Each channel may be off by up to 7, so a red of
  // 186 accepts 179 to 193, which leaves room for blending and rounding. One match is enough,
  // since an unfilled button shows the colour just in its thin strokes.
  for (int x = 0; x < shot.width() && !errorPixel; ++x) {
    const QColor c = shot.pixelColor(x, shot.height() / 2);
    errorPixel = std::abs(c.red() - theme.colorScheme.error.red()) < 8 &&
                 std::abs(c.green() - theme.colorScheme.error.green()) < 8 &&
                 std::abs(c.blue() - theme.colorScheme.error.blue()) < 8;
  }
  EXPECT_TRUE(errorPixel);
  EXPECT_FALSE(keep->destructive());
  confirm->dismiss();
  accountSettle();
}

TEST_F(DeletionFlow, AFailedExportSaysWhyItFailed) {
  // The fake's export returns no path, so this text is what the message must end with.
  model_.error = "No space left on device";
  auto* exportButton = window_.findChild<QAbstractButton*>(QStringLiteral("account-export-bundle"));
  ASSERT_NE(exportButton, nullptr);
  exportButton->click();
  accountSettle();
  // The bar is looked up in the window, outside the surface's own dialogs, and its full sentence
  // is read from the accessible name.
  auto* bar = window_.findChild<QWidget*>(QStringLiteral("snack-bar"));
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->accessibleName(),
            QStringLiteral("Could not write the support bundle: No space left on device"));
}

}  // namespace
}  // namespace lanternwick::test
