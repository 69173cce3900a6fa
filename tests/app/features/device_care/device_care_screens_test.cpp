/*
 * Drives the This PC screens for storage, memory, performance and health scan in real top-level
 * windows, against a fake view model, and checks the words shown, which buttons can be pressed and
 * which calls reach the model. A test fills the fake's fields, puts a surface into a ScreenWindow
 * and finds widgets by object name. After it changes the fake it calls changed() and lets
 * settleScreens() run, because the widgets take in new state through the event loop. Clearing,
 * moving and deleting go from a button through a dialog to a snack bar, so the tests wait for each
 * stage before they touch it. Pure helpers that word or weigh figures are called directly, without
 * a window.
 */
#include "app/core/async_signal.h"
#include "app/features/device_care/ui/device_care_surface.h"
#include "app/features/device_care/ui/memory_surface.h"
#include "app/features/device_care/ui/performance_surface.h"
#include "app/features/device_care/ui/smart_care_surface.h"
#include "app/features/device_care/ui/storage_actions.h"
#include "app/features/device_care/ui/storage_surface.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "tests/app/features/device_care/fake_device_care_view_model.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QToolTip>
#include <QVBoxLayout>

namespace lanternwick {
namespace {

using test::FakeDeviceCareViewModel;

// The caller owns the catalogue. Called inline, as in fromStdString(screenEnglish()->...), it
// lives until the end of the full expression, long enough for the text to be copied into the
// QString.
std::unique_ptr<AppLocalizations> screenEnglish() {
  return lookupAppLocalizations({"en", "", ""});
}

// Lets posted work finish without waiting for a condition. Several rounds are run because handling
// one event can post another, such as a rebuild that schedules deletions. It does not wait for
// timers or slow tasks; tests use waitUntil for those.
void settleScreens(int rounds = 6) {
  for (int i = 0; i < rounds; ++i) {
    // Deferred deletions are sent by hand: processEvents() called outside a running event loop
    // leaves deleteLater() objects alive, and findIn would go on finding widgets that were already
    // replaced.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// Searches the descendants at any depth, but not the root itself, and gives null when none has
// both the name and the type. The default type suits checks that a part of the screen is there or
// absent.
template <typename T = QWidget>
T* findIn(QWidget* root, const QString& name) {
  return root->findChild<T*>(name);
}

// A missing text comes back as a marker holding its name, so a failed comparison says which widget
// was not found. A widget that has the name but is not a StyledText counts as missing too.
QString textOf(QWidget* root, const QString& name) {
  auto* text = findIn<StyledText>(root, name);
  return text ? text->text() : QStringLiteral("(missing %1)").arg(name);
}

// The message is read from the accessible name, so the tests also hold the snack bar to telling
// its text to assistive technology.
QStringList snackTexts(QWidget* window) {
  QStringList out;
  for (QWidget* bar : window->findChildren<QWidget*>(QStringLiteral("snack-bar"))) {
    // A bar that has been hidden can still be a child of the window; its old message must not
    // count as told.
    if (bar->isVisible()) out << bar->accessibleName();
  }
  return out;
}

// A top-level window at the width given, holding the screen.
struct ScreenWindow {
  // The height is fixed at 900; a test can choose the width the screen is laid out in.
  explicit ScreenWindow(int width = 1280) {
    window.resize(width, 900);
    layout = new QVBoxLayout(&window);
    // The window has to be shown: children of a hidden window report isVisible() as false, and
    // snackTexts() would then come back empty.
    window.show();
  }
  // Adding the screen to the layout hands it to the window, which deletes it. The typed pointer is
  // returned so that a test can ask the surface itself, and the screen has settled by then. A
  // second call places another screen in the same window.
  template <typename T>
  T* put(T* screen) {
    layout->addWidget(screen);
    settleScreens();
    return screen;
  }
  // Destroying the window destroys the screens in it. The tests declare the view model or monitor
  // before the ScreenWindow, so the screens go first and do not refer to a model that is gone.
  QWidget window;
  QVBoxLayout* layout;
};

// By default a finding is a cache that is safe to delete, the kind whose row offers a clear. The
// path is built from the title, so tests that refuse a path or mark it in use must spell the same
// path: "pip" gives the .cache/pip folder.
StorageFinding findingOf(std::string title, std::int64_t bytes,
                         ReclaimSafety safety = ReclaimSafety::safeToDelete,
                         StorageCategory category = StorageCategory::caches) {
  StorageFinding f;
  f.title = title;
  f.path = "/home/ana/.cache/" + title;
  f.bytes = bytes;
  f.safety = safety;
  f.category = category;
  f.explanation = "Rebuilt on demand.";
  return f;
}

// An insight with one drive, scanned now. The default figures, 99 free of 1000 bytes, stay below 1
// KB so that the headline shows them unrounded.
StorageInsight insightWith(std::vector<StorageFinding> findings, std::int64_t total = 1000,
                           std::int64_t free = 99) {
  StorageInsight insight;
  insight.findings = std::move(findings);
  insight.scannedAt = DateTime::local(std::chrono::system_clock::now());
  insight.drives = {{"/", std::nullopt, total, free, true}};
  return insight;
}

// The same view in two states. Idle, it offers a quick and a deep scan; busy, it offers a cancel
// and no way to start a second scan.
TEST(StorageScreen, BeforeTheFirstScanAndWhileAScanRuns) {
  FakeDeviceCareViewModel vm;
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-meta")), QStringLiteral("NOT CHECKED YET"));
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-headline")),
            QString::fromStdString(screenEnglish()->deskStorageFindOutWhatIsUsingDisk()));
  auto* scan = findIn<PrimaryAction>(screen, QStringLiteral("storage-scan"));
  EXPECT_EQ(scan->button()->text(), QStringLiteral("Scan my disk"));
  // There is no scan yet, so there is neither a drive nor a folder to reveal.
  EXPECT_FALSE(findIn<QAbstractButton>(screen, QStringLiteral("storage-reveal"))->isEnabled());
  scan->button()->click();
  findIn<QAbstractButton>(screen, QStringLiteral("storage-deep-scan"))->click();
  // The recorded flag tells the two buttons apart: the plain scan asks with false, the deep scan
  // with true.
  EXPECT_EQ(vm.scans, (std::vector<bool>{false, true}));

  // The test sets the busy state itself; changed() is what makes the screen read it.
  vm.busy = true;
  vm.changed();
  settleScreens();
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-meta")), QStringLiteral("SCANNING..."));
  EXPECT_FALSE(
      findIn<PrimaryAction>(screen, QStringLiteral("storage-scan"))->button()->isEnabled());
  // The two actions behave differently while busy: the main scan button stays but is disabled,
  // while the deep-scan action is taken away altogether.
  EXPECT_EQ(findIn<QWidget>(screen, QStringLiteral("storage-deep-scan")), nullptr);
  findIn<QAbstractButton>(screen, QStringLiteral("storage-cancel"))->click();
  EXPECT_EQ(vm.cancels, 1);
}

TEST(StorageScreen, FiguresFoldersAndWhatEachFolderOffers) {
  FakeDeviceCareViewModel vm;
  std::vector<StorageFinding> findings;
  // Six caches of 100 to 105 bytes and a trash of 90 make seven findings. Rows are numbered from
  // 0, so storage-folder-5 is the sixth and last, and the seventh finding gets no row.
  for (int i = 0; i < 6; ++i) findings.push_back(findingOf("cache" + std::to_string(i), 100 + i));
  findings.push_back(findingOf("Trash", 90, ReclaimSafety::safeToDelete, StorageCategory::trash));
  vm.insight = insightWith(findings, 1000, 99);
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-headline")),
            QStringLiteral("99 B free of 1000 B."));
  EXPECT_NE(findIn(screen, QStringLiteral("storage-folder-5")), nullptr);
  EXPECT_EQ(findIn(screen, QStringLiteral("storage-folder-6")), nullptr);  // six folders shown

  // The trash is never offered for clearing, and says why.
  vm.insight =
      insightWith({findingOf("Trash", 90, ReclaimSafety::safeToDelete, StorageCategory::trash)});
  vm.changed();
  settleScreens();
  auto* folder = findIn(screen, QStringLiteral("storage-folder-0"));
  // The finding is marked safeToDelete, yet the button is missing: the trash category outweighs
  // the safety mark. A cache with the same mark does get a clear.
  EXPECT_EQ(findIn(folder, QStringLiteral("care-clear")), nullptr);
  EXPECT_EQ(textOf(folder, QStringLiteral("care-refusal")),
            QString::fromStdString(screenEnglish()->careRefusalNotReclaimable()));

  // A developer cache that is safe to delete can be cleared and moved.
  auto devCache =
      findingOf("npm", 4096, ReclaimSafety::safeToDelete, StorageCategory::developerTools);
  vm.insight = insightWith({devCache});
  vm.changed();
  settleScreens();
  // The row is looked up again after the change, because a rebuild can replace it and the earlier
  // pointer would then be left dangling.
  folder = findIn(screen, QStringLiteral("storage-folder-0"));
  EXPECT_NE(findIn(folder, QStringLiteral("care-clear")), nullptr);
  EXPECT_NE(findIn(folder, QStringLiteral("care-move")), nullptr);
  findIn<QAbstractButton>(screen, QStringLiteral("storage-reveal"))->click();
  settleScreens();
  // With a drive in the insight, the reveal button opens the drive's root and not the folder of a
  // finding.
  EXPECT_EQ(vm.revealed, (std::vector<std::string>{"/"}));
}

// Two pure helpers: the widths of the breakdown bar, and the path that the reveal button opens.
TEST(StorageScreen, BreakdownWeightsKeepASliverForTinyFindings) {
  // Weights are in thousandths with a floor of 1. Here b holds all 999000 bytes and gets 1000, and
  // a, with 0 bytes, is lifted to 1. The weights may therefore add up to more than 1000, here
  // 1001.
  EXPECT_EQ(storageBreakdownWeights({findingOf("a", 0), findingOf("b", 999000)}),
            (std::vector<int>{1, 1000}));
  // With a total of 0 there is nothing to divide by; the findings still get a weight of 1 apiece
  // and share the bar equally.
  EXPECT_EQ(storageBreakdownWeights({findingOf("a", 0), findingOf("b", 0)}),
            (std::vector<int>{1, 1}));
  // Without a drive the target falls back to the path of the larger finding, 50 bytes against 5,
  // although it is listed second.
  StorageInsight noDrive;
  noDrive.findings = {findingOf("small", 5), findingOf("big", 50)};
  EXPECT_EQ(storageRevealTarget(noDrive), "/home/ana/.cache/big");
  StorageInsight windows;
  // The drive flagged true wins over the one listed first. The backslash matters on Windows, where
  // "C:" alone means the current folder of that drive and "C:\" means its root.
  windows.drives = {{"D:", std::nullopt, 10, 5, false}, {"C:", std::nullopt, 10, 5, true}};
  EXPECT_EQ(storageRevealTarget(windows), "C:\\");
}

// Follows one clear from the button through the dialog to the snack bar. The plan and the outcome
// are set apart on the fake, so the test can tell what was promised from what was done.
TEST(StorageScreen, ClearShowsWhatWillGoFirstAndThenWhatHappened) {
  FakeDeviceCareViewModel vm;
  vm.insight = insightWith({findingOf("pip", 8192)});
  // The two entries add up to the finding's size, 6144 + 2048 = 8192 bytes.
  vm.plan.toDelete = {
      {"wheels", "/home/ana/.cache/pip/wheels", ReclaimEntry::Kind::folder, 6144, {}},
      {"http", "/home/ana/.cache/pip/http", ReclaimEntry::Kind::folder, 2048, {}}};
  // The outcome falls short of the plan: 6144 bytes are freed, shown as 6.0 KB, and one item is
  // skipped.
  vm.reclaimOutcome.freedBytes = 6144;
  vm.reclaimOutcome.skippedRecent = 1;
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  findIn<QAbstractButton>(screen, QStringLiteral("care-clear"))->click();
  ShellDialog* dialog = nullptr;
  // The dialog comes up some time after the click, so it is polled for. The assertion ends the
  // test on a timeout, before the null pointer could be used.
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = w.window.findChild<ShellDialog*>(QStringLiteral("care-clear-dialog"));
    return dialog != nullptr;
  }));
  const QString listed = textOf(dialog, QStringLiteral("care-clear-plan"));
  EXPECT_TRUE(listed.contains(QStringLiteral("wheels"))) << listed.toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral("http")));
  EXPECT_TRUE(vm.reclaimed.empty());  // nothing goes before the answer
  dialog->answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return !snackTexts(&w.window).isEmpty(); }));
  ASSERT_EQ(vm.plansCarriedOut.size(), 1u);
  // Both entries are passed on, including the one that the outcome then reports as skipped:
  // skipping happens while the plan is carried out.
  EXPECT_EQ(vm.plansCarriedOut[0].toDelete.size(), 2u);  // the plan that was shown
  EXPECT_EQ(snackTexts(&w.window).front(),
            QStringLiteral("Cleared 6.0 KB. Skipped 1 still in use."));
  // Something was freed, so the tone is success even though an item was skipped.
  EXPECT_EQ(w.window.findChild<QWidget*>(QStringLiteral("snack-bar"))->property("tone").toString(),
            QStringLiteral("success"));
}

// The figure counts what the rows let the user clear; a folder shown without a Clear adds nothing.
TEST(StorageScreen, TheClearableFigureCountsOnlyRowsWithAClear) {
  FakeDeviceCareViewModel vm;
  // Without a drive the headline has no free space to tell, so it gives the clearable amount,
  // which is the figure under test.
  StorageInsight noDrive;
  noDrive.scannedAt = DateTime::local(std::chrono::system_clock::now());
  // The refused folder has 20 MB against the 2 KB that can be cleared, so counting it by mistake
  // would plainly change the headline.
  noDrive.findings = {findingOf("pip", 2048), findingOf("elsewhere", 20 << 20)};
  vm.insight = noDrive;
  // Must match the path that findingOf() builds from the title "elsewhere".
  vm.refusedPaths = {"/home/ana/.cache/elsewhere"};
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-headline")),
            QString::fromStdString(screenEnglish()->storageHeadlineNoDrive("2.0 KB")));
  EXPECT_EQ(clearableBytes(*vm.insight, vm), 2048);
}

// Files a clear had to leave because they are in use are not promised again: the card counts
// them apart, and says so when nothing else can go.
TEST(StorageScreen, TheCardNeverPromisesWhatIsInUse) {
  // In each row, inUse and clearable add up to the size of the finding.
  struct Case {
    const char* name;
    std::int64_t inUse;
    std::int64_t clearable;
    const char* interpretation;
  };
  // 11400 KB divided by 1024 is 11.13, shown as 11.1 MB. The parts are rounded on their own: 10000
  // KB gives 9.8 MB and 1400 KB gives 1.4 MB, so the two shown figures add up to 11.2 and not
  // 11.1.
  const std::int64_t size = 11'400 * 1024;
  const Case cases[] = {
      {"nothing in use", 0, size, "11.1 MB can be cleared safely."},
      {"part in use", 1'400 * 1024, 10'000 * 1024,
       "9.8 MB can be cleared safely; 1.4 MB is in use right now and stays."},
      {"all in use", size, 0,
       "Nothing can be cleared right now: 11.1 MB is in use. It can go once the programs using "
       "it let go of it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDeviceCareViewModel vm;
    vm.insight = insightWith({findingOf("pip", size)});
    // The first case leaves the map without an entry, so a folder with nothing recorded about it
    // must count as wholly clearable.
    if (c.inUse > 0) vm.inUse["/home/ana/.cache/pip"] = c.inUse;
    ScreenWindow w;
    auto* screen = w.put(new StorageSurface(vm, {}));
    EXPECT_EQ(clearableBytes(*vm.insight, vm), c.clearable);
    auto* card = findIn<MetricColumn>(screen, QStringLiteral("storage-reclaimable"));
    ASSERT_NE(card, nullptr);
    // The whole sentence is compared, because the three cases differ in wording and not just in
    // their figures.
    EXPECT_EQ(card->shownInterpretation(), QString::fromUtf8(c.interpretation));
  }
}

// The section rebuilds while a clear runs (the model notifies): the outcome is still told, also
// when nothing could go because every file was fresh.
TEST(StorageScreen, EveryClearEndsWithWhatItRemoved) {
  FakeDeviceCareViewModel vm;
  vm.insight = insightWith({findingOf("pip", 8192)});
  vm.plan.toDelete = {
      {"wheels", "/home/ana/.cache/pip/wheels", ReclaimEntry::Kind::folder, 6144, {}}};
  vm.reclaimOutcome.freedBytes = 0;
  vm.reclaimOutcome.skippedRecent = 3;
  // Makes the model notify in the middle of the clear, so the row holding the clicked button can
  // be rebuilt while the operation is still under way. The snack bar must not depend on that row.
  vm.notifyWhileClearing = true;
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  findIn<QAbstractButton>(screen, QStringLiteral("care-clear"))->click();
  ShellDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = w.window.findChild<ShellDialog*>(QStringLiteral("care-clear-dialog"));
    return dialog != nullptr;
  }));
  dialog->answer(true);
  ASSERT_TRUE(test::waitUntil([&] { return !snackTexts(&w.window).isEmpty(); }));
  // A freed amount of zero is written out as "0 B", so the user still learns that the clear ended.
  EXPECT_EQ(snackTexts(&w.window).front(), QStringLiteral("Cleared 0 B. Skipped 3 still in use."));
  // Nothing freed is not told as a success.
  EXPECT_EQ(w.window.findChild<QWidget*>(QStringLiteral("snack-bar"))->property("tone").toString(),
            QStringLiteral("standard"));
}

// A folder whose every file is in use: the dialog says nothing can go now and what stays, and
// offers nothing to confirm.
TEST(StorageScreen, AFolderWhollyInUseOffersNothingToClear) {
  FakeDeviceCareViewModel vm;
  vm.insight = insightWith({findingOf("pip", 8192)});
  // The plan has nothing to delete and one kept name. The finding still says 8192 bytes, which
  // lets the test tell whether the dialog adds up the plan or repeats the finding.
  vm.plan.toDelete = {};
  vm.plan.keptRecent = {"wheels"};
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  findIn<QAbstractButton>(screen, QStringLiteral("care-clear"))->click();
  ShellDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = w.window.findChild<ShellDialog*>(QStringLiteral("care-clear-dialog"));
    return dialog != nullptr;
  }));
  const QString listed = textOf(dialog, QStringLiteral("care-clear-plan"));
  // The leading figure is the sum of the plan's entries, 0 B, and not the 8.0 KB of the folder.
  EXPECT_TRUE(listed.startsWith(QStringLiteral("0 B"))) << listed.toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral("1 still in use"))) << listed.toStdString();
  auto* confirm = dialog->button(QStringLiteral("care-clear-confirm"));
  ASSERT_NE(confirm, nullptr);
  // The button stays in place but is disabled, so the user can do no more than dismiss the dialog.
  EXPECT_FALSE(confirm->isEnabled());
  dialog->answer(false);
  test::waitUntil([] { return true; });
  EXPECT_TRUE(vm.plansCarriedOut.empty());
}

// Checks the wording without a window: a refusal, a clear that was partly done, a full clear, and
// a refused move.
TEST(StorageScreen, ReclaimAndRelocationMessages) {
  const auto s = screenEnglish();
  ReclaimOutcome refused;
  // A refusal replaces the sentence with figures; no freed or skipped amounts are told.
  refused.refusal = ReclaimRefusal::unreadable;
  EXPECT_EQ(reclaimMessage(*s, refused), QStringLiteral("Nothing was cleared."));
  ReclaimOutcome both;
  // 1536 bytes are 1.5 KB. With both counts above zero the sentence joins them with "and".
  both.freedBytes = 1536;
  both.skippedRecent = 2;
  both.failedCount = 1;
  EXPECT_EQ(reclaimMessage(*s, both),
            QStringLiteral("Cleared 1.5 KB. Skipped 2 still in use and 1 not permitted."));
  ReclaimOutcome clean;
  // 150 × 1048576 bytes, exactly 150 MB; it is written without the decimal that 1.5 KB carries.
  clean.freedBytes = 157286400;
  EXPECT_EQ(reclaimMessage(*s, clean), QStringLiteral("Cleared 150 MB."));
  EXPECT_EQ(relocationMessage(*s, RelocationRefusal::verifyFailed),
            QStringLiteral("The copy did not match the original, so nothing was deleted."));
}

// The test sets no outcome for the move, so it relies on the fake's default, which is a copy that
// did not finish.
TEST(StorageScreen, AFailedMoveStillTellsTheUser) {
  FakeDeviceCareViewModel vm;
  vm.insight = insightWith(
      {findingOf("gradle", 4096, ReclaimSafety::safeToDelete, StorageCategory::developerTools)});
  // The first field names the volume and also ends up in the object name of its button,
  // care-volume-USB.
  vm.volumes = {{"USB", "/media/ana/USB", 1 << 30, true}};
  ScreenWindow w;
  auto* screen = w.put(new StorageSurface(vm, {}));
  findIn<QAbstractButton>(screen, QStringLiteral("care-move"))->click();
  ShellDialog* dialog = nullptr;
  ASSERT_TRUE(test::waitUntil([&] {
    dialog = w.window.findChild<ShellDialog*>(QStringLiteral("care-volume-dialog"));
    return dialog != nullptr;
  }));
  // Choosing a volume is itself the answer to this dialog; no separate confirmation follows.
  findIn<QAbstractButton>(dialog, QStringLiteral("care-volume-USB"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return !snackTexts(&w.window).isEmpty(); }));
  EXPECT_EQ(snackTexts(&w.window).front(),
            QStringLiteral("The copy did not finish. Nothing was deleted."));
}

TEST(StorageScreen, LocalHistoryClearedIsToldOnlyWhenItWas) {
  for (const bool succeeds : {false, true}) {
    FakeDeviceCareViewModel vm;
    vm.clearSucceeds = succeeds;
    // A plain text error is quoted as it stands after the colon in the snack bar.
    if (!succeeds) vm.error = "Could not save the state file.";
    ScreenWindow w;
    auto* screen = w.put(new StorageSurface(vm, {}));
    findIn<QAbstractButton>(screen, QStringLiteral("storage-delete-app-data"))->click();
    ShellDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      dialog = w.window.findChild<ShellDialog*>(QStringLiteral("storage-delete-dialog"));
      return dialog != nullptr;
    }));
    dialog->answer(true);
    // The attempt is counted whether it succeeds or not, so both runs can wait for the same sign.
    // The snack bar follows the call, which is why the screens are settled afterwards.
    ASSERT_TRUE(test::waitUntil([&] { return vm.clears == 1; }));
    settleScreens();
    // In each run one message must be present and the other absent, so telling both would fail as
    // well.
    EXPECT_EQ(snackTexts(&w.window).contains(QStringLiteral("Local history cleared.")), succeeds);
    EXPECT_EQ(snackTexts(&w.window).contains(
                  QStringLiteral("Local history was not cleared: Could not save the state file.")),
              !succeeds);
  }
}

// A deletion that failed says why in the window's language: the code the controller recorded,
// worded by the catalogue, not the system's English sentence kept for the support bundle.
TEST(StorageScreen, AFailedDeletionSaysWhyInTheLanguageShown) {
  // The expected sentences are spelled out and not taken from the catalogue, so a missing
  // translation that fell back to English would be noticed.
  const struct {
    const char* language;
    const char* snack;
  } cases[] = {
      {"en",
       "Local history was not cleared: Lanternwick could not write its data file. Check that the "
       "disk has free space."},
      {"de",
       "Der lokale Verlauf wurde nicht gelöscht: Lanternwick konnte seine Datendatei nicht "
       "schreiben. Prüfen Sie, ob auf dem Laufwerk Platz frei ist."},
      {"ru",
       "Локальная история не очищена: Lanternwick не удалось записать свой файл данных. "
       "Проверьте, есть ли место на диске."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // A new folder for each language keeps one case's preference from reaching the next.
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    // The selection is run to its end before the window is built, so the screen starts out in the
    // chosen language.
    test::runTask(preference.select(c.language));
    FakeDeviceCareViewModel vm;
    vm.clearSucceeds = false;
    // The failure carries a code and an English detail. The snack bar must word the code; "No
    // space left on device" appears in none of the expected texts.
    vm.error = UserFailure(failure_code::stateSave,
                           "Could not save the app state: No space left on device");
    ScreenWindow w;
    new AppLocaleScope(preference, &w.window);
    auto* screen = w.put(new StorageSurface(vm, {}));
    findIn<QAbstractButton>(screen, QStringLiteral("storage-delete-app-data"))->click();
    ShellDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
      dialog = w.window.findChild<ShellDialog*>(QStringLiteral("storage-delete-dialog"));
      return dialog != nullptr;
    }));
    dialog->answer(true);
    ASSERT_TRUE(test::waitUntil([&] { return vm.clears == 1; }));
    settleScreens();
    // On failure the messages that were shown are printed, joined by a bar.
    EXPECT_TRUE(snackTexts(&w.window).contains(QString::fromUtf8(c.snack)))
        << snackTexts(&w.window).join(QStringLiteral("|")).toStdString();
  }
}

// Opens the section three times on one view model. The widgets go with their window, so what is
// remembered from one to the next must live in the model.
TEST(ThisPcSection, TheSwitchRemembersMemoryButNotPerformance) {
  FakeDeviceCareViewModel vm;
  {
    ScreenWindow w;
    auto* section = w.put(new DeviceCareSurface(vm, {}));
    EXPECT_NE(findIn(section, QStringLiteral("storage-surface")), nullptr);
    findIn<QAbstractButton>(section, QStringLiteral("this-pc-tab-memory"))->click();
    settleScreens();
    EXPECT_NE(findIn(section, QStringLiteral("memory-surface")), nullptr);
    // Showing the tab registers a viewer with the monitor. The count has to return to 0 when the
    // window goes, or the monitor would still count a screen nobody sees.
    EXPECT_EQ(vm.memory->viewers(), 1);
  }
  settleScreens();
  EXPECT_EQ(vm.memory->viewers(), 0);
  // The flag outlives the window and makes the next section open on memory.
  EXPECT_TRUE(vm.memoryTab);
  {
    ScreenWindow w;
    auto* section = w.put(new DeviceCareSurface(vm, {}));
    EXPECT_EQ(section->selected(), DeviceCareSurface::Tab::memory);
    findIn<QAbstractButton>(section, QStringLiteral("this-pc-tab-performance"))->click();
    settleScreens();
    EXPECT_EQ(vm.performance->viewers(), 1);
    // Going to performance clears the memory flag and sets no other, so the third section below
    // opens on storage, the default tab.
    EXPECT_FALSE(vm.memoryTab);
  }
  ScreenWindow w;
  auto* section = w.put(new DeviceCareSurface(vm, {}));
  EXPECT_EQ(section->selected(), DeviceCareSurface::Tab::storage);
}

// Counters that answer only when told to: the view before its first sample.
class HeldCounters final : public DesktopSystemCounters {
 public:
  // A read stays suspended until the test calls answer.fire(json); the value fired becomes the
  // result of the read.
  AsyncSignal<Json> answer;
  QCoro::Task<Json> read(bool) override {
    auto waiting = answer.wait();
    co_return co_await std::move(waiting);
  }
};

TEST(ThisPcSection, SpeaksTheChosenLanguageInEveryView) {
  test::TempDir dir;
  LanguagePreference preference(dir.path());
  test::runTask(preference.select("de"));
  FakeDeviceCareViewModel vm;
  ScreenWindow w;
  new AppLocaleScope(preference, &w.window);
  // The expected words come from the German catalogue, so the test checks that the views use it
  // and does not pin the translation itself.
  const auto german = lookupAppLocalizations({"de", "", ""});
  auto* section = w.put(new DeviceCareSurface(vm, {}, &w.window));
  EXPECT_EQ(
      findIn<QAbstractButton>(section, QStringLiteral("this-pc-tab-storage"))->text().toStdString(),
      german->memoryStorageTab());
  EXPECT_EQ(textOf(section, QStringLiteral("storage-headline")).toStdString(),
            german->deskStorageFindOutWhatIsUsingDisk());
  EXPECT_EQ(
      findIn<QAbstractButton>(section, QStringLiteral("this-pc-tab-memory"))->text().toStdString(),
      german->memoryTitle());
  // A scan made while the program spoke English: its catalogue folder reads in German now, and
  // so do the scan line and the deep-scan action.
  vm.insight = insightWith(
      {findingOf("Recycle Bin", 900, ReclaimSafety::safeToDelete, StorageCategory::trash)});
  vm.changed();
  settleScreens();
  EXPECT_EQ(textOf(section, QStringLiteral("storage-legend-0")).toStdString(),
            german->storageWinRecycleTitle());
  // Just the beginning and the end of the line are compared, because the middle holds the time of
  // the scan, which is the moment the test ran.
  EXPECT_TRUE(textOf(section, QStringLiteral("storage-meta"))
                  .startsWith(QStringLiteral("ZULETZT GESCANNT ")))
      << textOf(section, QStringLiteral("storage-meta")).toStdString();
  EXPECT_TRUE(textOf(section, QStringLiteral("storage-meta"))
                  .endsWith(QStringLiteral(" \u00B7 SCHNELLSCAN")))
      << textOf(section, QStringLiteral("storage-meta")).toStdString();
  EXPECT_EQ(findIn<QAbstractButton>(section, QStringLiteral("storage-deep-scan"))->text(),
            QStringLiteral("Tiefenscan"));
}

// An English window whose own short time would read "8:52 PM": the scan line and the health
// scan's meta write the time of day as every This PC view does, "20:52".
TEST(ThisPcSection, EveryTimeOfDayIsTheTwentyFourHourClock) {
  test::TempDir dir;
  LanguagePreference preference(dir.path());
  test::runTask(preference.select("en"));
  const auto s = screenEnglish();
  // The time is built from a local date and time, so it reads 20:52 in whatever time zone the test
  // runs. The 41 seconds and 250 milliseconds must not show.
  const DateTime evening =
      DateTime::local(std::chrono::system_clock::time_point(std::chrono::milliseconds(
          QDateTime(QDate(2026, 12, 16), QTime(20, 52, 41, 250)).toMSecsSinceEpoch())));
  FakeDeviceCareViewModel vm;
  vm.insight = insightWith({findingOf("npm", 4096)});
  // Replaces the current time that insightWith() put in.
  vm.insight->scannedAt = evening;
  ScreenWindow w;
  new AppLocaleScope(preference, &w.window);
  auto* screen = w.put(new StorageSurface(vm, {}));
  // The expected line is built from the catalogue and upper-cased in the same way as the screen's,
  // so the one thing pinned here is that the time reads "20:52".
  EXPECT_EQ(textOf(screen, QStringLiteral("storage-meta")),
            upperFor(*s, s->deskStorageScanSummary("20:52", s->deskStorageQuickScanLabel())));

  SmartCareScanResult scan;
  scan.timestamp = evening;
  scan.overallConfidence = 80;
  // The scan has no findings, so the count is worded for 0; the confidence of 80 is passed
  // through.
  EXPECT_EQ(careMeta(*s, scan),
            QString::fromStdString(s->careHeroMeta(s->careFindingCount(0), 80, "20:52")));
}

// Two surfaces share one monitor: a full screen and a banner that appears when memory needs
// attention. The first half checks both before a sample exists, the second half after one has
// arrived.
TEST(MemoryScreen, BeforeTheFirstSampleAndTheBanner) {
  auto counters = std::make_shared<HeldCounters>();
  auto monitor = std::make_shared<MemoryMonitor>(
      counters, [] { return false; }, true);
  ScreenWindow w;
  auto* screen = w.put(new MemorySurface(*monitor, false));
  EXPECT_TRUE(screen->holding());
  EXPECT_EQ(textOf(screen, QStringLiteral("memory-physical")), QStringLiteral("—"));
  // A baseline is a sample to compare with, so there is nothing to set until the first one
  // arrives.
  EXPECT_FALSE(findIn<QAbstractButton>(screen, QStringLiteral("memory-baseline"))->isEnabled());
  findIn<QAbstractButton>(screen, QStringLiteral("memory-open-monitor"))->click();
  ASSERT_TRUE(test::waitUntil([&] { return !snackTexts(&w.window).isEmpty(); }));
  EXPECT_EQ(snackTexts(&w.window).front(), QStringLiteral("Could not open a system monitor."));

  auto* banner = w.put(new MemorySurface(*monitor, true));
  // Without a sample the banner stays away and does not warn on unknown figures.
  EXPECT_EQ(findIn(banner, QStringLiteral("home-memory-attention")), nullptr);
  // Both surfaces count as viewers, even though the banner shows nothing yet.
  EXPECT_EQ(monitor->viewers(), 2);
  // The arguments are the earlier and the later size: from 500 to 450 MB is a loss of 50.0 MB. The
  // sign is the true minus, U+2212, and not a hyphen.
  EXPECT_EQ(memoryGrowthText(*screenEnglish(), 500 << 20, 450 << 20),
            QString(QChar(0x2212)) + QStringLiteral("50.0 MB"));
  // Growth carries an explicit plus, and Russian uses a decimal comma.
  EXPECT_EQ(memoryGrowthText(*lookupAppLocalizations({"ru", "", ""}), 450 << 20, 500 << 20),
            QStringLiteral("+50,0 MB"));

  // Releases the pending read. The pressure of 4 brings up the banner, and 17014202368 bytes
  // divided by 1024 three times is 15.85, cut to 15.8 GB by rounding to one decimal from 15.846.
  counters->answer.fire(Json{{"pressure", 4}, {"physicalBytes", 17014202368}});
  // The monitor has the sample first; the surfaces redraw from it afterwards, hence the extra
  // settling.
  ASSERT_TRUE(test::waitUntil([&] { return monitor->latest().has_value(); }));
  settleScreens();
  EXPECT_NE(findIn(banner, QStringLiteral("home-memory-attention")), nullptr);
  EXPECT_EQ(textOf(screen, QStringLiteral("memory-physical")), QStringLiteral("15.8 GB"));
  EXPECT_TRUE(findIn<QAbstractButton>(screen, QStringLiteral("memory-baseline"))->isEnabled());
}

TEST(PerformanceScreen, CardsChartAndRecordingCopy) {
  Json metrics = Json::object();
  // 150163456 / 1048576 = 143.207, shown as 143.2 MiB.
  metrics["selfRssBytes"] = 150163456;
  metrics["systemCpuPercent"] = 12.46;
  const auto english = screenEnglish();
  EXPECT_EQ(performanceCardValue(metrics, "selfRssBytes", *english), QStringLiteral("143.2 MiB"));
  EXPECT_EQ(performanceCardValue(metrics, "systemCpuPercent", *english), QStringLiteral("12.5 %"));
  // A metric that was not measured gives no value at all, so the card cannot mistake it for zero.
  EXPECT_FALSE(performanceCardValue(metrics, "frameWorkP95Ms", *english));

  PerformanceSample sample;
  // sys_days counts in UTC, so nine hours later is exactly the 09:00 with a Z expected below,
  // whatever the machine's time zone.
  sample.time = DateTime::local(std::chrono::sys_days(std::chrono::year{2026} / 3 / 14) +
                                std::chrono::hours(9));
  sample.metrics = metrics;
  // The copied text is parsed back, so the test does not depend on spacing or key order. The time
  // and the metrics stand side by side in one object per sample.
  const Json copied = Json::parse(performanceRecordingJson({sample}).toStdString());
  EXPECT_EQ(copied[0]["time"], "2026-03-14T09:00:00.000Z");
  EXPECT_EQ(copied[0]["selfRssBytes"], 150163456);

  FakeDeviceCareViewModel vm;
  ScreenWindow w;
  auto* screen = w.put(new PerformanceSurface(*vm.performance));
  EXPECT_TRUE(screen->observing());
  // No sample has been recorded yet, so there is nothing to copy, and the frame card says that its
  // value is unavailable.
  EXPECT_FALSE(findIn<QAbstractButton>(screen, QStringLiteral("performance-copy"))->isEnabled());
  EXPECT_EQ(textOf(screen, QStringLiteral("performance-frame")),
            QString::fromStdString(screenEnglish()->deskDiagnosticUnavailable()));
}

// Frames of a fixed work time, reported as soon as the monitor starts listening.
class SteadyFrames final : public FrameTimingSource {
 public:
  // The listener is called inside start() itself, so the frame time is there without a timer or a
  // real frame.
  void start(FrameListener listener) override { listener(8.3); }
  void stop() override {}
};

// The cards, the last sample's time and the chart's tips in the language shown: its decimal sign
// and millisecond unit, "MiB" in every language, the time of day "HH:MM" in every language.
TEST(PerformanceScreen, ValuesAndTimesInTheLanguageShown) {
  const struct {
    const char* language;
    const char* memory;
    const char* frame;
    const char* time;
  } cases[] = {
      {"en", "143.2 MiB", "8.3 ms", "09:07"},
      {"de", "143,2 MiB", "8,3 ms", "09:07"},
      {"ru", "143,2 MiB", "8,3 мс", "09:07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    test::TempDir dir;
    LanguagePreference preference(dir.path());
    test::runTask(preference.select(c.language));
    // Local time again, so the shown "09:07" holds in every time zone; the 41 seconds are dropped.
    const auto nineOhSeven = QDateTime(QDate(2026, 3, 14), QTime(9, 7, 41)).toMSecsSinceEpoch();
    ManualClock clock{
        std::chrono::system_clock::time_point(std::chrono::milliseconds(nineOhSeven))};
    // The first three sources are absent. The screen gets its figures from the fixed frames and
    // the fixed memory size alone, and its times from the clock above.
    PerformanceMonitor monitor(
        nullptr, nullptr, nullptr, std::make_unique<SteadyFrames>(),
        [] { return std::optional<std::int64_t>(150163456); }, clock);
    ScreenWindow w;
    new AppLocaleScope(preference, &w.window);
    const auto s = lookupAppLocalizations({c.language, "", ""});
    auto* screen = w.put(new PerformanceSurface(monitor));
    ASSERT_TRUE(test::waitUntil([&] { return monitor.latest().has_value(); }));
    settleScreens();
    EXPECT_EQ(textOf(screen, QStringLiteral("performance-self-memory")),
              QString::fromUtf8(c.memory));
    EXPECT_EQ(textOf(screen, QStringLiteral("performance-frame")), QString::fromUtf8(c.frame));
    EXPECT_EQ(textOf(screen, QStringLiteral("performance-last-sample")),
              QString::fromStdString(s->performanceLastSample()) + QStringLiteral(": ") +
                  QString::fromUtf8(c.time));
    auto* chart = findIn(screen, QStringLiteral("performance-memory-chart"));
    ASSERT_NE(chart, nullptr);
    // The tip is asked for with a handmade event, since no mouse moves in a test. The event needs
    // the same point twice, within the chart and on the screen.
    QHelpEvent tip(QEvent::ToolTip, QPoint(1, 40), chart->mapToGlobal(QPoint(1, 40)));
    QCoreApplication::sendEvent(chart, &tip);
    EXPECT_EQ(chart->toolTip(),
              QString::fromUtf8(c.time) + QStringLiteral(" · ") + QString::fromUtf8(c.memory));
    // The tool tip is shared by the whole application, so it is hidden before the next language is
    // tried.
    QToolTip::hideText();
  }
}

TEST(HealthScanScreens, HeadlinesStepsAndTheEmptyView) {
  const auto s = screenEnglish();
  // Builds a scan in which the severities are all that matters; the other fields of a finding are
  // fillers.
  auto scanWith = [](std::vector<SmartCareFindingSeverity> severities) {
    SmartCareScanResult scan;
    for (auto severity : severities)
      scan.findings.push_back({"x", "t", "s", "r", severity, 50, {}});
    return std::optional<SmartCareScanResult>(scan);
  };
  using Sev = SmartCareFindingSeverity;
  // No scan and a scan without findings are different states: the first reads as not run, the
  // second as clean.
  EXPECT_EQ(careHeadline(*s, std::nullopt), QString::fromStdString(s->careHeadlineNotRun()));
  EXPECT_EQ(careHeadline(*s, scanWith({})), QString::fromStdString(s->careHeadlineClean()));
  // One critical and one advisory finding have a sentence of their own; two of the same severity
  // fall back to the counted form.
  EXPECT_EQ(careHeadline(*s, scanWith({Sev::critical, Sev::advisory})),
            QString::fromStdString(s->careHeadlineOneEach()));
  EXPECT_EQ(careHeadline(*s, scanWith({Sev::critical, Sev::critical})),
            QString::fromStdString(s->careHeadlineManyFindings(2)));
  // The first argument is the phase the test is in, the second the phase the step stands for.
  // While the upload is measured, the download step is done and the upload step is running.
  EXPECT_EQ(careConnectionStep(ConnectionTestPhase::measuringUpload,
                               ConnectionTestPhase::measuringDownload),
            SmartCareStep::done);
  EXPECT_EQ(careConnectionStep(ConnectionTestPhase::measuringUpload,
                               ConnectionTestPhase::measuringUpload),
            SmartCareStep::running);
  // A failed test has ended, so its step must not go on showing as running.
  EXPECT_EQ(careConnectionStep(ConnectionTestPhase::failed, ConnectionTestPhase::measuringUpload),
            SmartCareStep::done);

  FakeDeviceCareViewModel vm;
  ScreenWindow w;
  auto* screen = w.put(new SmartCareSurface(vm));
  EXPECT_EQ(textOf(screen, QStringLiteral("care-headline")),
            QString::fromStdString(s->careHeadlineNotRun()));
  EXPECT_EQ(findIn(screen, QStringLiteral("care-body")), nullptr);
  EXPECT_FALSE(findIn<QAbstractButton>(screen, QStringLiteral("care-export"))->isEnabled());
  vm.testing = true;
  vm.changed();
  settleScreens();
  // The testing flag disables the run button, although no health scan exists or is under way.
  EXPECT_FALSE(findIn<PrimaryAction>(screen, QStringLiteral("care-run"))->button()->isEnabled());

  // Once a scan exists, "Export this scan" writes the evidence report.
  vm.scan = scanWith({});
  vm.changed();
  settleScreens();
  // The testing flag is still set here, so exporting depends on having a scan and not on the run
  // button being free.
  auto* exportButton = findIn<QAbstractButton>(screen, QStringLiteral("care-export"));
  ASSERT_NE(exportButton, nullptr);
  EXPECT_TRUE(exportButton->isEnabled());
  // The fake reports this error for the export, which makes the click below a failed one.
  vm.error = "The report could not be saved: Permission denied";
  exportButton->click();
  settleScreens();
  EXPECT_EQ(vm.evidenceExports, 1);
  // Nothing was written: the reason is told.
  EXPECT_TRUE(test::waitUntil([&] {
    return snackTexts(&w.window).contains(
        QStringLiteral("The report could not be saved: Permission denied"));
  }));
}

// A scan that fails leaves the previous scan in place: the reason the application recorded is told
// on Home's card and on This PC's health-scan view alike; a scan that worked says nothing.
TEST(HealthScanScreens, AFailedScanSaysWhyWhereItWasStarted) {
  // An arbitrary text: the screens must repeat the recorded reason unchanged.
  const QString failure = QStringLiteral("Verur Udoz scan failed: diagnostics timed out");
  struct Case {
    const char* name;
    bool card;
    bool fails;
  };
  // The four cases cross the place where the scan was started with its outcome.
  for (const Case& c : {Case{"card, failed", true, true}, Case{"card, done", true, false},
                        Case{"view, failed", false, true}, Case{"view, done", false, false}}) {
    SCOPED_TRACE(c.name);
    FakeDeviceCareViewModel vm;
    if (c.fails) vm.scanFailure = failure.toStdString();
    ScreenWindow w;
    // The casts give both branches the common type QWidget*, which the conditional operator needs.
    QWidget* screen = c.card ? static_cast<QWidget*>(w.put(new SmartCareFullCheck(vm)))
                             : static_cast<QWidget*>(w.put(new SmartCareSurface(vm)));
    QAbstractButton* run = nullptr;
    if (c.card) {
      // The card has no meta-object of its own: looked up by its real type.
      for (auto* widget : screen->findChildren<QWidget*>()) {
        if (auto* card = dynamic_cast<ToolCard*>(widget)) run = card->actionButton();
      }
    } else {
      run = findIn<PrimaryAction>(screen, QStringLiteral("care-run"))->button();
    }
    // Guards both ways of finding the button, so a card that was not found fails here and is not
    // dereferenced.
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->isEnabled());
    run->click();
    settleScreens();
    EXPECT_EQ(vm.healthScans, 1);
    if (c.fails) {
      EXPECT_TRUE(test::waitUntil([&] { return snackTexts(&w.window).contains(failure); }));
    } else {
      // There is no event to wait for when nothing is told, so this relies on the settling above.
      EXPECT_TRUE(snackTexts(&w.window).isEmpty());
    }
  }
}

}  // namespace
}  // namespace lanternwick
