// The rules behind the screens' words and states: navigation targets, the overview's sentences,
// the speed-test view's rail, readiness footer and interpretation sentences.
#include "app/features/connection_test/ui/speed_test_view.h"
#include "app/features/feedback/ui/feedback_host.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/ui/kit/desktop_target.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/home/overview_copy.h"
#include "app/ui/shell/live_ping.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace lanternwick {
namespace {

// Most checks ask this same catalogue for the expected sentence, so rewording an English text
// leaves them green. The few literals below do pin the wording itself.
std::unique_ptr<AppLocalizations> english() {
  return lookupAppLocalizations({"en", "", ""});
}

// A target is a section plus an optional panel, and the absence of a panel counts as a value of
// its own. Equality and hash must agree on that, or a set would merge or lose targets.
TEST(DesktopTarget, EqualityAndHashTakeBothFields) {
  const DesktopTarget boost = DesktopTarget::fixBoost();
  EXPECT_EQ(boost, (DesktopTarget{DesktopSection::fix, DesktopPanel::boost}));
  EXPECT_NE(boost, (DesktopTarget{DesktopSection::fix, std::nullopt}));
  EXPECT_NE(boost, DesktopTarget::fixChanges());
  // All three share the section in the sense that counts here: the plain fix target differs from
  // boost by its panel alone. A comparison that stopped at the section would give fewer than 3
  // entries.
  std::unordered_set<DesktopTarget> set{boost, DesktopTarget::fixChanges(),
                                        DesktopTarget{DesktopSection::fix, std::nullopt}};
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(set.count(DesktopTarget{DesktopSection::fix, DesktopPanel::boost}), 1u);
  EXPECT_EQ(desktopSectionName(DesktopSection::thisPc), "thisPc");
  EXPECT_EQ(desktopPanelSection(DesktopPanel::homeFullCheck), DesktopSection::home);
  EXPECT_FALSE(desktopPanelScrolls(DesktopPanel::watchIncidents));
}

TEST(SpeedTestRail, ReachedIndexAndSegmentStates) {
  // The rail has indexes 0 to 4. No phase at all gives 5, one past the end, and idle gives -1, one
  // before the start, so neither marks a segment as active.
  EXPECT_EQ(reachedPhaseIndex(std::nullopt), 5);
  EXPECT_EQ(reachedPhaseIndex(ConnectionTestPhase::idle), -1);
  EXPECT_EQ(reachedPhaseIndex(ConnectionTestPhase::locating), 0);
  EXPECT_EQ(reachedPhaseIndex(ConnectionTestPhase::measuringCombined), 4);
  EXPECT_EQ(reachedPhaseIndex(ConnectionTestPhase::complete), 5);
  // A failed test lands on the same index as a complete one, so the index alone cannot tell the
  // two apart.
  EXPECT_EQ(reachedPhaseIndex(ConnectionTestPhase::failed), 5);

  const auto s = english();
  // With -1 every segment lies after the reached index, so all of them wait.
  for (const auto& phase : railPhases(*s, -1, 0)) EXPECT_EQ(phase.state, TestPhaseState::pending);
  const auto locating = railPhases(*s, 0, 0.1);
  EXPECT_EQ(locating[0].state, TestPhaseState::active);
  EXPECT_EQ(locating[1].state, TestPhaseState::pending);
  // With 5 every segment lies before the reached index, so none is left active even though the
  // progress is full.
  for (const auto& phase : railPhases(*s, 5, 1)) EXPECT_EQ(phase.state, TestPhaseState::done);
  // Index 3 splits the rail: segment 2 lies before it and is done, segment 3 is the one running.
  // The fraction 0.7 belongs to the running segment and does not change its state.
  const auto upload = railPhases(*s, 3, 0.7);
  EXPECT_EQ(upload[2].state, TestPhaseState::done);
  EXPECT_EQ(upload[3].state, TestPhaseState::active);
  EXPECT_EQ(upload[3].label, QStringLiteral("Testing upload and bufferbloat"));
  EXPECT_EQ(upload[4].color, QColor::fromRgba(0xFFE040FB));
}

// The footer looks at the three scores together: all good, one weak, or several middling. Each row
// pins one of the sentences.
TEST(SpeedTestRules, ReadinessFooterPicksTheSentence) {
  const auto s = english();
  struct Case {
    HealthScoreBreakdown scores;
    std::string expected;
  };
  // The first row has only bufferbloat low; its 74 is the mean of 75 and 72, 73.5, rounded up. The
  // third and fourth rows differ in latency alone: at 60 several scores share the blame, at 40
  // latency is singled out as the weakest.
  const Case cases[] = {
      {{75, 72, 40}, s->speedReadinessBloatHolding(74)},
      {{85, 90, 82}, s->speedReadinessBalanced()},
      {{60, 70, 90}, s->speedReadinessSeveral()},
      {{40, 70, 90}, s->speedReadinessWeakestLatency()},
      {{90, 30, 80}, s->speedReadinessWeakestJitter()},
  };
  for (const Case& c : cases) {
    // The scores are printed on a mismatch because the rows carry no names.
    EXPECT_EQ(readinessFooter(*s, c.scores), c.expected)
        << c.scores.latency << "/" << c.scores.jitter << "/" << c.scores.bufferbloat;
  }
}

// The idle figure goes into both the latency and the baseline, so a rise comes out the same
// whichever of the two a rule starts from: idle 20 and upload 80 give 60.
ConnectionTestResult resultWith(double idle, double down, double up) {
  ConnectionTestResult r;
  r.idleLatencyMs = idle;
  r.idleBaselineMs = idle;
  r.loadedLatencyDownMs = down;
  r.loadedLatencyUpMs = up;
  return r;
}

// The rise is judged on the worse direction. In the first two lines download rises by only 10 ms,
// so the upload figure decides.
TEST(SpeedTestRules, BadRiseAndDominantSide) {
  EXPECT_TRUE(isBadRise(resultWith(20, 30, 80)));     // a rise of exactly 60 ms
  EXPECT_FALSE(isBadRise(resultWith(20, 30, 79.9)));  // 59.9 ms is clean
  // Rises of 80 ms both ways: the upload side dominates (a tie goes to upload).
  EXPECT_TRUE(uploadSideDominates(resultWith(20, 100, 100)));
  // Download rises by 100 ms and upload by 80 ms, so the upload side does not dominate.
  EXPECT_FALSE(uploadSideDominates(resultWith(20, 120, 100)));
  // Upload rises more here, 50 ms against 10 ms, and still does not count as dominating: being the
  // larger side is not enough while the rise stays under 60 ms.
  EXPECT_FALSE(uploadSideDominates(resultWith(20, 30, 70)));
}

TEST(SpeedTestRules, TimesIdleSentence) {
  const auto s = english();
  // 30 / 20 is exactly 1.5, the lowest ratio that is spelled out. 29 / 20 is 1.45, which falls
  // short and reads as holding under load.
  EXPECT_EQ(timesIdle(*s, 30.0, 20), s->speedInterpTimesIdle("1.5"));
  EXPECT_EQ(timesIdle(*s, 29.0, 20), s->speedInterpHoldsUnderLoad());
  // An idle figure of 0 cannot be divided by, so it is treated like a missing loaded figure: not
  // measured.
  EXPECT_EQ(timesIdle(*s, 30.0, 0), s->overviewInterpNotMeasured());
  EXPECT_EQ(timesIdle(*s, std::nullopt, 20), s->overviewInterpNotMeasured());
  // The ratio in the language's own number format.
  const auto german = lookupAppLocalizations({"de", "", ""});
  // The whole sentence is written out here, as asking the catalogue with a ready-made "2,0" would
  // not show that the number was formatted for the language. 40 / 20 keeps its decimal even when
  // it is zero.
  EXPECT_EQ(timesIdle(*german, 40.0, 20), "2,0-mal so hoch wie im Leerlauf.");
  const auto russian = lookupAppLocalizations({"ru", "", ""});
  EXPECT_EQ(timesIdle(*russian, 40.0, 20), "В 2,0 раза выше, чем без нагрузки.");
}

// One progress object is filled step by step, as a running test would fill it, so each expectation
// builds on the samples set before it.
TEST(SpeedTestRules, LiveGapUsesTheLatestLoadedPhase) {
  ConnectionTestProgress p;
  // Without samples there is neither a baseline nor a loaded figure, and the gap is empty rather
  // than 0.
  EXPECT_FALSE(liveGap(p));
  p.idleSamplesMs = {10, 14};
  // Until a baseline is given, it comes from the idle samples: the middle of 10 and 14 is 12.
  EXPECT_EQ(liveIdleBaseline(p), 12);
  p.loadedDownSamplesMs = {40, 44};
  // The middle of 40 and 44 is 42, less the idle 12 gives 30.
  EXPECT_EQ(liveGap(p), 30);
  p.loadedUpSamplesMs = {80};
  // Upload samples take over from the download ones instead of being pooled with them: 80 - 12 =
  // 68.
  EXPECT_EQ(liveGap(p), 68);
  p.idleBaselineMs = 20;
  // A baseline that is set wins over the one worked out from samples: 80 - 20 = 60, not 68.
  EXPECT_EQ(liveGap(p), 60);
}

// A loaded probe lost at the 2000 ms limit is no latency: the gap leaves it out, and while the
// newest probe is lost (a line that died under load) there is no gap to show.
TEST(SpeedTestRules, LiveGapIsNoneWhileTheNewestLoadedProbeIsLost) {
  struct Case {
    const char* name;
    std::vector<double> loaded;
    std::optional<double> gap;
  };
  // Both answered rows give 42 - 12 = 30. Had the 2000 been counted, even a median would move to
  // 44 and the gap to 32. In the third row two good samples exist, yet the lost newest one alone
  // is enough to clear the gap.
  const std::vector<Case> cases = {
      {"answered", {40, 44}, 30},
      {"an earlier probe lost", {40, 2000, 44}, 30},
      {"the newest probe lost", {40, 44, 2000}, std::nullopt},
      {"every probe lost", {2000, 2000}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionTestProgress p;
    p.idleSamplesMs = {10, 14};
    // The samples go in as upload with the download list left empty, so the gap can come from this
    // list only.
    p.loadedUpSamplesMs = c.loaded;
    EXPECT_EQ(liveGap(p), c.gap);
    // The live panel then shows the dash in place of a figure.
    const auto s = english();
    LiveConnectionTest panel(p, true, *s);
    // The gap is read as the last of the panel's figures; a figure added after it would make this
    // check look at the wrong text.
    const QString gapText = panel.figureTexts().back();
    // Two booleans are compared, so the check works both ways: a dash must appear when there is no
    // gap, and must not appear when there is one.
    EXPECT_EQ(gapText.endsWith(QStringLiteral(": \u2014")), !c.gap) << gapText.toStdString();
  }
}

// A chart line needs two points. A phase with fewer samples is drawn flat at its latency, given
// twice; a phase with enough samples keeps them.
TEST(SpeedTestRules, ResultPhasesDrawShortListsAsTheirLatency) {
  const auto s = english();
  ConnectionTestResult r = resultWith(12.4, 40, 90);
  r.idleSamplesMs = {12};
  r.loadedDownSamplesMs = {38, 41, 43};
  const auto phases = resultLatencyPhases(r, *s);
  ASSERT_EQ(phases.size(), 3u);  // no combined phase
  // The value is the phase's latency 12.4, not its single sample 12.
  EXPECT_EQ(phases[0].samples, (std::vector<double>{12.4, 12.4}));
  EXPECT_EQ(phases[1].samples.size(), 3u);
  // Upload has no sample list at all and is handled like one that is too short.
  EXPECT_EQ(phases[2].samples, (std::vector<double>{90, 90}));
  EXPECT_DOUBLE_EQ(phases[2].bandOpacity, 0.06);
  // The combined latency alone brings in the fourth phase; no combined samples are needed for it.
  r.loadedLatencyCombinedMs = 95;
  EXPECT_EQ(resultLatencyPhases(r, *s).size(), 4u);
}

// A full verdict with one cause, from which the tests change single fields. The gap is set by hand
// and has to match the two latencies: 140 - 18 = 122.
ConnectionVerdict attention(VerdictCause cause) {
  ConnectionVerdict v;
  v.status = VerdictStatus::needsAttention;
  v.causes = {cause};
  v.confidence = 80;
  v.testsConsidered = 6;
  v.idleLatencyMs = 18;
  v.loadedLatencyMs = 140;
  v.gapMs = 122;
  v.downloadMbps = 20;
  v.uploadMbps = 3;
  v.packetLossPercent = 2.5;
  v.medianDownloadMbps = 90;
  return v;
}

// The copy is compared sentence by sentence with the catalogue. The same verdict is changed
// between the checks, so their order matters: what is set for one case stays set for the next.
TEST(OverviewCopy, SentencesFollowTheVerdict) {
  const auto s = english();
  // Before any measurement there is a headline, but no meta line and no advice, as there is
  // nothing yet to date or to act on.
  const OverviewCopy first = OverviewCopy::forVerdict(ConnectionVerdict::notMeasured(), *s);
  EXPECT_EQ(first.status, SurfaceStatus::notMeasured);
  EXPECT_TRUE(first.statusMeta.isEmpty());
  EXPECT_EQ(first.headline.toStdString(), s->overviewHeadlineFirstRun());
  EXPECT_TRUE(first.whatToDo.isEmpty());

  ConnectionVerdict rise = attention(VerdictCause::riseUnderLoad);
  rise.downloadMbps = 200;
  rise.uploadMbps = 20;
  const OverviewCopy single = OverviewCopy::forVerdict(rise, *s);
  EXPECT_EQ(single.body.toStdString(), s->overviewBodyRiseUnderLoad("18 ms", "140 ms"));
  // The size is asserted, not just expected, because the next line reads the second value.
  ASSERT_EQ(single.values.size(), 2u);
  EXPECT_EQ(single.values[1].color, QColor::fromRgba(0xFFFB923C));
  EXPECT_EQ(single.statusMeta.size(), 2);

  // Both additions show in the body, in a fixed order joined by single spaces: the rise, the days
  // it has been widening, then the slowness. The headline changes as well, since two causes are
  // now present.
  rise.wideningDays = 3;
  rise.causes.push_back(VerdictCause::slowDownload);  // slow as well
  const OverviewCopy three = OverviewCopy::forVerdict(rise, *s);
  EXPECT_EQ(three.headline.toStdString(), s->overviewHeadlineRiseAndSlow());
  EXPECT_EQ(three.body.toStdString(), s->overviewBodyRiseUnderLoad("18 ms", "140 ms") + " " +
                                          s->overviewBodyWidening(3) + " " +
                                          s->overviewBodyAlsoSlow());

  const OverviewCopy loss = OverviewCopy::forVerdict(attention(VerdictCause::packetLoss), *s);
  // The loss keeps one decimal in the text: 2.5 becomes "2.5%".
  EXPECT_EQ(loss.body.toStdString(), s->overviewBodyPacketLoss("2.5%"));

  ConnectionVerdict slow = attention(VerdictCause::slowDownload);
  // The cause stays the same and the flag alone picks the sentence. When the line is below usable
  // the text gives download and upload, 20 and 3; otherwise it sets the download against its
  // median, 20 against 90.
  slow.belowUsable = true;
  EXPECT_EQ(OverviewCopy::forVerdict(slow, *s).body.toStdString(),
            s->overviewBodyBelowUsable("20.0 Mbps", "3.0 Mbps"));
  slow.belowUsable = false;
  EXPECT_EQ(OverviewCopy::forVerdict(slow, *s).body.toStdString(),
            s->overviewBodySlowDownload("20.0 Mbps", "90.0 Mbps"));

  ConnectionVerdict clear;
  clear.status = VerdictStatus::allClear;
  clear.gapMs = 12;
  clear.previousGapMs = 80;
  // A lower rise is credited to a change only while the program has one in place: a line that
  // got better by itself is not "the change you made".
  const OverviewCopy lower = OverviewCopy::forVerdict(clear, *s);
  EXPECT_EQ(lower.headline.toStdString(), s->overviewHeadlineAllClearLower());
  EXPECT_EQ(lower.body.toStdString(), s->overviewBodyAllClearLower("80 ms", "12 ms"));
  EXPECT_EQ(lower.values[1].color, QColor::fromRgba(0xFF4ADE80));
  // The verdict is the same as for the lower case, 80 ms down to 12 ms. Only the flag moves the
  // credit to a change, and the colour of the value stays as it was.
  const OverviewCopy improved = OverviewCopy::forVerdict(clear, *s, /*changeInPlace=*/true);
  EXPECT_EQ(improved.headline.toStdString(), s->overviewHeadlineAllClearImproved());
  EXPECT_EQ(improved.values[1].color, QColor::fromRgba(0xFF4ADE80));
}

TEST(OverviewCopy, InterpretationThresholds) {
  const auto s = english();
  // The limit of 50 ms belongs to the high side, so 49.9 is still good. A missing figure gets a
  // sentence about history instead of a judgement.
  EXPECT_EQ(OverviewCopy::idleSentence(50, *s).toStdString(), s->overviewInterpIdleHigh());
  EXPECT_EQ(OverviewCopy::idleSentence(49.9, *s).toStdString(), s->overviewInterpIdleGood());
  EXPECT_EQ(OverviewCopy::idleSentence(std::nullopt, *s).toStdString(),
            s->overviewInterpNoHistory());
  // The second argument is the number of widening days. With none, 60 ms is already bad and 59 is
  // fine; with 2 days even a gap of 10 ms is reported as widening.
  EXPECT_EQ(OverviewCopy::gapSentence(60, 0, *s).toStdString(), s->overviewInterpGapBad());
  EXPECT_EQ(OverviewCopy::gapSentence(59, 0, *s).toStdString(), s->overviewInterpGapFine());
  EXPECT_EQ(OverviewCopy::gapSentence(10, 2, *s).toStdString(), s->overviewInterpGapWidening(2));

  // These 12 results hold no loss figure, yet they read as no loss. Only an empty history counts
  // as not measured.
  std::vector<ConnectionTestResult> history(12);
  EXPECT_EQ(OverviewCopy::lossSentence({}, *s).toStdString(), s->overviewInterpNotMeasured());
  EXPECT_EQ(OverviewCopy::lossSentence(history, *s).toStdString(), s->overviewInterpLossNone());
  // Three of the twelve results get a loss, and the sentence counts results, not percentages: 3 of
  // 12.
  for (int i : {1, 5, 9}) history[static_cast<std::size_t>(i)].packetLossPercent = 0.5;
  EXPECT_EQ(OverviewCopy::lossSentence(history, *s).toStdString(),
            s->overviewInterpLossSome(3, 12));
  // A null result is accepted and shown as a dash.
  EXPECT_EQ(OverviewCopy::lossAndJitter(nullptr), QStringLiteral("\u2014"));
}

TEST(OverlayColors, ThresholdsOfEachFigure) {
  // The arguments are in the order the checks need, while PingSample takes the success flag before
  // jitter and loss. Keep the two orders apart when adding a field.
  auto sample = [](double latency, double jitter, double loss, bool ok = true) {
    return std::optional<PingSample>(PingSample{{}, latency, ok, jitter, loss});
  };
  const QColor green(0x69, 0xF0, 0xAE), yellow(0xFF, 0xFF, 0x00), orange(0xFF, 0xAB, 0x40),
      red(0xFF, 0x52, 0x52), red500(0xF4, 0x43, 0x36);
  // Each limit belongs to the worse colour: 29 is green and 30 yellow, then orange from 80 and red
  // from 150.
  EXPECT_EQ(overlayColors(sample(29, 0, 0)).latency, green);
  EXPECT_EQ(overlayColors(sample(30, 0, 0)).latency, yellow);
  EXPECT_EQ(overlayColors(sample(80, 0, 0)).latency, orange);
  EXPECT_EQ(overlayColors(sample(150, 0, 0)).latency, red);
  // The dot has a red of its own, so at 150 ms it differs from the latency text beside it.
  EXPECT_EQ(overlayColors(sample(150, 0, 0)).dot, red500);
  // A failed ping turns red whatever its latency says; 10 ms would otherwise be green. Having no
  // sample at all gives the dot the same red.
  EXPECT_EQ(overlayColors(sample(10, 0, 0, false)).latency, red500);
  EXPECT_EQ(overlayColors(std::nullopt).dot, red500);
  // Jitter turns yellow at 5 and red at 30, while the good latency of 10 keeps its own colour
  // rule. Loss has closer steps: 0.5 yellow, 1 orange, 3 red.
  EXPECT_EQ(overlayColors(sample(10, 5, 0)).jitter, yellow);
  EXPECT_EQ(overlayColors(sample(10, 30, 0)).jitter, red);
  EXPECT_EQ(overlayColors(sample(10, 0, 0.5)).loss, yellow);
  EXPECT_EQ(overlayColors(sample(10, 0, 1)).loss, orange);
  EXPECT_EQ(overlayColors(sample(10, 0, 3)).loss, red);
}

TEST(GlobalFlows, OperationSnackTextAndUpdateKey) {
  const auto s = english();
  OperationEvent done;
  done.type = OperationType::optimize;
  done.result = OperationResult::success;
  // Milliseconds are shown as seconds with one decimal: 2345 becomes "2.3".
  done.durationMs = 2345;
  EXPECT_EQ(operationSnackText(*s, done).toStdString(),
            s->deskOperationCompleted(s->deskActionOptimize(), "2.3"));
  // Only the type is set. An event left at its defaults reads as a failure, and its missing error
  // text is filled with the general one.
  OperationEvent failed;
  failed.type = OperationType::restore;
  EXPECT_EQ(operationSnackText(*s, failed).toStdString(),
            s->deskOperationFailed(s->deskActionRestore(), s->deskUnknownError()));

  DesktopUpdateResult result;
  // Without a manifest there is no version to tell prompts apart by, so they share one fixed key.
  EXPECT_EQ(updatePromptKey(result), "unknown");
  result.manifest.emplace();
  result.manifest->latestVersion = "0.3.0";
  EXPECT_EQ(updatePromptKey(result), "0.3.0");
}

TEST(FeedbackCopy, FromTheCatalogueInEveryLanguage) {
  const auto german = lookupAppLocalizations({"de", "", ""});
  EXPECT_EQ(feedbackCopy(*german).at(0), QStringLiteral("Feedback"));
  EXPECT_EQ(feedbackCopy(*lookupAppLocalizations({"ru", "", ""})).at(0), QStringLiteral("Отзыв"));
  // Index 7 is the last of the eight texts. The list is read by position, so a text inserted in
  // the middle would shift the ones after it.
  EXPECT_EQ(feedbackCopy(*english()).at(7),
            QStringLiteral("Thanks. Your feedback has been saved for review."));
  for (const char* code : {"en", "es", "de", "fr", "it", "pt", "pt_BR", "id", "ru", "tr"}) {
    const std::string language(code);
    const auto pos = language.find('_');
    // "pt_BR" splits into "pt" and "BR". For "en" there is no underscore, so substr(0, npos) keeps
    // the whole code. The check for npos is needed because npos + 1 wraps to 0, and the language
    // would be passed as its own region.
    const auto strings = lookupAppLocalizations(
        {language.substr(0, pos), "", pos == std::string::npos ? "" : language.substr(pos + 1)});
    const QStringList copy = feedbackCopy(*strings);
    // Asserted so that a language with a wrong count stops here, with its code in the message.
    ASSERT_EQ(copy.size(), 8) << code;
    for (const QString& text : copy) EXPECT_FALSE(text.isEmpty()) << code;
  }
}

}  // namespace
}  // namespace lanternwick
