// Home and the speed-test view driven by the real controller: a test started from Home and
// from the tray's request, its live phases and progress, the graded result, the verdict and the
// history; a failed test. Results judged by the view's rules, and Home's overview, over a fake
// of their view model.
#include "app/core/background_work.h"
#include "app/features/connection_test/connection_test_exception.h"
#include "app/features/connection_test/ui/speed_test_view.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/phase_segment.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/text_painting.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/home/home_surface.h"
#include "app/ui/shell/surface_header.h"
#include "support/desktop_ui_harness.h"
#include "support/fake_home_view_model.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace lanternwick::test {
namespace {

// Guards, not measurements: a whole connection test under the sanitizers on a machine whose every
// core is busy can take a minute and more.
constexpr std::chrono::seconds kWholeTestGuard{180};

// An empty string stands for three things: a null root, no widget under that name, or a text that
// is empty. A comparison with a non-empty text therefore fails as an ordinary expectation instead
// of crashing when the row was not built.
QString textOf(QWidget* root, const QString& key) {
  auto* text = root ? root->findChild<StyledText*>(key) : nullptr;
  return text ? text->text() : QString();
}

// The root must not be null, so a caller that passes a find() result relies on that row being
// built. The search goes through all descendants and does not look at visibility, so hidden texts
// are collected too. The root's own text is not part of the list.
QStringList textsIn(QWidget* root) {
  QStringList texts;
  for (QWidget* child : root->findChildren<QWidget*>()) {
    if (auto* text = dynamic_cast<StyledText*>(child)) texts << text->text();
  }
  return texts;
}

// The metric columns of a row (the kit's widgets carry no meta-object of their own, so they are
// told apart with dynamic_cast).
std::vector<MetricColumn*> columnsOf(QWidget* row) {
  // The pointers belong to the row's widget tree and are valid only as long as that row is not
  // built again. Their order is that of the child search, so the tests pick a column by its label
  // or colour and not by its index.
  std::vector<MetricColumn*> columns;
  for (QWidget* child : row->findChildren<QWidget*>()) {
    if (auto* column = dynamic_cast<MetricColumn*>(child)) columns.push_back(column);
  }
  return columns;
}

// The rise of a side is its loaded figure less idle: pastResult(2, 20, 100, 100) is two hours old
// and rises 80 ms on both sides. Packet loss and the combined phase are not set here, so a test
// that needs them fills them in afterwards. The time is taken from the clock at each call, so two
// calls with the same arguments do not give the same timestamp.
ConnectionTestResult pastResult(int hoursAgo, double idle, double down, double up) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::now() - std::chrono::hours(hoursAgo));
  r.downloadMbps = 180;
  r.uploadMbps = 18;
  r.idleLatencyMs = idle;
  r.idleBaselineMs = idle;
  r.loadedLatencyDownMs = down;
  r.loadedLatencyUpMs = up;
  r.jitterMs = 4;
  for (int i = 0; i < 6; ++i) {
    // With idle 20 the six samples are 20, 21, 22, 20, 21, 22, while the idle figure above stays
    // 20: it is the lowest sample, not their average. The loaded samples are flat. Together that
    // makes 18 samples in a result.
    r.idleSamplesMs.push_back(idle + i % 3);
    r.loadedDownSamplesMs.push_back(down);
    r.loadedUpSamplesMs.push_back(up);
  }
  return r;
}

class SpeedTestScreen : public LoopbackWorkerFixture {
 protected:
  // These tests follow the phase list: the installation's drawn presentation could be the dial.
  void start() {
    // The display is chosen through the controller after the harness has started and before the
    // test places its screen, so the first rows are already built as the phase list. Tests that
    // need seeded history call h.start themselves instead of this method.
    h.start(workerBaseUrl().toString().toStdString());
    runTask(h.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
  }
  ScreenHarness h;
};

// Follows one real run from the click on Home to the stored result. What is visible only during
// the run is gathered while polling and judged after the end, since an expectation inside the wait
// would be tried at moments when the phase in question has not come yet.
TEST_F(SpeedTestScreen, ATestStartedFromHomeShowsItsPhasesThenTheGradedResult) {
  // Set before start(), which starts the harness. The wait below counts on phases that end on
  // their bytes, with its time limit as a guard alone.
  h.phases = byteEndedTestPhases();
  start();
  auto* home = h.showOver<HomeSurface>(h.controller->homeView(), 1280, SectionSelectCallback{},
                                       NavigateCallback{}, std::optional<DesktopTarget>{});
  // Home must begin on its overview. If it already showed the speed test, the later check that the
  // click led there would prove nothing.
  ASSERT_FALSE(home->showsSpeedTest());
  ASSERT_NE(h.find(QStringLiteral("home-overview")), nullptr);
  auto* start = h.find<PrimaryAction>(QStringLiteral("home-primary-action"));
  ASSERT_NE(start, nullptr);
  ASSERT_TRUE(start->button()->isEnabled());
  start->button()->click();

  std::set<QString> railTexts;
  std::set<ConnectionTestPhase> phasesSeen;
  bool sawLiveDownload = false;
  bool sawProgressBar = false;
  // The predicate samples as well as waits: each poll lets the window work, records what it shows
  // and returns false while the test runs. A state that comes and goes between two polls is
  // missed, which is why the checks below ask for a few long-lived sights and not for the full
  // list of phases.
  ASSERT_TRUE(waitFor(
      [&] {
        settle(1);
        // Not testing is not enough to stop. Before the run has begun the history is still empty,
        // so the wait goes on; after the run it must hold exactly the new result. A run that ends
        // without storing one uses up the guard and fails here.
        if (!h.controller->isTesting()) return h.controller->connectionHistory().size() == 1;
        // The rail is looked up afresh in each poll because a notification other than progress can
        // build the live rows again, and a pointer kept from an earlier poll could then be
        // dangling.
        if (auto* rail = h.find<PhaseRail>(QStringLiteral("phase-rail"))) {
          railTexts.insert(rail->statusText());
        }
        phasesSeen.insert(h.controller->testProgress().phase);
        auto* figure = h.find<BigFigure>(QStringLiteral("speed-download-figure"));
        if (figure && figure->live()) sawLiveDownload = true;
        if (h.find(QStringLiteral("live-test-progress"))) sawProgressBar = true;
        return false;
      },
      std::chrono::seconds(180)));  // a guard: the phases end on their bytes
  settle();

  EXPECT_TRUE(home->showsSpeedTest());
  EXPECT_TRUE(sawLiveDownload);
  EXPECT_TRUE(sawProgressBar);
  EXPECT_TRUE(phasesSeen.count(ConnectionTestPhase::measuringUpload));
  // The rail counted its phases while the test ran.
  EXPECT_TRUE(railTexts.count(QStringLiteral("RUNNING \u00B7 PHASE 3 OF 5")) ||
              railTexts.count(QStringLiteral("RUNNING \u00B7 PHASE 4 OF 5")));

  // The message dereferences the error, which is sound because the streamed part is evaluated only
  // when the assertion fails, that is, when there is an error.
  ASSERT_FALSE(h.controller->lastTestError()) << *h.controller->lastTestError();
  const auto result = h.controller->lastResult();
  ASSERT_TRUE(result);
  auto* rail = h.find<PhaseRail>(QStringLiteral("phase-rail"));
  ASSERT_NE(rail, nullptr);
  EXPECT_EQ(rail->statusText(), QStringLiteral("COMPLETE"));
  for (const auto& phase : rail->phases()) EXPECT_EQ(phase.state, TestPhaseState::done);
  EXPECT_NE(h.find(QStringLiteral("speed-run-again")), nullptr);

  auto* download = h.find<BigFigure>(QStringLiteral("speed-download-figure"));
  ASSERT_NE(download, nullptr);
  // The measured rate differs from run to run, so the expected text is formed from the stored
  // result with one decimal: a rate of 180 must read "180.0". The grade below is likewise taken
  // from the result and not written as a letter.
  EXPECT_EQ(download->valueText(), QString::number(result->downloadMbps, 'f', 1));
  EXPECT_TRUE(download->suffixText().startsWith(QStringLiteral("MBPS")));
  const QString grade = QString::fromUtf8(bufferbloatGradeLabel(result->bufferbloatGrade()).data());
  auto* tile = h.find<GradeLetterTile>(QStringLiteral("speed-grade-letter"));
  ASSERT_NE(tile, nullptr);
  EXPECT_EQ(tile->letter(), grade);
  EXPECT_TRUE(textOf(h.window.get(), QStringLiteral("speed-hero-meta"))
                  .startsWith(QStringLiteral("MEASURED ")));
  EXPECT_NE(h.find(QStringLiteral("speed-latency-chart")), nullptr);
  // The history holds the one test, shown as one recent row.
  EXPECT_EQ(h.window->findChildren<QWidget*>(QStringLiteral("speed-recent-row")).size(), 1);
  EXPECT_EQ(h.controller->homeView().verdict().testsConsidered, 1);
  // Save as evidence is offered for the shown result.
  EXPECT_TRUE(h.find<QAbstractButton>(QStringLiteral("speed-save-evidence"))->isEnabled());
}

// Checks the path from a request outside the window to the running view: the shell answers the
// request by going to Home, and Home then shows the speed test because a run is under way.
TEST_F(SpeedTestScreen, TheTrayQuickTestOpensHomeAndShowsTheRunningTest) {
  start();
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  // Starting from another section makes the later arrival at Home a real change. Had the shell
  // stood on Home already, the request could be ignored and the test would still pass.
  shell->select(DesktopSection::settings);
  settle();
  ASSERT_EQ(shell->selectedSection(), DesktopSection::settings);

  // What the tray handler does for "tray.runQuickTest".
  h.controller->requestOpenHome();
  // Started detached so that the test body goes on while the run is under way. With runTask the
  // body would continue only after the end, and the live panel, the running rail and the "LOADED"
  // strip could no longer be observed.
  startDetached(h.controller->runConnectionTest());
  EXPECT_FALSE(h.controller->openHomeRequested());  // cleared at once by the shell
  // Both conditions are needed: the section can change before the speed-test rows are built, and
  // the checks below read the rail without looking for null.
  ASSERT_TRUE(waitFor([&] {
    settle(1);
    return shell->selectedSection() == DesktopSection::home &&
           h.find(QStringLiteral("phase-rail")) != nullptr;
  }));
  ASSERT_NE(shell->page(), nullptr);
  ASSERT_NE(shell->page()->home(), nullptr);
  EXPECT_TRUE(shell->page()->home()->showsSpeedTest());
  EXPECT_TRUE(h.controller->isTesting());
  auto* rail = h.find<PhaseRail>(QStringLiteral("phase-rail"));
  EXPECT_TRUE(rail->statusText().startsWith(QStringLiteral("RUNNING")));
  EXPECT_NE(h.find(QStringLiteral("live-connection-test")), nullptr);
  // The header's strip reads "LOADED" while the test runs.
  EXPECT_EQ(shell->header()->pingStrip()->labelText(), QStringLiteral("LOADED"));
  // The run is waited out so that it does not still use the worker and the controller while the
  // fixture is taken down.
  ASSERT_TRUE(waitFor([&] { return !h.controller->isTesting(); }, kWholeTestGuard));
}

// The worker is stopped before the harness starts, so the run cannot reach its server at any
// phase. The view must then show the failure and nothing that could be taken for a measurement.
TEST_F(SpeedTestScreen, AFailedTestShowsTheErrorRowAndNoFigures) {
  worker().stop();
  // One older result is seeded on purpose. Its download is 180 Mbps, so the dash expected in the
  // figure below shows that the view does not fall back on past figures when the newest run
  // failed.
  h.start(workerBaseUrl().toString().toStdString(), {pastResult(30, 20, 40, 50)});
  auto* home = h.showOver<HomeSurface>(h.controller->homeView(), 1280, SectionSelectCallback{},
                                       NavigateCallback{}, std::optional<DesktopTarget>{});
  runTask(h.controller->runConnectionTest(), kWholeTestGuard);
  settle();
  ASSERT_TRUE(h.controller->lastTestError());
  EXPECT_TRUE(home->showsSpeedTest());
  EXPECT_EQ(textOf(h.window.get(), QStringLiteral("speed-error-text")),
            QStringLiteral("The test did not finish. Could not reach the Lanternwick test "
                           "server. Check your connection and try again."));
  EXPECT_NE(h.find(QStringLiteral("speed-retry-test")), nullptr);
  EXPECT_EQ(textOf(h.window.get(), QStringLiteral("speed-hero-meta")),
            QStringLiteral("TEST INCOMPLETE"));
  // The dash stands for a figure that does not exist. No grade and no evidence are offered either,
  // since both need a finished result.
  EXPECT_EQ(h.find<BigFigure>(QStringLiteral("speed-download-figure"))->valueText(),
            QStringLiteral("\u2014"));
  EXPECT_EQ(h.find(QStringLiteral("speed-grade-letter")), nullptr);
  EXPECT_FALSE(h.find<QAbstractButton>(QStringLiteral("speed-save-evidence"))->isEnabled());
  // Not complete: the rail says it failed, and "Retry test" is the one way to run again.
  auto* rail = h.find<PhaseRail>(QStringLiteral("phase-rail"));
  ASSERT_NE(rail, nullptr);
  EXPECT_EQ(rail->statusText(), QStringLiteral("FAILED"));
  // The last phase stands for the whole: on a finished result all five are done, so one that is
  // not done keeps a failed run from reading as complete.
  EXPECT_NE(rail->phases().back().state, TestPhaseState::done);
  EXPECT_EQ(h.find(QStringLiteral("speed-run-again")), nullptr);
}

// What the test engine says about a failure is worded by the window's catalogue, not taken
// as the English sentence the engine logs.
TEST_F(SpeedTestScreen, AFailedTestIsToldInTheWindowsLanguage) {
  // Expected texts for one language: the error row, the short line over the figures and the
  // sentence under it. They are written out instead of being read from the catalogue, so a wrong
  // or missing translation is noticed too.
  struct Case {
    const char* language;
    const char* error;
    const char* meta;
    const char* body;
  };
  const Case cases[] = {
      {"en",
       "The test did not finish. Could not reach the Lanternwick test server. Check your "
       "connection and try again.",
       "TEST INCOMPLETE", "No current result is available. Retry when you are ready."},
      {"de",
       "Der Test wurde nicht abgeschlossen. Der Lanternwick-Testserver war nicht erreichbar. "
       "Prüfen Sie Ihre Verbindung und versuchen Sie es erneut.",
       "TEST UNVOLLSTÄNDIG",
       "Es gibt kein aktuelles Ergebnis. Wiederholen Sie den Test, wenn Sie so weit sind."},
      {"ru",
       "Тест не завершился. Не удалось связаться с тестовым сервером Lanternwick. Проверьте "
       "подключение и попробуйте ещё раз.",
       "ТЕСТ НЕ ЗАВЕРШЁН", "Актуального результата нет. Повторите тест, когда будете готовы."},
  };
  // Stopping the worker once is enough for all languages, since the harnesses below share its
  // address.
  worker().stop();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    // Each language has a harness of its own, so no row or stored state of the language before can
    // answer for this one. The fixture's harness stays unused in this test.
    ScreenHarness harness;
    harness.start(workerBaseUrl().toString().toStdString(), {pastResult(30, 20, 40, 50)});
    // The language is chosen before Home is placed and before the run fails, so the rows of the
    // failure are first built in that language.
    harness.selectLanguage(c.language);
    harness.showOver<HomeSurface>(harness.controller->homeView(), 1280, SectionSelectCallback{},
                                  NavigateCallback{}, std::optional<DesktopTarget>{});
    runTask(harness.controller->runConnectionTest(), kWholeTestGuard);
    settle();
    // This is the structured failure, from which the window can word the message in its own
    // language. lastTestError, which the other tests read, is not used for the comparison here.
    ASSERT_TRUE(harness.controller->lastTestFailure());
    EXPECT_EQ(textOf(harness.window.get(), QStringLiteral("speed-error-text")),
              QString::fromUtf8(c.error));
    EXPECT_EQ(textOf(harness.window.get(), QStringLiteral("speed-hero-meta")),
              QString::fromUtf8(c.meta));
    EXPECT_EQ(textOf(harness.window.get(), QStringLiteral("speed-hero-body")),
              QString::fromUtf8(c.body));
    harness.finish();
  }
}

// Every reason has its own sentence in each language; any other error keeps its own text.
TEST(ConnectionTestFailureText, EachReasonIsWordedByTheCatalogue) {
  using R = ConnectionTestFailureReason;
  struct Case {
    const char* language;
    // Holds the reason together with the English text of the failure. The table shows which part
    // is used: the German upload case has an English text naming a pool and HTTP 503, and neither
    // appears in the expected sentence.
    ConnectionTestFailure failure;
    const char* shown;
  };
  // The last entry is the exception to wording by reason: an unclassified error has no sentence of
  // its own, so the Russian frame is followed by the original text, "disk on fire", unchanged.
  const Case cases[] = {
      {"en", ConnectionTestException::combinedNotMeasured().failure(),
       "Combined load could not be measured in both directions. Please try again."},
      {"de", ConnectionTestException::combinedNotMeasured().failure(),
       "Die kombinierte Last konnte nicht in beide Richtungen gemessen werden. Bitte versuchen "
       "Sie es erneut."},
      {"ru", ConnectionTestException::loadedLatencyNotMeasured().failure(),
       "Не удалось измерить задержку под нагрузкой. Запустите тест ещё раз."},
      {"de",
       {R::uploadNotMeasured, "Upload could not be measured (pool: HTTP 503).", {}},
       "Der Upload konnte nicht gemessen werden – der Server hat keine Daten angenommen."},
      {"ru", ConnectionTestException::otherFailure("disk on fire").failure(),
       "Тест остановился из-за ошибки: disk on fire"},
  };
  for (const Case& c : cases) {
    const auto strings = lookupAppLocalizations({c.language, "", ""});
    EXPECT_EQ(connectionTestFailureText(*strings, c.failure), c.shown) << c.language;
  }
}

// The second run meets a server that answered a moment ago. It must still end by itself and soon,
// leaving the view with the retry action and without the live panel.
TEST_F(SpeedTestScreen, AWorkerGoneBetweenTwoTestsFailsTheSecondPromptly) {
  h.start(workerBaseUrl().toString().toStdString());
  auto* home = h.showOver<HomeSurface>(h.controller->homeView(), 1280, SectionSelectCallback{},
                                       NavigateCallback{}, std::optional<DesktopTarget>{});
  // A first test against the worker (its figures do not matter here), then the worker goes.
  runTask(h.controller->runConnectionTest(), kWholeTestGuard);
  // Proves that the first run did reach the worker. Without it a harness pointing at a wrong
  // address would pass, as both runs would fail for the same reason.
  ASSERT_GT(worker().stats().webSocketsOpened + worker().stats().headRequests, 0);
  worker().stop();
  QElapsedTimer elapsed;
  elapsed.start();
  startDetached(h.controller->runConnectionTest());
  // The flag must be set by the time startDetached returns. Otherwise the wait on the next line
  // could be satisfied before the run had begun, and the time measured would mean nothing.
  EXPECT_TRUE(h.controller->isTesting());
  ASSERT_TRUE(waitFor([&] { return !h.controller->isTesting(); }, kWholeTestGuard));
  // The wait above would accept anything up to its 180 second guard, so the promptness is checked
  // separately: 15 seconds is the real limit of this test.
  EXPECT_LT(elapsed.elapsed(), 15'000);
  settle();
  ASSERT_TRUE(h.controller->lastTestError());
  EXPECT_TRUE(home->showsSpeedTest());
  EXPECT_NE(h.find(QStringLiteral("speed-retry-test")), nullptr);
  EXPECT_EQ(h.find(QStringLiteral("live-connection-test")), nullptr);
}

// A window holding one screen over a fake view model; the window goes before the model.
struct FakeModelScreen {
  FakeHomeViewModel model;
  std::unique_ptr<QWidget> window = makeWindow();

  // The layout has no margins, so the width given to place() is the width the screen receives. The
  // tests on narrow rows and on text that must fit rely on that.
  static std::unique_ptr<QWidget> makeWindow() {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    return window;
  }
  // Adding the screen to the layout gives it to the window, which then owns and deletes it. The
  // window is resized before it is shown and the events are let through before returning, so
  // geometry read by the caller is already laid out. The fixed height of 720 is also what gives
  // the Home page something to scroll.
  void place(QWidget* screen, int width = 1280) {
    window->layout()->addWidget(screen);
    window->resize(width, 720);
    window->show();
    settle();
  }
  // Home over the fake model, with no section selection or navigation, laid out in the window.
  HomeSurface* placeHome(int width = 1280) {
    // Home keeps to the model passed here for its whole life, so a test changes the fields of this
    // same model and then calls changed() to have the page follow.
    auto* home = new HomeSurface(model, SectionSelectCallback{}, NavigateCallback{},
                                 std::optional<DesktopTarget>{}, window.get());
    place(home, width);
    return home;
  }
  // A test running in its download phase.
  void runDownload(double progress, double currentMbps) {
    // Writes the fields without notifying. It is meant to be called before the screen is placed;
    // on a screen already shown, model.changed() must follow or nothing moves.
    model.testing = true;
    model.progress.phase = ConnectionTestPhase::measuringDownload;
    model.progress.progress = progress;
    model.progress.currentMbps = currentMbps;
  }
  // Looks by object name at the moment of the call and gives null when the row is absent. After a
  // notification the result of an earlier call may be gone, so tests look again or hold a
  // QPointer.
  template <typename T = QWidget>
  T* find(const QString& key) const {
    return window->findChild<T*>(key);
  }
  ~FakeModelScreen() {
    // The window is deleted here explicitly and the pending events are run while the model is
    // still alive, so that work left behind by the widgets does not meet a destroyed model.
    window.reset();
    settle();
  }
};

// The speed-test view's rows for a seeded newest result, laid out in a window.
class SpeedTestRows : public ::testing::Test {
 protected:
  // The model is filled first because the rows are made from what it holds at that moment. The
  // rows go to a SurfaceBody, which is placed in the window and lives with it. A test that needs
  // more history, a failure or a running test sets the model itself instead of using this method.
  QWidget* build(const ConnectionTestResult& newest, int width = 1280) {
    h.model.history = {newest};
    auto rows = speedTestRows(h.window.get(), h.model, selected, {});
    auto* body = new SurfaceBody(std::move(rows), false, h.window.get());
    h.place(body, width);
    return body;
  }
  FakeModelScreen h;
  // Collects the sections asked for in their order. Comparing the whole vector, as the tests do,
  // notices a missing jump as well as a repeated or unwanted one.
  std::vector<DesktopSection> chosen;
  SectionSelectCallback selected = [this](DesktopSection s) { chosen.push_back(s); };
};

// Both sides rise by the same 80 ms, so the case also settles which side leads on a tie. The
// actions are then clicked one after the other, and the recorded sections show where each leads.
TEST_F(SpeedTestRows, ABadRiseOnUploadLeadsTheMetricsAndOffersFix) {
  ConnectionTestResult r = pastResult(2, 20, 100, 100);  // both sides rise 80 ms
  build(r);
  auto* fix = h.find<PrimaryAction>(QStringLiteral("speed-fix-rise"));
  ASSERT_TRUE(fix->button()->isEnabled());
  // The upload side dominates on a tie: no download-side notice.
  EXPECT_EQ(h.find(QStringLiteral("speed-download-side-notice")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("grade-explanation-card")), nullptr);  // grade D
  const auto columns = columnsOf(h.find(QStringLiteral("speed-metrics")));
  // Five is the count without a combined phase; a result that has one gets a sixth column, as the
  // test of the combined phase expects.
  ASSERT_EQ(columns.size(), 5u);  // no combined phase
  const auto loadedUp = std::find_if(columns.begin(), columns.end(), [](MetricColumn* c) {
    return c->data().label == QStringLiteral("Loaded (up)");
  });
  ASSERT_NE(loadedUp, columns.end());
  // The colour is part of the judgement: a figure with the right label but drawn as harmless would
  // otherwise go unnoticed.
  EXPECT_EQ((*loadedUp)->data().color, QColor::fromRgba(0xFFFB923C));
  fix->button()->click();
  EXPECT_EQ(chosen, (std::vector<DesktopSection>{DesktopSection::fix}));
  // "Save as evidence" takes the user to Watch, where the evidence is exported.
  auto* save = h.find<QAbstractButton>(QStringLiteral("speed-save-evidence"));
  ASSERT_NE(save, nullptr);
  ASSERT_TRUE(save->isEnabled());
  save->click();
  EXPECT_EQ(chosen, (std::vector<DesktopSection>{DesktopSection::fix, DesktopSection::watch}));
}

// The fix action marks Boost's Shaper only when the rise while uploading is bad and at least the
// rise while downloading, clears the mark otherwise, and only then opens the Fix section.
TEST(SpeedTestFixAction, MarksTheShaperOnlyWhenTheUploadSideDominates) {
  struct Case {
    double idle, down, up;
    bool shaper;
  };
  // Idle is 20 in all cases, so the limit of 60 ms lies at an upload figure of 80. 80 - 20 = 60
  // counts as bad, 79.9 - 20 = 59.9 does not. In the third case the upload rise of 80 is bad but
  // smaller than the download rise of 100, so the Shaper stays unmarked.
  const Case cases[] = {
      {20, 100, 100, true},    // a tie goes to the upload side
      {20, 30, 80, true},      // exactly 60 ms while uploading
      {20, 120, 100, false},   // the download side rises more
      {20, 140, 79.9, false},  // the upload side stays just under 60 ms
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "down " << c.down << " up " << c.up);
    // Each jump stores a copy of all marks made until then. This is how the order is checked: the
    // mark has to be in the model before the Fix section opens, since that section may read it as
    // it opens.
    std::vector<std::vector<bool>> marksAtSelect;
    std::vector<DesktopSection> chosen;
    // Declared after the two vectors that the callback writes to, so the window and its buttons
    // are destroyed before them.
    FakeModelScreen h;
    h.model.history = {pastResult(2, c.idle, c.down, c.up)};
    SectionSelectCallback select = [&](DesktopSection section) {
      chosen.push_back(section);
      marksAtSelect.push_back(h.model.boostShaperFocus);
    };
    auto rows = speedTestRows(h.window.get(), h.model, select, {});
    h.place(new SurfaceBody(std::move(rows), false, h.window.get()));
    auto* fix = h.find<PrimaryAction>(QStringLiteral("speed-fix-rise"));
    ASSERT_NE(fix, nullptr);
    ASSERT_TRUE(fix->button()->isEnabled());
    fix->button()->click();
    // The whole list is compared: exactly one mark call is expected, with false when the upload
    // side does not lead. Making no call at all would leave a mark from an earlier visit in place.
    EXPECT_EQ(h.model.boostShaperFocus, std::vector<bool>{c.shaper});
    EXPECT_EQ(chosen, (std::vector<DesktopSection>{DesktopSection::fix}));
    EXPECT_EQ(marksAtSelect, (std::vector<std::vector<bool>>{{c.shaper}}));
  }
}

// The upload side rises 79.9 - 20 = 59.9 ms and the download side 10 ms, so both stay under the 60
// ms limit. The fix action is still present but disabled, while the card that explains a poor
// grade is not built.
TEST_F(SpeedTestRows, ACleanRiseAndTheDownloadSideNotice) {
  build(pastResult(2, 20, 30, 79.9));  // 59.9 ms: clean
  EXPECT_FALSE(h.find<PrimaryAction>(QStringLiteral("speed-fix-rise"))->button()->isEnabled());
  EXPECT_EQ(h.find(QStringLiteral("grade-explanation-card")), nullptr);  // grade B
}

// Download rises 100 ms and upload 20 ms. This is the opposite of the tie, where the upload side
// leads and the notice is left out.
TEST_F(SpeedTestRows, ADownloadSideRiseShowsTheNotice) {
  build(pastResult(2, 20, 120, 40));
  EXPECT_NE(h.find(QStringLiteral("speed-download-side-notice")), nullptr);
}

// Over an idle of 20 the rises are 40 down, 50 up and 110 combined, so the combined phase is
// clearly the worst and must carry the sentence that says so.
TEST_F(SpeedTestRows, AWorstCombinedPhaseCarriesTheWorstPhaseSentence) {
  ConnectionTestResult r = pastResult(2, 20, 60, 70);
  r.loadedLatencyCombinedMs = 130;
  r.loadedCombinedSamplesMs = {128, 130, 132};
  r.packetLossPercent = 0.5;
  build(r);
  const auto columns = columnsOf(h.find(QStringLiteral("speed-metrics")));
  ASSERT_EQ(columns.size(), 6u);
  // The combined column leads (moved to the front when not on the first line).
  auto combined = std::find_if(columns.begin(), columns.end(), [](MetricColumn* c) {
    return c->data().label == QStringLiteral("Combined load");
  });
  ASSERT_NE(combined, columns.end());
  EXPECT_EQ((*combined)->data().interpretation,
            QStringLiteral("The worst phase. A call would stutter."));
  // The loss column is found by its colour and not by its label, so the search is itself the check
  // of the colour: if no column is drawn in it, the assertion below fails.
  auto loss = std::find_if(columns.begin(), columns.end(), [](MetricColumn* c) {
    return c->data().color == QColor::fromRgba(0xFFFACC15);
  });
  ASSERT_NE(loss, columns.end());
  const auto english = lookupAppLocalizations({"en", "", ""});
  EXPECT_EQ((*loss)->data().interpretation.toStdString(), english->overviewInterpLossSome(1, 1));
}

TEST_F(SpeedTestRows, AFailedTestFillsOnlyThePhasesItFinished) {
  using S = TestPhaseState;
  struct Case {
    const char* name;
    ConnectionTestProgress last;
    std::vector<S> states;
  };
  // Nothing was measured before the failure, yet the first phase of the rail is expected as done:
  // the run had got past it and stopped in the latency phase.
  ConnectionTestProgress inLatency;
  inLatency.phase = ConnectionTestPhase::failed;
  // Idle samples and a download rate mark those two phases as finished. The upload has one sample
  // but no rate, so it was cut off part way and must stay pending. That gives three phases done
  // and two pending.
  ConnectionTestProgress inUpload = inLatency;
  inUpload.idleSamplesMs = {20, 21};
  inUpload.downloadMbps = 180;
  inUpload.loadedUpSamplesMs = {60};
  const std::vector<Case> cases = {
      {"latency", inLatency, {S::done, S::pending, S::pending, S::pending, S::pending}},
      {"upload", inUpload, {S::done, S::done, S::done, S::pending, S::pending}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeModelScreen screen;
    // The failure and the last progress are set together, because the rail takes its "FAILED" from
    // the one and its filled phases from the other. The older result in the history must not turn
    // the rail to complete.
    screen.model.testFailure = ConnectionTestException::serverUnreachable().failure();
    screen.model.progress = k.last;
    screen.model.history = {pastResult(30, 20, 40, 50)};
    screen.place(new SurfaceBody(speedTestRows(screen.window.get(), screen.model, selected, {}),
                                 false, screen.window.get()));
    auto* rail = screen.find<PhaseRail>(QStringLiteral("phase-rail"));
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->statusText(), QStringLiteral("FAILED"));
    std::vector<S> states;
    for (const auto& phase : rail->phases()) states.push_back(phase.state);
    EXPECT_EQ(states, k.states);
    EXPECT_EQ(screen.find(QStringLiteral("speed-run-again")), nullptr);
    EXPECT_NE(screen.find(QStringLiteral("speed-retry-test")), nullptr);
  }
}

// The same large figures are laid out in a wide and in a narrow window. Cutting a digit would show
// a different and believable rate, so the text may become smaller but not shorter.
TEST_F(SpeedTestRows, FiguresShrinkRatherThanCutTheirDigits) {
  for (const int width : {1280, 420}) {
    SCOPED_TRACE(width);
    FakeModelScreen screen;
    ConnectionTestResult r = pastResult(2, 20, 30, 40);
    r.downloadMbps = 998.3;
    r.uploadMbps = 950.4;
    screen.model.history = {r};
    screen.place(new SurfaceBody(speedTestRows(screen.window.get(), screen.model, selected, {}),
                                 false, screen.window.get()),
                 width);
    for (const char* key : {"speed-download-figure", "speed-upload-figure"}) {
      auto* figure = screen.find<BigFigure>(QString::fromLatin1(key));
      ASSERT_NE(figure, nullptr) << key;
      // Measures the text in the size the figure actually chose, not in the nominal one. At 420
      // the size is free as long as the digits fit; at 1280 it must still be the full hero size,
      // so shrinking without need fails as well.
      const TextStyle drawn = LanternwickType::figureHero().withSize(figure->valueSize());
      EXPECT_LE(textWidth(figure->valueText(), drawn), figure->width()) << key;
      if (width == 1280) {
        EXPECT_EQ(figure->valueSize(), LanternwickType::figureHero().size);
      }
    }
  }
}

TEST_F(SpeedTestRows, ANewestResultShowsTheRailCompleteWithRunAgain) {
  build(pastResult(2, 20, 30, 40));
  auto* rail = h.find<PhaseRail>(QStringLiteral("phase-rail"));
  ASSERT_NE(rail, nullptr);
  EXPECT_EQ(rail->statusText(), QStringLiteral("COMPLETE"));
  for (const auto& phase : rail->phases()) EXPECT_EQ(phase.state, TestPhaseState::done);
  EXPECT_NE(h.find(QStringLiteral("speed-run-again")), nullptr);
}

// The measurement is over but the test still runs (the check of where the delay builds up
// loads the line once more): the live panel says so, never that the test completed.
TEST_F(SpeedTestRows, TheLivePanelNamesTheDelayCheckAfterTheMeasurement) {
  for (const char* language : {"en", "de", "ru"}) {
    SCOPED_TRACE(language);
    const auto strings = lookupAppLocalizations({language, "", ""});
    // A progress that is complete at 1.0 is handed straight to the panel, without a model or
    // window. It is the one state in which the title could wrongly announce the end.
    ConnectionTestProgress done = ConnectionTestProgress::idleEvent();
    done.phase = ConnectionTestPhase::complete;
    done.progress = 1.0;
    LiveConnectionTest panel(done, true, *strings);
    EXPECT_EQ(panel.titleText(), QString::fromStdString(strings->liveFindingDelay()));
    // This adds something to the line above: it fails when a language has the same sentence for
    // looking for the delay and for having completed, in which case the right title would still
    // mislead.
    EXPECT_NE(panel.titleText(), QString::fromStdString(strings->deskDiagnosticCompleted()));
  }
}

// While the upload runs, the finished download and the upload under way are both named, in the
// window language's number form: no bare figure, no "22996.7" in a German window.
TEST_F(SpeedTestRows, TheLiveFiguresAreNamedAndWrittenInTheWindowLanguage) {
  struct Case {
    const char* language;
    QLocale locale;
    QStringList figures;
  };
  // Remembers the default locale, which is shared by the whole process. It is put back after the
  // loop so that later tests do not format their numbers in Russian.
  const QLocale before;
  for (const Case& c : {
           Case{"en",
                QLocale(QLocale::English),
                {QStringLiteral("Download: 22996.7 Mbps"), QStringLiteral("Upload: 20288.5 Mbps")}},
           Case{"de",
                QLocale(QLocale::German),
                {QStringLiteral("Download: 22996,7 Mbps"), QStringLiteral("Upload: 20288,5 Mbps")}},
           Case{"ru",
                QLocale(QLocale::Russian),
                {QString::fromUtf8("Скачивание: 22996,7 Мбит/с"),
                 QString::fromUtf8("Отдача: 20288,5 Мбит/с")}},
       }) {
    SCOPED_TRACE(c.language);
    // Set before the panel is made, because the figures are written with the locale that is the
    // default at that time. The catalogue for the words is chosen separately on the next line, so
    // the two have to be kept in step.
    QLocale::setDefault(c.locale);
    const auto strings = lookupAppLocalizations({c.language, "", ""});
    ConnectionTestProgress uploading = ConnectionTestProgress::idleEvent();
    uploading.phase = ConnectionTestPhase::measuringUpload;
    uploading.progress = 0.6;
    // During the upload the finished download has its own field, while the current rate belongs to
    // the phase under way. The first must be named as download and the second as upload.
    uploading.downloadMbps = 22996.7;
    uploading.currentMbps = 20288.5;
    LiveConnectionTest panel(uploading, true, *strings);
    const QStringList figures = panel.figureTexts();
    ASSERT_EQ(figures.size(), 3);
    // The first two figures are compared whole. The third, the gap, is checked only by the start
    // of its text, since its value is not what this test is about.
    EXPECT_EQ(figures.mid(0, 2), c.figures);
    EXPECT_TRUE(figures[2].startsWith(QString::fromStdString(strings->overviewMetricGap())))
        << figures[2].toStdString();
  }
  QLocale::setDefault(before);
}

// The combined band's name is in capitals as the idle, download and upload bands' names are, on
// the live chart and on a result's chart, in every language; its unit stays as written.
TEST(SpeedTestBands, TheCombinedBandIsNamedInCapitalsAsItsSiblings) {
  // The two charts round differently. The result's figure of 35 reads "35 ms", while the live
  // samples 34 and 35 have their middle at 34.5 and read "34.5 ms" in all three languages. Only
  // the name is put in capitals.
  const struct {
    const char* language;
    const char* result;
    const char* live;
  } cases[] = {
      {"en", "COMBINED LOAD \u00B7 35 ms", "COMBINED LOAD \u00B7 34.5 ms"},
      {"de", "KOMBINIERTE LAST \u00B7 35 ms", "KOMBINIERTE LAST \u00B7 34.5 ms"},
      {"ru", "КОМБИНИРОВАННАЯ НАГРУЗКА \u00B7 35 мс", "КОМБИНИРОВАННАЯ НАГРУЗКА \u00B7 34.5 мс"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const auto strings = lookupAppLocalizations({c.language, "", ""});
    ConnectionTestResult r;
    r.idleLatencyMs = 1;
    r.loadedLatencyDownMs = 3;
    r.loadedLatencyUpMs = 6;
    r.loadedLatencyCombinedMs = 35;
    const auto phases = resultLatencyPhases(r, *strings);
    // The bands come in the order idle, download, upload, combined, so the combined one has index
    // 3. Without a combined figure the fourth band would not be there to index, hence the
    // assertion.
    ASSERT_EQ(phases.size(), 4u);
    EXPECT_EQ(phases[0].label, QString::fromStdString(strings->overviewBandIdle("1")));
    EXPECT_EQ(phases[3].label, QString::fromUtf8(c.result));

    ConnectionTestProgress running = ConnectionTestProgress::idleEvent();
    running.phase = ConnectionTestPhase::measuringCombined;
    // No download or upload samples are given, yet four bands are expected below: the live chart
    // keeps the place of a phase without samples, so the index of the combined band does not
    // shift.
    running.idleSamplesMs = {1, 1};
    running.loadedCombinedSamplesMs = {34, 35};
    LiveConnectionTest panel(running, true, *strings);
    ASSERT_NE(panel.chart(), nullptr);
    ASSERT_EQ(panel.chart()->data().phases.size(), 4u);
    EXPECT_EQ(panel.chart()->data().phases[3].label, QString::fromUtf8(c.live));
  }
}

// Three results draw the week's speed trend.
TEST_F(SpeedTestRows, ThreeResultsDrawTheSpeedTrend) {
  // The results are 30, 20 and 10 hours old, all inside the week that the trend covers, and go
  // from oldest to newest as the other histories here do. The loop gives them 150, 160 and 170
  // Mbps so that the line has a slope.
  h.model.history = {pastResult(30, 20, 30, 40), pastResult(20, 20, 30, 40),
                     pastResult(10, 20, 30, 40)};
  for (std::size_t i = 0; i < h.model.history.size(); ++i)
    h.model.history[i].downloadMbps = 150 + 10.0 * i;
  auto rows = speedTestRows(h.window.get(), h.model, selected, {});
  h.place(new SurfaceBody(std::move(rows), false, h.window.get()), 1280);
  QWidget* trend = h.find(QStringLiteral("speed-trend"));
  ASSERT_NE(trend, nullptr);
  EXPECT_NE(trend->findChild<TimelineChart*>(), nullptr);
}

// A row wide enough for every phase's label shows each whole: a long label does not get the
// same share as a short one and lose its end.
TEST(SpeedTestPhaseRail, EachLabelKeepsItsWidthWhileTheRowHasIt) {
  for (const char* language : {"en", "de"}) {
    SCOPED_TRACE(language);
    const auto strings = lookupAppLocalizations({language, "", ""});
    // Created without a parent; adding it to the layout below hands it to the window, which
    // deletes it. The wanted widths can be read before the window is shown because they come from
    // the size hints.
    auto* rail = new PhaseRail(railPhases(*strings, 2, 0.5), QStringLiteral("2/5"),
                               QColor(Qt::white), nullptr);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rail);
    const auto segments = rail->findChildren<QWidget*>(QStringLiteral("phase-segment"));
    ASSERT_EQ(segments.size(), 5);
    int hints = 0;
    int widest = 0;
    for (QWidget* segment : segments) {
      hints += segment->sizeHint().width();
      widest = std::max(widest, segment->sizeHint().width());
    }
    const int status =
        rail->findChild<QWidget*>(QStringLiteral("phase-rail-status"))->sizeHint().width();
    // Just room for every label: less than the widest label each when shared equally.
    const int width = status + 16 + hints + 10 * 4 + 4;
    // Makes sure that the chosen texts can show the difference at all. If the hints were 60, 80,
    // 100, 120 and 140, an equal share would be about 100 and would cut the last label. With
    // labels of equal length this would not hold, and the checks below would pass under either way
    // of sharing.
    ASSERT_LT((hints + 4) / 5, widest);
    window.resize(width, 80);
    window.show();
    settle();
    for (QWidget* segment : segments) {
      EXPECT_GE(segment->width(), segment->sizeHint().width())
          << segment->accessibleName().toStdString();
    }
  }
}

// The download figure while its phase runs: no rate yet, a rate of nothing (a silent line) and
// a climbing rate each read as what they are; the upload waits for its phase.
TEST(SpeedTestFigures, TheLiveFigureSaysWhatItsRateIs) {
  const auto english = lookupAppLocalizations({"en", "", ""});
  struct Case {
    const char* name;
    std::optional<double> current;
    QString value;
    QString suffix;
  };
  // An absent rate and a rate of 0.0 must not look alike. Before the first figure there is a dash
  // with the plain unit; a measured zero is written as "0.0" with a suffix saying that nothing
  // arrives. Treating the optional as a plain number would merge the two.
  const std::vector<Case> cases = {
      {"no rate yet", std::nullopt, QStringLiteral("\u2014"), QStringLiteral("MBPS")},
      {"nothing crosses", 0.0, QStringLiteral("0.0"),
       upperFor(*english, english->speedNothingArriving(english->unitMbps()))},
      {"climbing", 42.0, QStringLiteral("42.0"),
       upperFor(*english, english->speedStillClimbing(english->unitMbps()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelScreen screen;
    screen.model.testing = true;
    screen.model.progress.phase = ConnectionTestPhase::measuringDownload;
    screen.model.progress.progress = 0.3;
    // An empty optional is stored as it is, so the first case is the moment after the phase began
    // and before any rate was known.
    screen.model.progress.currentMbps = c.current;
    screen.place(new SurfaceBody(speedTestRows(screen.window.get(), screen.model, {}, {}), false,
                                 screen.window.get()));
    auto* download = screen.find<BigFigure>(QStringLiteral("speed-download-figure"));
    auto* upload = screen.find<BigFigure>(QStringLiteral("speed-upload-figure"));
    ASSERT_NE(download, nullptr);
    ASSERT_NE(upload, nullptr);
    EXPECT_TRUE(download->live());
    EXPECT_EQ(download->valueText(), c.value);
    EXPECT_EQ(download->suffixText(), c.suffix);
    // The upload figure is checked in all three cases, since what the download does must not
    // change that the upload is still waiting for its turn.
    EXPECT_EQ(upload->suffixText(), upperFor(*english, english->speedNextPhase()));
  }
}

// At every section width (windows of 800 to 1600 pixels less the navigation rail) and in each
// language, running and done, every phase label stands whole on one line inside the rail, and
// the status, the segments and the action do not overlap.
TEST(SpeedTestPhaseRail, EveryLabelStandsWholeOnOneLineAtEveryWidth) {
  for (const char* language : {"en", "de", "ru"}) {
    for (const int width : {710, 760, 810, 900, 1000, 1190, 1350, 1510}) {
      for (const bool running : {true, false}) {
        SCOPED_TRACE(std::string(language) + " " + std::to_string(width) +
                     (running ? " running" : " done"));
        TempDir dir;
        LanguagePreference preference(dir.path());
        // The choice is completed before the locale scope is created, and the scope is set on the
        // window before the rows are built. Rows built earlier would measure their labels in
        // another language and the widths would prove nothing.
        runTask(preference.select(language));
        FakeModelScreen screen;
        new AppLocaleScope(preference, screen.window.get());
        // Past history is there in both states. When no test runs it makes the rail complete, and
        // the rail then offers its action; when one runs it must not get in the way of the running
        // display.
        screen.model.history = {pastResult(30, 20, 40, 50)};
        if (running) {
          screen.model.testing = true;
          screen.model.progress.phase = ConnectionTestPhase::measuringDownload;
          screen.model.progress.progress = 0.4;
        }
        screen.place(new SurfaceBody(speedTestRows(screen.window.get(), screen.model, {}, {}),
                                     false, screen.window.get()),
                     width);
        auto* rail = screen.find<PhaseRail>(QStringLiteral("phase-rail"));
        ASSERT_NE(rail, nullptr);
        std::vector<QWidget*> parts;
        // Only direct children are taken, because their geometry is in the rail's own coordinates
        // and can be compared with its rectangle and with each other. A label inside a segment
        // would always overlap that segment.
        for (QWidget* child : rail->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
          if (child->isVisible()) parts.push_back(child);
        }
        // Six parts while running are the status and five segments; the seventh, when done, is the
        // action to run again. A fixed count keeps a hidden part from passing the overlap check by
        // not being there.
        ASSERT_EQ(parts.size(), running ? 6U : 7U);
        for (std::size_t i = 0; i < parts.size(); ++i) {
          EXPECT_TRUE(rail->rect().contains(parts[i]->geometry()))
              << parts[i]->objectName().toStdString();
          // Starting after i looks at each pair once and leaves out comparing a part with itself,
          // which would always intersect.
          for (std::size_t j = i + 1; j < parts.size(); ++j) {
            EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                << parts[i]->objectName().toStdString() << " / "
                << parts[j]->objectName().toStdString();
          }
        }
        const auto segments = rail->findChildren<PhaseSegment*>(QStringLiteral("phase-segment"));
        ASSERT_EQ(segments.size(), 5);
        for (PhaseSegment* segment : segments) {
          const QString label = segment->phase().label;
          // Two separate ways to lose a label are checked: wrapping onto a second line at the
          // segment's width, and being cut on one line, which the line count alone would not
          // reveal.
          EXPECT_EQ(measureText(label, LanternwickType::monoLabel(), segment->width()).lineCount, 1)
              << label.toStdString() << " in " << segment->width();
          EXPECT_FALSE(segment->labelCut()) << label.toStdString();
        }
      }
    }
  }
}

TEST_F(SpeedTestRows, TheGradeExplanationAsksForTheAnalysisAndShowsItsBusyAndErrorStates) {
  const auto english = lookupAppLocalizations({"en", "", ""});
  // Kept in one variable because the analysis is matched to the result by timestamp. A second call
  // of pastResult would read the clock again and give a time that belongs to no result in the
  // history.
  const ConnectionTestResult shown = pastResult(2, 20, 100, 100);  // grade D
  const DateTime earlier = pastResult(5, 20, 100, 100).timestamp;
  struct Case {
    const char* name;
    bool analyzing;
    std::optional<std::string> error;
    std::optional<DateTime> errorAbout;
    bool enabled;
    bool errorShown;
  };
  // The error text is the same in the last two cases and only the time it refers to differs. A
  // failure about an earlier result must not appear under the shown one, but the question can be
  // asked in both.
  const Case cases[] = {
      {"ready", false, std::nullopt, std::nullopt, true, false},
      {"analysing", true, std::nullopt, shown.timestamp, false, false},
      {"failed for the shown result", false, "The analysis failed.", shown.timestamp, true, true},
      {"failed for an earlier result", false, "The analysis failed.", earlier, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelScreen screen;
    screen.model.history = {shown};
    screen.model.analyzing = c.analyzing;
    screen.model.analysisFailure = c.error;
    screen.model.analysisFor = c.errorAbout;
    screen.place(new SurfaceBody(speedTestRows(screen.window.get(), screen.model, {}, {}), false,
                                 screen.window.get()));
    auto* button = screen.find<KitButton>(QStringLiteral("grade-explain-button"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->isEnabled(), c.enabled);
    EXPECT_EQ(button->text(),
              c.analyzing ? qs(english->deskAnalyzing()) : qs(english->aiExplainGradeButton()));
    const QStringList texts = textsIn(screen.find(QStringLiteral("grade-explanation-card")));
    EXPECT_EQ(texts.contains(QStringLiteral("The analysis failed.")), c.errorShown);
    // The click is also made while the button is disabled. In that case no request may reach the
    // model; otherwise there must be exactly one, so a busy state that is only painted and not
    // enforced fails here.
    button->click();
    settle();
    EXPECT_EQ(screen.model.analysisRequests,
              c.enabled ? std::vector<std::string>{"bad_grade"} : std::vector<std::string>{});
  }
}

TEST_F(SpeedTestRows, TheProgressOfARunningTestMovesOnlyTheLiveRowsInPlace) {
  // The model is already running when Home is built, so Home opens on the speed test at once and
  // the live rows exist from the start.
  h.runDownload(0.3, 120);
  auto* home = h.placeHome();
  ASSERT_TRUE(home->showsSpeedTest());
  // A QPointer turns null when its widget is deleted. Comparing it with a fresh lookup therefore
  // tells a widget updated in place from a new one, even if the new one happened to get the same
  // address.
  QPointer<SurfaceBody> body = home->body();
  QPointer<QWidget> detail = h.find(QStringLiteral("speed-detail"));
  QPointer<QWidget> rail = h.find(QStringLiteral("phase-rail"));
  // The figures wait for the test's end: their row is not built again as it progresses.
  QPointer<QWidget> metrics = h.find(QStringLiteral("speed-metrics"));
  ASSERT_TRUE(detail && rail && metrics);

  QPointer<QWidget> live = h.find(QStringLiteral("live-connection-test"));
  ASSERT_TRUE(live);

  // Progress moves the rail, the figures and the live panel where they stand.
  h.model.progress.phase = ConnectionTestPhase::measuringUpload;
  h.model.progress.progress = 0.6;
  // The finished download moves to its own field and the current rate now belongs to the upload:
  // 118 must stand still in one figure while 12 runs in the other. Leaving the first unset would
  // give no settled download figure.
  h.model.progress.downloadMbps = 118;
  h.model.progress.currentMbps = 12;
  h.model.progress.loadedUpSamplesMs = {41, 43};
  h.model.changed(Change::testProgress);
  settle();
  EXPECT_EQ(home->body(), body.data());
  EXPECT_EQ(h.find(QStringLiteral("speed-detail")), detail.data());
  EXPECT_EQ(h.find(QStringLiteral("speed-metrics")), metrics.data());
  auto* moved = h.find<PhaseRail>(QStringLiteral("phase-rail"));
  ASSERT_EQ(moved, rail.data());
  EXPECT_EQ(moved->statusText(), QStringLiteral("RUNNING \u00B7 PHASE 4 OF 5"));
  // The rail counts from one for the reader, but the list from zero: phase 4 of 5 is index 3, the
  // upload, and index 2 is the download that has just finished.
  EXPECT_EQ(moved->phases()[2].state, TestPhaseState::done);
  EXPECT_EQ(moved->phases()[3].state, TestPhaseState::active);
  EXPECT_DOUBLE_EQ(moved->phases()[3].progress, 0.6);
  auto* download = h.find<BigFigure>(QStringLiteral("speed-download-figure"));
  auto* upload = h.find<BigFigure>(QStringLiteral("speed-upload-figure"));
  ASSERT_TRUE(download && upload);
  EXPECT_EQ(download->valueText(), QStringLiteral("118.0"));
  EXPECT_FALSE(download->live());
  EXPECT_EQ(upload->valueText(), QStringLiteral("12.0"));
  EXPECT_TRUE(upload->live());
  // The figure under way is named in its colour, the settled one muted.
  EXPECT_EQ(upload->labelColor(), lwColor(LanternwickColors::violet));
  EXPECT_EQ(download->labelColor(), lwColor(LanternwickColors::textMuted));
  auto* panel = h.find<LiveConnectionTest>(QStringLiteral("live-connection-test"));
  ASSERT_EQ(panel, live.data());
  EXPECT_EQ(panel->titleText(), QStringLiteral("Testing upload and bufferbloat"));
  EXPECT_EQ(panel->figureTexts().size(), 3);
  // The chart has no entry for the start of the run, so the upload is index 2 here although it is
  // index 3 on the rail.
  EXPECT_EQ(panel->chart()->data().phases[2].samples, (std::vector<double>{41, 43}));

  // A figure that grows in place takes the room it needs in its row: none is cut.
  h.model.progress.downloadMbps = 47702.9;
  h.model.progress.currentMbps = 18380.3;
  h.model.changed(Change::testProgress);
  settle();
  ASSERT_EQ(h.find(QStringLiteral("live-connection-test")), live.data());
  int figuresSeen = 0;
  for (QWidget* child : panel->findChildren<QWidget*>()) {
    auto* figure = dynamic_cast<StyledText*>(child);
    if (!figure || !panel->figureTexts().contains(figure->text())) continue;
    ++figuresSeen;
    EXPECT_GE(figure->width(), figure->sizeHint().width()) << figure->text().toStdString();
  }
  // Guards the loop above against passing without having looked at anything: a panel whose texts
  // no longer match its figures would otherwise give no failure.
  EXPECT_EQ(figuresSeen, 3);

  // Any other notification builds again the rows whose content changed: while a test runs, the
  // live rows; the history beside them stays.
  rail = h.find(QStringLiteral("phase-rail"));
  // The same fields as before, but another kind of change. The body, the detail and the waiting
  // metrics keep their widgets, while the rail is replaced. Once the old rail is deleted,
  // rail.data() is null, so the comparison then also asks that a new rail was found.
  h.model.changed(Change::connectionTest);
  settle();
  EXPECT_EQ(home->body(), body.data());
  EXPECT_EQ(h.find(QStringLiteral("speed-detail")), detail.data());
  EXPECT_NE(h.find(QStringLiteral("phase-rail")), rail.data());
  EXPECT_EQ(h.find(QStringLiteral("speed-metrics")), metrics.data());

  // The test ends: the row of figures that waited for it goes.
  h.model.testing = false;
  h.model.changed(Change::connectionTest);
  settle();
  // The pointer being null shows that the old row was deleted and not merely hidden or moved out
  // of the page. No result was ever stored in this model, so there are no figures to take its
  // place.
  EXPECT_TRUE(metrics.isNull());
}

// A live figure whose value grows through the test keeps the hero size where the row has room,
// and is made smaller only where it has not: a figure fitted to a short value grows back.
TEST_F(SpeedTestRows, ALiveFigureThatGrowsIsFittedToTheRoomItHas) {
  for (const int width : {1280, 420}) {
    SCOPED_TRACE(width);
    FakeModelScreen screen;
    screen.runDownload(0.1, 9.5);
    screen.placeHome(width);
    // The order matters: the figure starts at 9.5, goes to five digits, back to 9.5 and up to
    // 812.4. This catches a size kept from an earlier value in either direction, one too large
    // after growth and one left small after the value became short again.
    for (const double mbps : {51347.0, 9.5, 812.4}) {
      screen.model.progress.currentMbps = mbps;
      screen.model.changed(Change::testProgress);
      settle();
      auto* figure = screen.find<BigFigure>(QStringLiteral("speed-download-figure"));
      ASSERT_NE(figure, nullptr);
      const TextStyle drawn = LanternwickType::figureHero().withSize(figure->valueSize());
      EXPECT_LE(textWidth(figure->valueText(), drawn), figure->width()) << mbps;
      if (width == 1280) EXPECT_EQ(figure->valueSize(), LanternwickType::figureHero().size) << mbps;
    }
  }
}

// The speed dial follows the running phase where it stands; the figures beside it too.
TEST_F(SpeedTestRows, TheSpeedDialFollowsTheProgressInPlace) {
  // Chosen before Home is placed, so the rows are built with the dial from the start and no rail
  // is involved.
  h.model.heroArm = SpeedTestHeroArm::gauge;
  h.runDownload(0.2, 40);
  h.placeHome();
  QPointer<SpeedDial> dial = h.find<SpeedDial>(QStringLiteral("speed-dial"));
  ASSERT_TRUE(dial);
  EXPECT_EQ(dial->valueText(), QStringLiteral("40.0"));

  h.model.progress.progress = 0.7;
  h.model.progress.currentMbps = 95;
  h.model.changed(Change::testProgress);
  settle();
  // The address must be the same as before: progress comes often, and a new dial for each step
  // would lose the state of the one being drawn.
  ASSERT_EQ(h.find<SpeedDial>(QStringLiteral("speed-dial")), dial.data());
  EXPECT_EQ(dial->valueText(), QStringLiteral("95.0"));
  EXPECT_GT(dial->fraction(), 0);
  auto* download = h.find<BigFigure>(QStringLiteral("speed-download-figure"));
  ASSERT_NE(download, nullptr);
  EXPECT_EQ(download->valueText(), QStringLiteral("95.0"));
  EXPECT_TRUE(download->live());

  // The display chosen again mid-test: the rows are built in the new one.
  h.model.heroArm = SpeedTestHeroArm::phaseList;
  // The notification is the ordinary one for progress, which normally moves the rows in place.
  // With another display chosen there is no dial or rail to move to, so it has to lead to a
  // rebuild: the dial is deleted and the rail appears.
  h.model.changed(Change::testProgress);
  settle();
  EXPECT_TRUE(dial.isNull());
  EXPECT_NE(h.find(QStringLiteral("phase-rail")), nullptr);
}

// ---- Home overview ------------------------------------------------------------------------

class HomeOverview : public ::testing::Test {
 protected:
  FakeModelScreen h;
};

// There are two ways to the same card, a button on the page and a target from outside. Both must
// scroll to it and give it the focus, so that the keyboard continues from there.
TEST_F(HomeOverview, TheEvidenceActionAndTheTargetLandOnTheFullCheckCard) {
  // A rise of 80 ms under load in every result: Home needs attention.
  h.model.history = {pastResult(30, 20, 100, 100), pastResult(20, 20, 100, 100),
                     pastResult(10, 20, 100, 100)};
  h.model.motionReduced = true;
  auto* home = h.placeHome();
  ASSERT_FALSE(home->showsSpeedTest());
  auto* card = h.find(QStringLiteral("home-full-check"));
  ASSERT_NE(card, nullptr);
  auto* bar = home->body()->verticalScrollBar();
  // The page must start at the top and the card below it, or a scroll position above zero later
  // would not show that anything had moved.
  ASSERT_EQ(bar->value(), 0);

  auto* evidence = h.find<SecondaryAction>(QStringLiteral("home-secondary-action"));
  ASSERT_NE(evidence, nullptr);
  evidence->click();
  settle();
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(h.window->focusWidget(), card);

  // Undoes both effects of the first landing. Without this the second way would pass on what the
  // button had left behind.
  bar->setValue(0);
  card->clearFocus();
  home->setTarget(DesktopTarget{DesktopSection::home, DesktopPanel::homeFullCheck});
  settle();
  EXPECT_GT(bar->value(), 0);
  EXPECT_EQ(h.window->focusWidget(), h.find(QStringLiteral("home-full-check")));

  // The same target again does not land a second time.
  bar->setValue(0);
  // The page was scrolled back by hand in between, and a repeated target must respect that. The
  // position staying at 0 shows that the target is acted on when it changes, not each time it is
  // set.
  home->setTarget(DesktopTarget{DesktopSection::home, DesktopPanel::homeFullCheck});
  settle();
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(HomeOverview, HomeAndTheSpeedTestViewCountTheSameSamplesOfOneChart) {
  // The count is the sum of what the chart draws: 6 idle, 6 down, 6 up and the 2 combined samples
  // added below make 20. latencySamples says 6, so a label taken from that field would disagree
  // with the chart.
  ConnectionTestResult r = pastResult(10, 20, 30, 40);  // 6 idle, 6 down, 6 up samples
  r.latencySamples = 6;                                 // the idle probes alone
  r.loadedLatencyCombinedMs = 50;
  r.loadedCombinedSamplesMs = {50, 51};
  h.model.history = {r};
  auto* home = h.placeHome();
  ASSERT_FALSE(home->showsSpeedTest());
  const QString twenty = QStringLiteral("20 SAMPLES");
  EXPECT_TRUE(textsIn(h.find(QStringLiteral("home-busy-panel"))).contains(twenty));

  // The same result is shown by the other view in a window and model of its own, so that both can
  // be read with the same expected text.
  FakeModelScreen view;
  view.model.history = {r};
  view.place(new SurfaceBody(speedTestRows(view.window.get(), view.model, {}, {}), false,
                             view.window.get()));
  EXPECT_TRUE(textsIn(view.find(QStringLiteral("speed-latency-panel"))).contains(twenty));
  // One test in the trend: one point, in the singular.
  EXPECT_TRUE(textsIn(view.window.get()).contains(QStringLiteral("1 SAMPLE")));
  // contains() on the list compares whole texts, so the singular above is not satisfied by the
  // plural, and this line rules out that both are shown.
  EXPECT_FALSE(textsIn(view.window.get()).contains(QStringLiteral("1 SAMPLES")));
}

TEST_F(HomeOverview, NeedingAttentionStillOffersANewTest) {
  h.model.history = {pastResult(30, 20, 100, 100), pastResult(20, 20, 100, 100),
                     pastResult(10, 20, 100, 100)};
  auto* home = h.placeHome();
  ASSERT_FALSE(home->showsSpeedTest());
  // The status is checked first because the action is only of interest in this state: with
  // problems found, the page has other actions to offer and must not drop this one.
  ASSERT_EQ(h.model.verdict().status, VerdictStatus::needsAttention);
  auto* again = h.find<KitButton>(QStringLiteral("home-check-again"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(), QStringLiteral("Check again"));
  ASSERT_TRUE(again->isEnabled());
  again->click();
  EXPECT_EQ(h.model.runs, 1);
  // It fits beside the other actions at the default size.
  EXPECT_TRUE(again->isVisible());
  // The point just past the button's right edge is translated into window coordinates. If it is at
  // most the window's width, the button stands whole inside the window.
  EXPECT_LE(again->mapTo(h.window.get(), QPoint(again->width(), 0)).x(), h.window->width());
}

// Home names an incident's kinds in the language it shows.
TEST_F(HomeOverview, IncidentKindsReadInTheLanguageShown) {
  TempDir dir;
  LanguagePreference preference(dir.path());
  runTask(preference.select("de"));
  // The scope is put on the window before the rows are built as its children, so they find the
  // chosen language when they write their texts.
  new AppLocaleScope(preference, h.window.get());
  h.model.history = {pastResult(30, 20, 30, 30), pastResult(10, 20, 30, 30)};
  const auto now = std::chrono::system_clock::now();
  std::vector<HomeIncident> incidents(2);
  incidents[0].startedAt = DateTime::local(now - std::chrono::hours(30));
  incidents[0].endedAt = DateTime::local(now - std::chrono::hours(30) + std::chrono::minutes(12));
  // Given with packet loss first, while the row below is expected to name latency first: the order
  // on screen does not depend on the order in which the kinds were recorded.
  incidents[0].kinds = {MonitorAlertKind::packetLoss, MonitorAlertKind::latencyDegraded};
  // This incident has neither kinds nor a summary. It must still be listed, with a general
  // sentence in place of the missing description.
  incidents[1].startedAt = DateTime::local(now - std::chrono::hours(3));
  incidents[1].endedAt = DateTime::local(now - std::chrono::hours(2));
  // The rows are built directly and not through HomeSurface, which lets the test hand over its own
  // incidents.
  auto rows = overviewRows(h.window.get(), h.model, {}, SectionSelectCallback{}, incidents, {});
  h.place(new SurfaceBody(std::move(rows), false, h.window.get()));
  const QStringList texts = textsIn(h.find(QStringLiteral("home-incidents")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Latenz gestiegen \u00B7 Paketverlust erkannt")))
      << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(texts.contains(QStringLiteral("Verbindungsproblem aufgezeichnet.")));
  // And its length in that language's minutes.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
    return text.endsWith(QStringLiteral(" \u00B7 12 Min."));
  })) << texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(HomeOverview, AnIncidentsLengthReadsInRussianMinutes) {
  TempDir dir;
  LanguagePreference preference(dir.path());
  runTask(preference.select("ru"));
  new AppLocaleScope(preference, h.window.get());
  h.model.history = {pastResult(30, 20, 30, 30), pastResult(10, 20, 30, 30)};
  const auto now = std::chrono::system_clock::now();
  std::vector<HomeIncident> incidents(1);
  incidents[0].startedAt = DateTime::local(now - std::chrono::hours(30));
  incidents[0].endedAt = DateTime::local(now - std::chrono::hours(30) + std::chrono::minutes(47));
  incidents[0].kinds = {MonitorAlertKind::packetLoss};
  auto rows = overviewRows(h.window.get(), h.model, {}, SectionSelectCallback{}, incidents, {});
  h.place(new SurfaceBody(std::move(rows), false, h.window.get()));
  const QStringList texts = textsIn(h.find(QStringLiteral("home-incidents")));
  // The Russian abbreviation ends without a full stop, unlike the German "Min.", so comparing the
  // end of the text also notices the unit of the wrong language.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString& text) {
    return text.endsWith(QStringLiteral(" \u00B7 47 мин"));
  })) << texts.join(QLatin1Char('|')).toStdString();
}

TEST_F(HomeOverview, IncidentsAndRunningAppsShowWhatTheyAreGiven) {
  h.model.history = {pastResult(30, 20, 30, 30), pastResult(10, 20, 30, 30)};
  // Read once, so the three incidents and the expected totals further down are measured from the
  // same moment.
  const auto now = std::chrono::system_clock::now();
  std::vector<HomeIncident> incidents(3);
  // Eight days are 192 hours, beyond the 168 of a week. Since the incident has no end, it would
  // add more than eleven thousand minutes if it were counted by mistake.
  incidents[0].startedAt = DateTime::local(now - std::chrono::hours(24 * 8));  // too old, open
  incidents[0].kindLabels = {QStringLiteral("Speed dropped")};
  incidents[1].startedAt = DateTime::local(now - std::chrono::hours(30));
  incidents[1].endedAt = DateTime::local(now - std::chrono::hours(30) + std::chrono::minutes(12));
  incidents[1].kinds = {MonitorAlertKind::packetLoss, MonitorAlertKind::latencyDegraded};
  incidents[2].startedAt = DateTime::local(now - std::chrono::minutes(25));  // open
  incidents[2].summary = QStringLiteral("The line stalled.");
  std::vector<RunningBandwidthApp> apps = {
      {QStringLiteral("OneDrive"), false, BandwidthAppCategory::cloudSync},
      {QStringLiteral("Windows Update"), true, BandwidthAppCategory::windowsUpdate}};
  std::vector<DesktopSection> chosen;
  auto rows = overviewRows(
      h.window.get(), h.model, {}, [&](DesktopSection s) { chosen.push_back(s); }, incidents, apps);
  h.place(new SurfaceBody(std::move(rows), false, h.window.get()));

  const QStringList incidentTexts = textsIn(h.find(QStringLiteral("home-incidents")));
  const auto english = lookupAppLocalizations({"en", "", ""});
  // 12 minutes of the closed one and about 25 of the open one; the old one is left out.
  const auto week = weekIncidents(incidents, now);
  ASSERT_EQ(week.size(), 2u);
  EXPECT_EQ(week[0].summary, QStringLiteral("The line stalled."));
  EXPECT_TRUE(incidentTexts.contains(qs(english->overviewIncidentsMeta(lostMinutes(week, now)))));
  EXPECT_TRUE(incidentTexts.contains(QStringLiteral("The line stalled.")));
  EXPECT_TRUE(incidentTexts.contains(
      QStringLiteral("Latency increased \u00B7 Packet loss detected")));  // sorted
  // The label of the old incident is the sign that would betray it: no other incident here carries
  // that text.
  EXPECT_FALSE(incidentTexts.contains(QStringLiteral("Speed dropped")));
  h.find<QAbstractButton>(QStringLiteral("home-incidents-footer"))->click();

  const QStringList appTexts = textsIn(h.find(QStringLiteral("home-running-apps")));
  EXPECT_TRUE(appTexts.contains(QStringLiteral("OneDrive")));
  // The flag in the list decides the word: the update service reads "SERVICE", the ordinary
  // program "RUNNING". With one of each, both words must appear.
  EXPECT_TRUE(appTexts.contains(QStringLiteral("SERVICE")));
  EXPECT_TRUE(appTexts.contains(QStringLiteral("RUNNING")));
  EXPECT_FALSE(appTexts.contains(qs(english->overviewUploadingNoneOpen())));
  auto* pause = h.find<InlineRowAction>(QStringLiteral("home-pause-apps"));
  ASSERT_NE(pause, nullptr);
  pause->click();
  // Checked once after both clicks. The order shows which action leads where: the incidents'
  // footer to Watch and the pause action to Gaming.
  EXPECT_EQ(chosen, (std::vector<DesktopSection>{DesktopSection::watch, DesktopSection::gaming}));
}

TEST_F(HomeOverview, HomeAsksOnceForTheRunningProgramsAndListsTheFirstFour) {
  // Fills the three fields that these checks need and leaves the rest at their defaults.
  auto target = [](const char* name, SuspendTargetType type, SuspendCategory category) {
    SuspendableTarget t;
    t.name = name;
    t.type = type;
    t.category = category;
    return t;
  };
  h.model.history = {pastResult(10, 20, 30, 30)};
  // Five programs for four places. The last is a service on purpose: if it were listed, the count
  // of "SERVICE" below would be 2 and not 1.
  h.model.runningApps = {
      target("OneDrive", SuspendTargetType::process, SuspendCategory::cloudSync),
      target("Windows Update", SuspendTargetType::service, SuspendCategory::windowsUpdate),
      target("Discord", SuspendTargetType::process, SuspendCategory::communication),
      target("Steam", SuspendTargetType::process, SuspendCategory::gamePlatform),
      target("Windows Search", SuspendTargetType::service, SuspendCategory::systemIndex)};
  std::vector<DesktopSection> chosen;
  auto* home = new HomeSurface(
      h.model, [&](DesktopSection s) { chosen.push_back(s); }, NavigateCallback{},
      std::optional<DesktopTarget>{}, h.window.get());
  h.place(home);
  ASSERT_FALSE(home->showsSpeedTest());
  // Home itself asks for the programs when it is built. The counter is read again after a rebuild
  // below, where it must not have moved.
  EXPECT_EQ(h.model.runningAppLoads, 1);
  QStringList texts = textsIn(h.find(QStringLiteral("home-running-apps")));
  for (const char* shown : {"OneDrive", "Windows Update", "Discord", "Steam"}) {
    EXPECT_TRUE(texts.contains(QString::fromUtf8(shown))) << shown;
  }
  EXPECT_FALSE(texts.contains(QStringLiteral("Windows Search")));
  EXPECT_EQ(texts.count(QStringLiteral("SERVICE")), 1);
  EXPECT_EQ(texts.count(QStringLiteral("RUNNING")), 3);
  h.find<InlineRowAction>(QStringLiteral("home-pause-apps"))->click();
  EXPECT_EQ(chosen, (std::vector<DesktopSection>{DesktopSection::gaming}));

  // Rebuilds show what the model holds and do not ask again.
  h.model.runningApps.clear();
  h.model.changed();
  settle();
  EXPECT_EQ(h.model.runningAppLoads, 1);
  const auto english = lookupAppLocalizations({"en", "", ""});
  texts = textsIn(h.find(QStringLiteral("home-running-apps")));
  EXPECT_TRUE(texts.contains(qs(english->overviewUploadingNoneOpen())));
  EXPECT_EQ(h.find(QStringLiteral("home-pause-apps")), nullptr);

  // Each catalogue category has its icon; one without an icon of its own shows as others.
  const std::pair<SuspendCategory, BandwidthAppCategory> categories[] = {
      {SuspendCategory::cloudSync, BandwidthAppCategory::cloudSync},
      {SuspendCategory::windowsUpdate, BandwidthAppCategory::windowsUpdate},
      {SuspendCategory::communication, BandwidthAppCategory::communication},
      {SuspendCategory::gamePlatform, BandwidthAppCategory::gamePlatform},
      {SuspendCategory::systemIndex, BandwidthAppCategory::others}};
  for (const auto& [from, to] : categories) {
    const auto rows = runningBandwidthAppRows({target("X", SuspendTargetType::process, from)});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].category, to);
    EXPECT_FALSE(rows[0].service);
  }
}

// An update builds again only the rows whose content changed; the others keep their widgets
// (and whatever the user did to them), and the page keeps its body.
TEST_F(HomeOverview, AnUpdateBuildsAgainOnlyTheRowsWhoseContentChanged) {
  const QString hero = QStringLiteral("home-hero");
  const QString metrics = QStringLiteral("home-metrics");
  const QString detail = QStringLiteral("home-detail");
  const QString fullCheck = QStringLiteral("home-full-check");
  CityStatsSnapshot city;
  city.city = "Lyon";
  city.hasData = true;
  city.testCount = 40;
  city.download.median = 210;
  struct Case {
    const char* what;
    std::function<void(FakeHomeViewModel&)> change;
    std::vector<QString> rebuilt;
  };
  // Each case names the rows that must be new afterwards; the four rows are all checked, so a row
  // missing from the list must have kept its widget. The first case still sends a notification,
  // which shows that a notification alone rebuilds nothing. The added result is two hours old,
  // older than Home's opening, so the page stays on the overview.
  const std::vector<Case> cases = {
      {"nothing changed", [](FakeHomeViewModel&) {}, {}},
      {"the city averages arrived", [&](FakeHomeViewModel& m) { m.city = city; }, {detail}},
      {"a scheduled check started", [](FakeHomeViewModel& m) { m.scheduledCheck = true; }, {hero}},
      {"a result was added",
       [](FakeHomeViewModel& m) { m.history.push_back(pastResult(2, 20, 100, 100)); },
       {hero, metrics, detail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeModelScreen screen;
    screen.model.history = {pastResult(30, 20, 30, 30), pastResult(10, 20, 30, 30)};
    auto* home = screen.placeHome();
    ASSERT_FALSE(home->showsSpeedTest());
    QPointer<SurfaceBody> body = home->body();
    // Held as QPointers because some of these rows are deleted by the update. A plain pointer
    // would dangle, and a new widget at the same address could pass for the old one.
    std::map<QString, QPointer<QWidget>> before;
    for (const QString& row : {hero, metrics, detail, fullCheck}) {
      before[row] = screen.find(row);
      ASSERT_TRUE(before[row]) << row.toStdString();
    }
    c.change(screen.model);
    screen.model.changed();
    settle();
    EXPECT_EQ(home->body(), body.data());
    for (const auto& [row, widget] : before) {
      const bool rebuilt = std::find(c.rebuilt.begin(), c.rebuilt.end(), row) != c.rebuilt.end();
      auto* now = screen.find(row);
      ASSERT_NE(now, nullptr) << row.toStdString();
      // Checked in both directions: a row that should be new must differ from the old one, and a
      // row that should stay must be the same object. Rebuilding too much fails just as showing
      // old content does.
      EXPECT_EQ(now != widget.data(), rebuilt) << row.toStdString();
    }
  }
  // What the rebuilt row shows is the model's.
  FakeModelScreen screen;
  screen.model.history = {pastResult(10, 20, 30, 30)};
  screen.placeHome();
  screen.model.city = city;
  // Here the notification names a particular kind of change, unlike the general one in the cases
  // above. The city row must pick up the new median of 210 from it as well.
  screen.model.changed(Change::resultSync);
  settle();
  const QStringList cityTexts = textsIn(screen.find(QStringLiteral("home-city")));
  EXPECT_TRUE(std::any_of(cityTexts.begin(), cityTexts.end(), [](const QString& text) {
    return text.startsWith(QStringLiteral("Download: 210"));
  })) << cityTexts.join(QLatin1Char('|')).toStdString();
}

// The speed-test view alike: a busy analysis changes the grade's card alone.
TEST_F(HomeOverview, TheSpeedTestViewBuildsAgainOnlyTheRowsWhoseContentChanged) {
  ConnectionTestResult newest = pastResult(0, 20, 100, 100);  // grade D
  // One minute after Home's opening time makes the result newer than the opening, and that is why
  // Home shows the speed test although nothing is running. A result from pastResult alone could
  // fall on either side of it.
  newest.timestamp =
      DateTime::local(std::chrono::system_clock::time_point(HomeSurface::openingTime().instant) +
                      std::chrono::minutes(1));
  h.model.history = {pastResult(10, 20, 30, 30), newest};
  auto* home = h.placeHome();
  ASSERT_TRUE(home->showsSpeedTest());
  QPointer<SurfaceBody> body = home->body();
  QPointer<QWidget> card = h.find(QStringLiteral("grade-explanation-card"));
  std::map<QString, QPointer<QWidget>> kept;
  for (const char* row : {"phase-rail", "speed-hero", "speed-metrics", "speed-detail"}) {
    kept[QString::fromUtf8(row)] = h.find(QString::fromUtf8(row));
    ASSERT_TRUE(kept[QString::fromUtf8(row)]) << row;
  }
  ASSERT_TRUE(card);
  // The busy state concerns the grade's card and nothing else on the page, so that card must be a
  // new widget while the rail, the figures, the metrics and the detail keep theirs.
  h.model.analyzing = true;
  h.model.changed();
  settle();
  EXPECT_EQ(home->body(), body.data());
  EXPECT_NE(h.find(QStringLiteral("grade-explanation-card")), card.data());
  for (const auto& [row, widget] : kept) {
    EXPECT_EQ(h.find(row), widget.data()) << row.toStdString();
  }
}

TEST_F(HomeOverview, AnAnalysisOfTheShownResultReplacesTheQuestionAndLeadsToItsFixes) {
  // A result newer than Home's opening: Home shows the speed-test view with grade D.
  ConnectionTestResult newest = pastResult(0, 20, 100, 100);
  newest.timestamp =
      DateTime::local(std::chrono::system_clock::time_point(HomeSurface::openingTime().instant) +
                      std::chrono::minutes(1));
  h.model.history = {newest};
  CopilotAnalysis analysis;
  analysis.summary = "Uploads fill the router's queue.";
  analysis.hostFixes = {{"flush_dns", "Clears stale answers."}};
  h.model.analysis = analysis;
  // The link between analysis and result is this time alone. It has to be the exact timestamp of
  // the shown result, or the card would keep asking its question.
  h.model.analysisFor = newest.timestamp;
  std::vector<DesktopTarget> targets;
  auto* home = new HomeSurface(
      h.model, SectionSelectCallback{}, [&](const DesktopTarget& t) { targets.push_back(t); },
      std::optional<DesktopTarget>{}, h.window.get());
  h.place(home);
  ASSERT_TRUE(home->showsSpeedTest());
  auto* card = h.find(QStringLiteral("grade-explanation-card"));
  ASSERT_NE(card, nullptr);
  // The question and the answer exclude each other: as long as an analysis of this result is
  // shown, the button that asks for one must be gone.
  EXPECT_EQ(h.find(QStringLiteral("grade-explain-button")), nullptr);
  EXPECT_TRUE(textsIn(card).contains(QStringLiteral("Uploads fill the router's queue.")));
  // The analysis card shows no fixes of its own; they are reviewed in Fix.
  EXPECT_EQ(h.find(QStringLiteral("ai-analysis-fixes")), nullptr);
  auto* review = h.find<KitButton>(QStringLiteral("grade-review-fixes"));
  ASSERT_NE(review, nullptr);
  review->click();
  // The review leads to a target inside the Fix section and not just to the section, which is why
  // it goes through the navigation callback and not through the section selection, left empty
  // here.
  EXPECT_EQ(targets, (std::vector<DesktopTarget>{DesktopTarget::fixAiSuggestions()}));
  // Analysing again asks as the explanation does.
  h.find<KitButton>(QStringLiteral("ai-analysis-analyze"))->click();
  settle();
  // The list holds one entry, so showing the stored analysis did not itself ask for a new one; the
  // request comes from the click just made.
  EXPECT_EQ(h.model.analysisRequests, (std::vector<std::string>{"bad_grade"}));

  // An analysis without fixes offers no review.
  h.model.analysis->hostFixes.clear();
  h.model.changed();
  settle();
  EXPECT_NE(h.find(QStringLiteral("ai-analysis-card")), nullptr);
  EXPECT_EQ(h.find(QStringLiteral("grade-review-fixes")), nullptr);

  // An analysis of another result is not this one's: the question again.
  h.model.analysisFor = pastResult(5, 20, 100, 100).timestamp;
  h.model.changed();
  settle();
  EXPECT_EQ(h.find(QStringLiteral("ai-analysis-card")), nullptr);
  EXPECT_NE(h.find(QStringLiteral("grade-explain-button")), nullptr);
}

}  // namespace
}  // namespace lanternwick::test
