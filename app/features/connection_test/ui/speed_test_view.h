#pragma once

#include "app/features/connection_test/readiness_footer.h"

#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/connection_test/network_health_score.h"
#include "app/records/connection_test_models.h"
#include "app/records/copilot_analysis.h"
#include "app/records/result_sync_models.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/desktop_target.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/surfaces/keyed_rows.h"
#include "app/ui/kit/surfaces/phase_segment.h"
#include "app/ui/kit/surfaces/surface_body.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

namespace ports {
class ResultUploader;
}

class ConnectionTestViewModel;
class AppLocalizations;
class KitButton;
class StyledText;
class LinearProgress;

// ---- Pieces shared with Home --------------------------------------------------------------

// How far a test has come on the five-phase rail: none (no test, no progress) and the ended
// phases give 5, `idle` -1, otherwise the rail position 0..4 of the phase.
int reachedPhaseIndex(std::optional<ConnectionTestPhase> phase);

// How many rail phases a test finished, read from its last progress (the failed event keeps
// what the test measured): 0 to 5.
int railPhasesFinished(const ConnectionTestProgress& progress);

// The five rail phases with their states for the reached index and the active fraction.
std::vector<TestPhase> railPhases(const AppLocalizations& strings, int reached, double fraction);

// The idle baseline of a running test: the progress's own, else the mean of its idle samples.
std::optional<double> liveIdleBaseline(const ConnectionTestProgress& progress);
// The loaded samples' mean (combined, else upload, else download samples) above the baseline,
// over the answered probes only; none while the newest loaded probe is unanswered.
std::optional<double> liveGap(const ConnectionTestProgress& progress);
// The samples of a series that are answers: a probe lost under load is kept at the 2000 ms
// ceiling for the figures, but it is no round trip of 2000 ms and is never drawn as one.
std::vector<double> answeredSamples(const std::vector<double>& samples);

// The combined phase's band label: its name in capitals, as the other bands' names, then " · "
// and the figure with its unit ("COMBINED LOAD · 35 ms").
QString combinedBandLabel(const AppLocalizations& strings, const QString& figure);

// The latency phases of a finished result, as the latency panel and Home's busy panel draw them.
std::vector<LatencyPhase> resultLatencyPhases(const ConnectionTestResult& result,
                                              const AppLocalizations& strings);
// The latency samples a result's chart draws (idle, download, upload, and combined when that
// phase is drawn): the count both the latency panel and Home's busy panel show over it.
std::int64_t resultChartSampleCount(const ConnectionTestResult& result);
// The reference line of a result's chart: its idle baseline when above 0, else its idle latency.
double resultReference(const ConnectionTestResult& result);

// The hero sentence of a result whose rise is bad, by the phase that loaded worst.
std::string bloatSentence(const AppLocalizations& strings, const ConnectionTestResult& result,
                          bool slow);

// "2.1× idle"-style interpretation of a loaded latency against the idle latency.
std::string timesIdle(const AppLocalizations& strings, std::optional<double> value,
                      double idleLatencyMs);

// A bad rise: the latency increase is at least the verdict's gap threshold (60 ms).
bool isBadRise(const ConnectionTestResult& result);
// The upload side dominates: its rise is at least 60 ms and at least the download side's.
bool uploadSideDominates(const ConnectionTestResult& result);

// ---- Elements -------------------------------------------------------------------------------

// The test's rail: the status label, the five phase segments and an optional action. Each
// phase label stands whole on one line: in one row when the row has room for every label at
// equal shares; otherwise the status and the action take a line of their own above the segments,
// which stand on as few lines as keep their labels whole (5, then 3 + 2, then 2 + 2 + 1...).
class PhaseRail : public QWidget {
 public:
  PhaseRail(std::vector<TestPhase> phases, const QString& status, const QColor& statusColor,
            QWidget* action, QWidget* parent = nullptr);

  // The test's later state on the same rail: false, changing nothing, when the number of
  // phases differs from the rail's.
  bool setPhases(std::vector<TestPhase> phases, const QString& status, const QColor& statusColor);

  const std::vector<TestPhase>& phases() const { return phases_; }
  QString statusText() const;
  // The segments per line at the rail's width, and whether the status stands above them.
  int columns() const { return arrangement(width()).columns; }
  bool stacked() const { return arrangement(width()).stacked; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Arrangement {
    bool stacked = false;
    int columns = 1;
    int segmentWidth = 0;
  };
  Arrangement arrangement(int width) const;
  // The widest segment's label on one line; the status and the action side by side.
  int widestSegment() const;
  int statusLineWidth() const;
  // Places the children at `width`; returns the height they take.
  int place(int width, bool move) const;

  std::vector<TestPhase> phases_;
  StyledText* status_;
  std::vector<PhaseSegment*> segments_;
  QWidget* action_ = nullptr;
};

// The live display of a running test: the phase title, the progress bar, the live figures, the
// banded chart of the samples so far and the method note.
class LiveConnectionTest : public QWidget {
 public:
  LiveConnectionTest(const std::optional<ConnectionTestProgress>& progress, bool showProgress,
                     const AppLocalizations& strings, QWidget* parent = nullptr);

  // The same test at a later moment: the title, the progress, the figures and the chart follow
  // it in place.
  void setProgress(const std::optional<ConnectionTestProgress>& progress,
                   const AppLocalizations& strings);

  QString titleText() const;
  QStringList figureTexts() const;
  BandedLatencyChart* chart() const { return chart_; }

 private:
  // The row of figures for these texts, kept in figures_ and flow_.
  QWidget* figureRow(const QStringList& texts);

  StyledText* title_ = nullptr;
  LinearProgress* bar_ = nullptr;
  QWidget* flow_ = nullptr;
  std::vector<StyledText*> figures_;
  BandedLatencyChart* chart_ = nullptr;
};

// A big speed figure of the hero: upper-cased label, the value (or a muted dash) and a suffix.
class BigFigure : public QWidget {
 public:
  BigFigure(const QString& label, const QColor& color, bool live, std::optional<double> value,
            const QString& suffix, QWidget* parent = nullptr);

  // The same figure at a later moment of the test: the label, its colour and the value's room
  // stay; a live figure's label takes the colour, a settled one is muted.
  void setFigure(bool live, std::optional<double> value, const QString& suffix);

  QString valueText() const;
  QString suffixText() const;
  QColor labelColor() const;
  bool live() const { return live_; }
  // The size the value is drawn at: the hero size, smaller when the value would not fit.
  double valueSize() const;
  // As wide as the value at the hero size, however small it is drawn now: a figure made
  // smaller for a narrow row grows back when the row has room again.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  static constexpr double kSmallestValueSize = 20;
  // The texts and colours, the value at the size it was last fitted to.
  void present(bool live, std::optional<double> value, const QString& suffix);
  void fitValue();

  QColor color_;
  bool live_;
  double valueSize_ = 0;
  StyledText* label_;
  StyledText* value_;
  StyledText* suffix_;
};

// The speed dial: the running phase's live figure on a 240-degree arc, the phase named under
// it. Throughput reads on a logarithmic scale up to 1000 Mbps, latency up to 200 ms.
class SpeedDial : public QWidget {
 public:
  SpeedDial(const AppLocalizations& strings, const ConnectionTestProgress& progress,
            QWidget* parent = nullptr);

  // The running phase's figure at a later moment of the test.
  void setProgress(const AppLocalizations& strings, const ConnectionTestProgress& progress);

  QString valueText() const { return value_; }
  double fraction() const { return fraction_; }
  QSize sizeHint() const override { return {280, 220}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString label_;
  QString value_;
  QString unit_;
  QColor color_;
  double fraction_ = 0;
};

// A grade letter centred on a tile of its grade colour at a low opacity.
class GradeLetterTile : public QWidget {
 public:
  GradeLetterTile(const QString& letter, int size, const TextStyle& style, double fillAlpha,
                  int radius, QWidget* parent = nullptr);
  const QString& letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString letter_;
  TextStyle style_;
  double fillAlpha_;
  int radius_;
};

// The card under a result graded C, D or F that offers an AI explanation. Before an analysis it
// asks whether the user wants to know why (the button reads "analysing" and is disabled while
// busy; the error text under it); once there is one it holds `analysisCard`, the analysis as the
// AI doctor shows it, and under it the way to review the proposed fixes when `reviewFixes` is
// given.
class GradeExplanationCard : public QWidget {
 public:
  GradeExplanationCard(const AppLocalizations& strings, const QString& grade, bool busy,
                       std::function<void()> explain, std::optional<QString> error,
                       QWidget* analysisCard = nullptr, std::function<void()> reviewFixes = {},
                       QWidget* parent = nullptr);

  // None once an analysis is shown.
  KitButton* explainButton() const { return button_; }
  KitButton* reviewFixesButton() const { return review_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitButton* button_ = nullptr;
  KitButton* review_ = nullptr;
  bool boxed_ = true;
};

// Builds the AI doctor's card of an analysis (that feature's screen) for the grade explanation:
// the analysis, the busy flag and the explain callback; `parent` gives it the window's language.
using AnalysisCardBuilder = std::function<QWidget*(const CopilotAnalysis& analysis, bool busy,
                                                   std::function<void()> explain, QWidget* parent)>;

// The state of the cloud copy of the shown result: an icon, the status text and, after a failed
// upload, a retry action, centred and wrapping. It follows the uploader's status while it exists
// and shows nothing (no height) while the status is idle or belongs to another result.
class ResultSyncStatusLine : public QWidget {
 public:
  // `sync` may be none (nothing is shown); `resultTime` is the time of the shown result.
  ResultSyncStatusLine(std::shared_ptr<const AppLocalizations> strings,
                       std::shared_ptr<ports::ResultUploader> sync, DateTime resultTime,
                       std::function<void()> retry, QWidget* parent = nullptr);
  ~ResultSyncStatusLine() override;

  // Empty while nothing is shown.
  QString statusText() const;
  std::optional<ShellGlyph> glyph() const { return glyph_; }
  KitButton* retryButton() const { return retryButton_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRefresh();
  void refresh();
  int arrange(int width, bool apply) const;

  std::shared_ptr<const AppLocalizations> strings_;
  std::shared_ptr<ports::ResultUploader> sync_;
  DateTime resultTime_;
  std::function<void()> retry_;
  std::optional<int> listener_;
  bool refreshScheduled_ = false;
  std::vector<QWidget*> items_;
  std::optional<ShellGlyph> glyph_;
  StyledText* text_ = nullptr;
  KitButton* retryButton_ = nullptr;
};

// ---- The view --------------------------------------------------------------------------------

// The rows of the speed-test view: the error row (after a failed test), the phase rail, the hero
// with the latency panel, the grade explanation (grades C, D, F), the result's cloud sync line,
// the metrics and the detail. The explanation shows the analysis of the shown result through
// `analysisCard`; without a builder it keeps asking.
std::vector<SurfaceRow> speedTestRows(QWidget* context, ConnectionTestViewModel& controller,
                                      SectionSelectCallback select, NavigateCallback navigate,
                                      AnalysisCardBuilder analysisCard = {});
// The same rows, each named and keyed by what it shows and built when asked: a view that keeps
// its rows builds only those whose key changed.
std::vector<KeyedRow> speedTestRowPlan(QWidget* context, ConnectionTestViewModel& controller,
                                       SectionSelectCallback select, NavigateCallback navigate,
                                       AnalysisCardBuilder analysisCard = {});

// The rows of the view that follow the running test's progress (the rail and the hero, or the
// dial's hero), in their order, marked so that `isSpeedTestLiveRow` finds them among the rows.
std::vector<QWidget*> speedTestLiveRows(QWidget* context, ConnectionTestViewModel& controller,
                                        SectionSelectCallback select);
bool isSpeedTestLiveRow(const QWidget* row);
// Brings the live rows built by `speedTestLiveRows` (in their order) to the running test's
// progress in place; false, changing nothing, when they cannot follow it so (another layout,
// language or display, or no test running): the caller builds them anew.
bool updateSpeedTestLiveRows(const std::vector<QWidget*>& rows, QWidget* context,
                             ConnectionTestViewModel& controller);

}  // namespace lanternwick
