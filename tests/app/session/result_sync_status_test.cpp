// The cloud sync line under a shown result, driven by a scripted uploader behind the real
// controller; the AI Doctor panel's opening event.
#include "app/features/connection_test/ui/speed_test_view.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/surface_header.h"
#include "support/desktop_ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace lanternwick::test {
namespace {

// An uploader whose status the test sets; a retry starts `saving` at once, as the real one does.
class ScriptedUploader final : public ports::ResultUploader {
 public:
  // Counts the retries that arrive here, so a test can tell that a button press went all the way
  // through the controller.
  int retries = 0;

  // Nothing is sent: the status stays at saving for this result until the test sets another one.
  QCoro::Task<void> upload(ConnectionTestResult result) override {
    set(ResultSyncStatus::saving, result.timestamp);
    co_return;
  }
  // Keeps the previous timestamp, so the status still belongs to the same result and a line
  // showing that result goes on matching.
  QCoro::Task<void> retry() override {
    ++retries;
    set(ResultSyncStatus::saving, timestamp_);
    co_return;
  }
  ResultSyncStatus status() const override { return status_; }
  std::optional<DateTime> lastUploadTimestamp() const override { return timestamp_; }
  int addStatusListener(StatusListener listener) override {
    // Handles count up from 1 and are not reused, so removing an old handle cannot drop a newer
    // listener.
    listeners_.emplace(next_, std::move(listener));
    return next_++;
  }
  void removeStatusListener(int handle) override { listeners_.erase(handle); }

  void set(ResultSyncStatus status, std::optional<DateTime> at) {
    // Status and timestamp are both stored before anyone is told, because a listener may ask for
    // either while it is being called.
    status_ = status;
    timestamp_ = at;
    // Iterates over a copy, so a listener may add or remove listeners during the call without
    // breaking the loop. One removed during a pass is still called in that pass.
    const auto listeners = listeners_;
    for (const auto& [handle, listener] : listeners) listener(status);
  }
  std::size_t listenerCount() const { return listeners_.size(); }

 private:
  ResultSyncStatus status_ = ResultSyncStatus::idle;
  std::optional<DateTime> timestamp_;
  std::map<int, StatusListener> listeners_;
  int next_ = 1;
};

// The measured figures are the same for every result; only the timestamp tells two of them apart.
ConnectionTestResult resultAt(DateTime at) {
  ConnectionTestResult r;
  r.timestamp = at;
  r.downloadMbps = 180;
  r.uploadMbps = 18;
  r.idleLatencyMs = 20;
  r.idleBaselineMs = 20;
  r.loadedLatencyDownMs = 30;
  r.loadedLatencyUpMs = 35;
  r.jitterMs = 4;
  r.idleSamplesMs = {20, 21, 22};
  return r;
}

class ResultSyncLine : public ::testing::Test {
 protected:
  const DateTime shownAt =
      DateTime::local(std::chrono::system_clock::now() - std::chrono::hours(2));
  // Computed from shownAt, so it has to stay declared after it.
  const DateTime earlierAt = DateTime::local(shownAt.instant - std::chrono::hours(24));

  // The speed-test rows over `history` with the uploader in the given state.
  void build(const std::vector<ConnectionTestResult>& history) {
    // The history must be on disk before the controller is built, as it is loaded at start-up. An
    // empty history writes no file.
    if (!history.empty()) runTask(ConnectionHistoryStore(h.dir.path()).save(history));
    h.language = std::make_unique<LanguagePreference>(h.dir.path());
    auto env = inertEnvironment(h.dir.path(), h.telemetry);
    // Replaces the inert environment's uploader before the controller takes the environment over;
    // the fixture keeps a share to drive it.
    env.resultUpload = uploader;
    h.controller = std::make_unique<AppController>(
        std::move(env), std::make_unique<ShortTestFactory>(shortTestSettings(h.dir.path(), ""),
                                                           screenTestPhases()));
    // The rows are built only once start-up work has ended, so they see the loaded history.
    waitFor(
        [this] { return !h.controller->initializing() && h.controller->backgroundWork() == 0; });
    h.window = std::make_unique<QWidget>();
    // This object, the layout and the body are parented to the window, which deletes them.
    new AppLocaleScope(*h.language, h.window.get());
    auto* layout = new QVBoxLayout(h.window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    body = new SurfaceBody(speedTestRows(h.window.get(), h.controller->homeView(), {}, {}), false,
                           h.window.get());
    layout->addWidget(body);
    h.window->resize(1280, 720);
    h.window->show();
    settle();
  }
  // The line's pieces stand side by side, 8 px or more apart, inside the line.
  bool piecesApart() const {
    // Compares the visible direct children from left to right. QRect::right() is the last pixel
    // inside the box, hence the + 1: a piece at left 0 with width 16 has right() 15, so the next
    // may start at 24 or later.
    std::vector<QRect> boxes;
    for (QWidget* child : line()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisible()) boxes.push_back(child->geometry());
    }
    std::sort(boxes.begin(), boxes.end(), [](QRect a, QRect b) { return a.left() < b.left(); });
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (!line()->rect().contains(boxes[i])) return false;
      if (i > 0 && boxes[i].left() < boxes[i - 1].right() + 1 + 8) return false;
    }
    // With fewer than two pieces there is no gap to judge, so that counts as a failure instead of
    // passing unchecked.
    return boxes.size() >= 2;
  }
  // One gap-and-rule between each two shown rows: a row with nothing to show takes no separator.
  bool separatorsMatchRows() const {
    // Counts what is really visible on both sides, so three shown rows need exactly two shown
    // separators. Having no visible row fails too, since the comparison would then mean nothing.
    int rows = 0;
    for (const SurfaceRow& row : body->rows()) {
      if (row.child && row.child->isVisible()) ++rows;
    }
    int separators = 0;
    for (QWidget* separator : body->content()->findChildren<QWidget*>(
             QStringLiteral("surface-row-separator"), Qt::FindDirectChildrenOnly)) {
      if (separator->isVisible()) ++separators;
    }
    return rows > 0 && separators == rows - 1;
  }
  // Looked up by name on each call instead of being cached, so a test sees the line as it is now;
  // null means the view holds none.
  ResultSyncStatusLine* line() const {
    return h.find<ResultSyncStatusLine>(QStringLiteral("result-sync-status"));
  }

  // Belongs to the window, so it must not be used after a test resets h.window.
  SurfaceBody* body = nullptr;
  std::shared_ptr<ScriptedUploader> uploader = std::make_shared<ScriptedUploader>();
  std::unique_ptr<AppLocalizations> english = lookupAppLocalizations({"en", "", ""});
  // Declared last so that it is destroyed first: the window and controller go while the uploader
  // they use still exists.
  ScreenHarness h;
};

TEST_F(ResultSyncLine, EachStatusShowsItsTextIconAndRetry) {
  uploader->set(ResultSyncStatus::saving, shownAt);
  build({resultAt(earlierAt), resultAt(shownAt)});
  ASSERT_NE(line(), nullptr);

  // The five failing statuses share one text, one icon and the retry button; saving and saved
  // offer no retry.
  struct Case {
    ResultSyncStatus status;
    std::string text;
    ShellGlyph glyph;
    bool retry;
  };
  const std::vector<Case> cases = {
      {ResultSyncStatus::saving, english->resultSyncSaving(), ShellGlyph::cloudUpload, false},
      {ResultSyncStatus::saved, english->resultSyncSaved(), ShellGlyph::cloudDone, false},
      {ResultSyncStatus::rejected, english->resultSyncFailed(), ShellGlyph::cloudUpload, true},
      {ResultSyncStatus::invalidResponse, english->resultSyncFailed(), ShellGlyph::cloudUpload,
       true},
      {ResultSyncStatus::timeout, english->resultSyncFailed(), ShellGlyph::cloudUpload, true},
      {ResultSyncStatus::offline, english->resultSyncFailed(), ShellGlyph::cloudUpload, true},
      {ResultSyncStatus::unavailable, english->resultSyncFailed(), ShellGlyph::cloudUpload, true},
  };
  for (const Case& c : cases) {
    const auto name = std::string(resultSyncStatusName(c.status));
    // The first case is the state the line was built in; the others arrive while it is shown.
    if (c.status != ResultSyncStatus::saving) uploader->set(c.status, shownAt);
    settle();
    ASSERT_NE(line(), nullptr) << name;
    EXPECT_EQ(line()->statusText().toStdString(), c.text) << name;
    EXPECT_EQ(line()->glyph(), c.glyph) << name;
    EXPECT_GT(line()->height(), 0) << name;
    EXPECT_TRUE(line()->isVisible()) << name;
    EXPECT_TRUE(separatorsMatchRows()) << name;
    EXPECT_TRUE(piecesApart()) << name;
    // Asserted, not just expected, because the lines below use the button's pointer.
    ASSERT_EQ(line()->retryButton() != nullptr, c.retry) << name;
    if (c.retry) {
      EXPECT_EQ(line()->retryButton()->text().toStdString(), english->resultSyncRetry()) << name;
      EXPECT_TRUE(line()->retryButton()->isVisible()) << name;
    }
  }

  // Idle again (a new process has sent nothing yet): nothing, and no room or rule taken.
  uploader->set(ResultSyncStatus::idle, std::nullopt);
  settle();
  EXPECT_TRUE(line()->statusText().isEmpty());
  // No glyph is set at all, which differs from showing the wrong one. The widget itself remains
  // and is only hidden.
  EXPECT_FALSE(line()->glyph());
  EXPECT_FALSE(line()->isVisible());
  EXPECT_TRUE(separatorsMatchRows());
}

TEST_F(ResultSyncLine, AStatusOfAnotherResultShowsNothingUntilItIsTheShownOnes) {
  // The status belongs to the earlier result, not to the newest one on screen.
  uploader->set(ResultSyncStatus::offline, earlierAt);
  // The last entry of the history is the result on screen, so a status carrying earlierAt must not
  // show up under it.
  build({resultAt(earlierAt), resultAt(shownAt)});
  ASSERT_NE(line(), nullptr);
  EXPECT_TRUE(line()->statusText().isEmpty());
  EXPECT_EQ(line()->retryButton(), nullptr);
  EXPECT_FALSE(line()->isVisible());
  EXPECT_TRUE(separatorsMatchRows());

  // The shown result's own upload starts and ends while the view is on screen.
  uploader->set(ResultSyncStatus::saving, shownAt);
  settle();
  EXPECT_EQ(line()->statusText().toStdString(), english->resultSyncSaving());
  EXPECT_GT(line()->height(), 0);
  uploader->set(ResultSyncStatus::saved, shownAt);
  settle();
  EXPECT_EQ(line()->statusText().toStdString(), english->resultSyncSaved());
  EXPECT_EQ(line()->glyph(), ShellGlyph::cloudDone);

  // One second off is enough to blank the line: the timestamps have to match, and being close or
  // having the same status does not help.
  uploader->set(ResultSyncStatus::saved,
                DateTime::local(shownAt.instant + std::chrono::seconds(1)));
  settle();
  EXPECT_TRUE(line()->statusText().isEmpty());
}

TEST_F(ResultSyncLine, RetryGoesThroughTheControllerAndTheLineFollows) {
  uploader->set(ResultSyncStatus::timeout, shownAt);
  build({resultAt(shownAt)});
  ASSERT_NE(line(), nullptr);
  ASSERT_NE(line()->retryButton(), nullptr);

  // The retry sets `saving` while the press is still being handled.
  line()->retryButton()->click();
  // Checked straight after the click without running the event loop, so the press has to reach the
  // uploader before click() returns.
  EXPECT_EQ(uploader->retries, 1);
  // The completion event marks the end of the controller's retry call, not of the upload: the
  // scripted uploader is still at saving, as the next checks show.
  ASSERT_TRUE(waitFor([this] { return h.telemetry->count("result_sync.completed") == 1; }));
  settle();
  EXPECT_EQ(line()->statusText().toStdString(), english->resultSyncSaving());
  EXPECT_EQ(line()->retryButton(), nullptr);

  // A line that has left the screen no longer listens.
  ASSERT_EQ(uploader->listenerCount(), 1u);
  // Deletes the line while the controller and uploader live on. If its listener stayed registered,
  // the set() below would call into a deleted widget.
  h.window.reset();
  settle();
  EXPECT_EQ(uploader->listenerCount(), 0u);
  uploader->set(ResultSyncStatus::saved, shownAt);
  settle();
}

TEST_F(ResultSyncLine, NoShownResultNoLine) {
  uploader->set(ResultSyncStatus::saved, shownAt);
  build({});
  // With an empty history the line is not created at all, unlike the hidden but existing line for
  // another result's status.
  EXPECT_EQ(line(), nullptr);
}

// ---- AI Doctor panel ------------------------------------------------------------------------

TEST(AiPanelEvent, OpeningThePanelReportsTheSectionItWasOpenedFrom) {
  ScreenHarness h;
  h.start("");
  auto* shell = h.show<DesktopShell>(1280, static_cast<LivePingSource*>(nullptr));
  // Collects the events afresh on each call, so the count can be compared before and after each
  // step.
  auto opened = [&h] {
    std::vector<Json> from;
    for (const auto& [name, properties] : h.telemetry->events) {
      if (name == "ai.panel_opened") from.push_back(properties);
    }
    return from;
  };

  shell->header()->aiButton()->click();
  settle();
  ASSERT_TRUE(shell->aiPanelOpen());
  // Asserted so that indexing the list below stays within its bounds.
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened()[0], (Json{{"from", "home"}}));

  shell->toggleAiPanel();  // closing reports nothing
  EXPECT_EQ(opened().size(), 1u);

  // The section changes while the panel is closed, so the next event must name the section
  // selected at the time of opening, not the one from the first opening.
  shell->select(DesktopSection::thisPc);
  shell->toggleAiPanel();
  settle();
  // Two events after three toggles: opening from home, closing, and opening from thisPc.
  ASSERT_EQ(opened().size(), 2u);
  EXPECT_EQ(opened()[1], (Json{{"from", "thisPc"}}));
}

}  // namespace
}  // namespace lanternwick::test
