// Renders the surface kit and the charts with sample data into 1280 × 720 PNG pages, for people
// to look at the design system as the sections will use it.
//
//   lanternwick_kit_gallery [--fonts <folder>] [--out <folder>]

#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/charts/charts.h"
#include "app/ui/kit/charts/sparkline.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/language_picker.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/phase_segment.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_hero_columns.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHBoxLayout>
#include <QPixmap>
#include <QTextStream>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <vector>

using namespace lanternwick;

namespace {

using C = LanternwickColors;

// Makes a repeatable sample series from sines, so the pages look the same in every run. A value
// stays within 1.35 swings of base + drift * i: with base 14, swing 1.6 and no drift, that is
// 11.84 to 16.16. The seed shifts the curve, so series with equal settings still differ. A count
// of zero gives an empty series.
std::vector<double> wave(int n, double base, double swing, double drift = 0, int seed = 1) {
  std::vector<double> values;
  for (int i = 0; i < n; ++i) {
    const double t = i + seed * 1.7;
    values.push_back(base + swing * std::sin(t * 0.9) * std::cos(t * 0.37) + drift * i +
                     swing * 0.35 * std::sin(t * 2.3 + seed));
  }
  return values;
}

// Stacks widgets from the top with exactly the gaps given: margins and the layout's own spacing
// are zero, so the number beside a widget is the distance to the next one. A null widget adds just
// its gap.
QWidget* column(std::initializer_list<std::pair<QWidget*, int>> items) {
  auto* widget = new QWidget;
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (const auto& [child, spaceAfter] : items) {
    if (child) layout->addWidget(child);
    if (spaceAfter > 0) layout->addSpacing(spaceAfter);
  }
  // Takes up the spare height at the bottom; without it the layout would spread that height among
  // the widgets.
  layout->addStretch(1);
  return widget;
}

std::vector<LatencyPhase> resultPhases() {
  return {
      {lwColor(C::good), wave(20, 14, 1.6, 0, 1), QStringLiteral("IDLE \u00B7 14 ms"), 0.035,
       false},
      {lwColor(C::accent), wave(34, 38, 7, 0.3, 2), QStringLiteral("DOWNLOADING \u00B7 43 ms"),
       0.045, false},
      {lwColor(C::warning), wave(34, 88, 12, 0.6, 3), QStringLiteral("UPLOADING \u00B7 97 ms"),
       0.06, false},
  };
}

// Builds the home page's right side: the three-phase chart in a panel, with a grade tile and its
// explanation as the footer.
QWidget* busyPanel() {
  BandedLatencyChart::Data chart;
  chart.phases = resultPhases();
  // The same 14 ms that the idle phase swings around and its label names.
  chart.reference = 14;
  chart.hintText = QStringLiteral("Hover or touch the graph for exact values.");
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* tile =
      new StyledText(QStringLiteral("D"),
                     LanternwickType::panelTitleSmall().withColor(LanternwickColors::grade(u"D")));
  tile->setAlignment(Qt::AlignCenter);
  tile->setFixedSize(32, 32);
  // A child widget doesn't fill its own background by default, so the tint set in the palette
  // below would not show without this.
  tile->setAutoFillBackground(true);
  // Works on a copy, because palette() returns a const reference; the change takes effect with
  // setPalette().
  QPalette palette = tile->palette();
  palette.setColor(QPalette::Window, lwTint(LanternwickColors::grade(u"D"), 0.13));
  tile->setPalette(palette);
  // The tile keeps its fixed size at the top, while the text has the stretch factor and takes the
  // remaining width, so a wrapped text doesn't pull the tile down.
  row->addWidget(tile, 0, Qt::AlignTop);
  row->addWidget(new StyledText(QStringLiteral("Grade D \u2014 a call would stutter in that third "
                                               "band. The speed is fine; the rise is the fault."),
                                LanternwickType::interpretation()),
                 1);
  // The sample count is typed in, not computed: it is the 20 + 34 + 34 values of resultPhases(),
  // and has to follow when those lengths change.
  return new SurfacePanel(new BandedLatencyChart(std::move(chart)),
                          QStringLiteral("What happens when the line gets busy"),
                          QStringLiteral("88 SAMPLES"), footer);
}

// Builds the home page's left side from top to bottom: status, headline, explanation, advice and
// the buttons. The button row is made first because it is handed to column() as a finished widget.
QWidget* verdictColumn() {
  auto* actions = new QWidget;
  auto* row = new QHBoxLayout(actions);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(
      new PrimaryAction(QStringLiteral("Fix this for me"), glyphIcon(KitGlyph::autoFix), [] {}));
  row->addSpacing(12);
  row->addWidget(new SecondaryAction(QStringLiteral("Show me the evidence"), {}, [] {}));
  // Pushes the time stamps to the right edge, away from the two buttons.
  row->addStretch(1);
  // The second time goes through formatClock(), so the page shows the formatter's real output
  // beside a fixed one.
  auto* stamps = new StyledText(QStringLiteral("SCAN 09:12\nTEST ") + formatClock(QTime(9, 14)),
                                LanternwickType::monoMeta());
  stamps->setAlignment(Qt::AlignRight);
  row->addWidget(stamps, 0, Qt::AlignVCenter);

  // Both strings are used twice, in the sentence and in the list of highlighted parts given to
  // RichBody. Formatting them once keeps the two uses identical.
  const QString idle = formatMsWithUnit(14.2, QStringLiteral("ms"));
  const QString loaded = formatMsWithUnit(97.4, QStringLiteral("ms"));
  return column({
      {new StatusLine(SurfaceStatus::needsAttention, QStringLiteral("Needs attention"),
                      {QStringLiteral("86% confidence"), QStringLiteral("12 tests behind this")}),
       16},
      {new StyledText(QStringLiteral("Your internet isn't slow. It falls apart whenever something "
                                     "uploads."),
                      LanternwickType::verdictHero()),
       14},
      {new RichBody(QStringLiteral("Idle, your line answers in %1. Under load that becomes %2. "
                                   "That gap is why calls break up while something is syncing.")
                        .arg(idle, loaded),
                    {{idle, std::nullopt, true}, {loaded, lwColor(C::warning), true}}),
       18},
      {new WhatToDoCallout(false, QStringLiteral("What to do"),
                           QStringLiteral("Turn on Smart Queue Management (fq_codel) on the router "
                                          "\u2014 or let Lanternwick cap upload at 90% of the "
                                          "measured rate, in Fix. Both reversible, one click.")),
       20},
      {actions, 0},
  });
}

// Builds the row of five weekly figures, four with a value and a small series and one without a
// measurement. `compact` is passed straight on to the row.
QWidget* metricRow(bool compact) {
  std::vector<QWidget*> metrics;
  // Collects the columns in call order, which is the order they are handed to MetricRow.
  auto add = [&](MetricColumnData data) { metrics.push_back(new MetricColumn(std::move(data))); };
  add({QStringLiteral("Download, this week"), formatMbps(287.4),
       QStringLiteral("Steady. This is what your line has given you all week."),
       QStringLiteral("Mbps"), std::nullopt, wave(14, 280, 16, 0.4, 4), lwColor(C::accent)});
  add({QStringLiteral("Upload, this week"), formatMbps(38.2),
       QStringLiteral("Better than last week, and still moving the right way."),
       QStringLiteral("Mbps"), std::nullopt, wave(14, 34, 3, 0.3, 5), lwColor(C::violet)});
  add({QStringLiteral("Idle latency, this week"), formatMs(14.2),
       QStringLiteral("Genuinely good. Nothing to fix here."), QStringLiteral("ms"), std::nullopt,
       wave(14, 14, 1.5, 0, 6), lwColor(C::good)});
  // The gap is the difference of the two latencies in verdictColumn(): 97.4 - 14.2 = 83.2 ms. All
  // three are literals, so they have to be changed together for the page to agree with itself.
  add({QStringLiteral("The gap, under load"), formatSignedWhole(83.2),
       QStringLiteral("Big enough that a call would stutter. This is the one."),
       QStringLiteral("ms"), lwColor(C::warning), wave(14, 80, 9, 0.5, 7), lwColor(C::warning)});
  // The case of a figure that was not measured: value, unit, colours and series are all empty, and
  // the last text is there to say so.
  add({QStringLiteral("Loss \u00B7 jitter"),
       std::nullopt,
       QStringLiteral("No test this week dropped a packet."),
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt,
       QStringLiteral("Not measured yet.")});
  return new MetricRow(std::move(metrics), compact, 3);
}

// Puts the verdict beside the chart, with the weekly figures as a second row below.
QWidget* homePage() {
  std::vector<SurfaceRow> rows;
  rows.push_back({new SurfaceHeroColumns(verdictColumn(), busyPanel())});
  rows.push_back({metricRow(false)});
  return new SurfaceBody(std::move(rows), false);
}

// Builds the block of the week's incidents: a timeline, two incident rows beneath it and a text
// button as the footer. The button's callback does nothing, since the page is just drawn.
QWidget* incidentsBlock() {
  TimelineChart::Data chart;
  chart.values = wave(42, 16, 4, 0.02, 8);
  chart.lineColor = lwColor(C::good);
  chart.height = 70;
  // Two bands, to go with the two incident rows listed under the chart.
  chart.bands = {{0.18, 0.23}, {0.71, 0.74}};
  chart.axisLabels = {QStringLiteral("Mon"), QStringLiteral("Wed"), QStringLiteral("Fri"),
                      QStringLiteral("Sun")};
  // Makes one incident row: a dot, the label with the spare width, and the time at the right. The
  // 6 px bottom margin separates it from the next row, as column() is given no gap between them.
  auto incident = [](const QString& label, const QString& meta) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);
    layout->addWidget(new StatusDot(lwColor(C::bad), true, 6), 0, Qt::AlignVCenter);
    // The glow's spread is taken off the gap, so the 12 px are measured from the dot itself and
    // not from the edge of its glow.
    layout->addSpacing(12 - StatusDot::kGlowSpread);
    layout->addWidget(new StyledText(label, LanternwickType::listRow()), 1);
    layout->addSpacing(10);
    layout->addWidget(new StyledText(meta, LanternwickType::monoMeta()), 0, Qt::AlignVCenter);
    return row;
  };
  auto* footer = new KitButton(
      KitButton::Kind::text, QStringLiteral("See every incident \u2192"), {}, [] {}, 22);
  // The tag is fixed text that fits the rows: 12 min 40 s and 3 min add up to 15 min 40 s, shown
  // as 15 whole minutes. The first duration passes through formatMinutes(), the second is typed
  // in.
  return new DetailBlock(
      QStringLiteral("Bad moments this week"),
      column({{new TimelineChart(std::move(chart)), 14},
              {incident(QStringLiteral("Lag under load increased \u00B7 Latency increased"),
                        QStringLiteral("21:40 \u00B7 ") +
                            formatMinutes(std::chrono::minutes(12) + std::chrono::seconds(40)) +
                            QStringLiteral("m")),
               0},
              {incident(QStringLiteral("Packet loss detected"), QStringLiteral("08:02 \u00B7 3m")),
               0}}),
      QStringLiteral("15 MIN LOST"), std::nullopt, footer);
}

// Shows the row action in two forms: the first with a second text and a callback, the other with
// just a label and an icon, leaving the remaining arguments at their defaults.
QWidget* runningBlock() {
  return new DetailBlock(
      QStringLiteral("What was running"),
      column({{new InlineRowAction(QStringLiteral("OneDrive"), glyphIcon(KitGlyph::refresh), {},
                                   QStringLiteral("Sync \u00B7 process"), [] {}),
               8},
              {new InlineRowAction(QStringLiteral("Steam"), glyphIcon(KitGlyph::play)), 12},
              {new StyledText(QStringLiteral("Lanternwick does not measure how much each app "
                                             "sends."),
                              LanternwickType::interpretation()),
               0}}),
      std::nullopt, QStringLiteral("Apps that upload in the background while you test."));
}

// Builds the speed trend block: a chart of 24 values, as its tag says, above two change figures.
// The figures are fixed text and are not derived from the series.
QWidget* trendBlock() {
  TimelineChart::Data chart;
  // With a drift of 0.8 the centre of the curve rises by 0.8 * 23 = 18.4 over the series, from 280
  // to about 298.
  chart.values = wave(24, 280, 18, 0.8, 9);
  chart.lineColor = lwColor(C::accent);
  chart.height = 86;
  auto* deltas = new QWidget;
  auto* row = new QHBoxLayout(deltas);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(20);
  row->addWidget(
      new MetricFigure(QStringLiteral("+12.4"), QStringLiteral("Mbps"), lwColor(C::accent)));
  row->addWidget(
      new MetricFigure(QStringLiteral("-1.8"), QStringLiteral("Mbps"), lwColor(C::violet)));
  // Keeps the two figures together at the left instead of spreading them over the block's width.
  row->addStretch(1);
  return new DetailBlock(QStringLiteral("Speed trend"),
                         column({{new TimelineChart(std::move(chart)), 10}, {deltas, 0}}),
                         QStringLiteral("24 TESTS"));
}

// Builds the page of surface parts in three rows: the detail blocks, the tool cards in their
// states, and the settings, steps and actions. Callbacks are empty or missing throughout, so the
// page shows states without doing anything.
QWidget* kitPage() {
  std::vector<SurfaceRow> rows;
  rows.push_back(
      {new DetailRow({incidentsBlock(), runningBlock(), trendBlock()}, {1.4, 1, 1}, false)});

  // The finished state, with the optional parts filled in: a figure, a line of detail and a link
  // to the matching fix.
  ToolCardData result;
  result.title = QStringLiteral("DNS response");
  result.description = QStringLiteral("How fast names resolve on this network.");
  result.state = ToolCardState::result;
  result.actionLabel = QStringLiteral("Run again");
  result.action = [] {};
  result.result = new MetricFigure(QStringLiteral("18"), QStringLiteral("ms"), lwColor(C::good));
  result.resultDetails = new StyledText(QStringLiteral("Cloudflare answered fastest of four."),
                                        LanternwickType::interpretation());
  result.fixLink = ToolCardFixLink{QStringLiteral("Switch DNS"), [] {}};
  result.tryAgainLabel = QStringLiteral("Try again");

  // The running state. It has a label and a progress bar instead of a result, and no action
  // callback is set.
  ToolCardData running;
  running.title = QStringLiteral("Route trace");
  running.description = QStringLiteral("Where along the path the delay starts.");
  running.state = ToolCardState::running;
  running.actionLabel = QStringLiteral("Trace");
  running.runningLabel = QStringLiteral("Tracing hop 6 of 30");
  running.progressSteps = new TrackBar(0.35, lwColor(C::accent));

  // The error state: an error text and a retry label in place of a result.
  ToolCardData failed;
  failed.title = QStringLiteral("Wi-Fi signal");
  failed.description = QStringLiteral("Signal strength and channel crowding.");
  failed.state = ToolCardState::error;
  failed.actionLabel = QStringLiteral("Scan");
  failed.action = [] {};
  failed.errorText = QStringLiteral("The wireless adapter did not answer.");
  failed.tryAgainLabel = QStringLiteral("Try again");

  auto* cards = new QWidget;
  auto* cardRow = new QHBoxLayout(cards);
  cardRow->setContentsMargins(0, 0, 0, 0);
  cardRow->setSpacing(16);
  // Loops over pointers because the elements of a braced list are const: with the structs
  // themselves, std::move would copy. Afterwards the three structs are moved from and must not be
  // used again.
  for (ToolCardData* data : {&result, &running, &failed}) {
    // Equal stretch gives the cards the same width, and the top alignment lets each keep its own
    // height instead of growing to the tallest.
    cardRow->addWidget(new ToolCard(std::move(*data)), 1, Qt::AlignTop);
  }
  rows.push_back({cards});

  auto* settings = new QWidget;
  auto* settingsRow = new QHBoxLayout(settings);
  settingsRow->setContentsMargins(0, 0, 0, 0);
  settingsRow->setSpacing(32);
  // Three toggles: one on, one off, and one without a callback, whose text explains that it can't
  // be changed here.
  settingsRow->addWidget(
      column({{new ToggleWithConsequence(QStringLiteral("Start with Windows"),
                                         QStringLiteral("Lanternwick watches from the tray so "
                                                        "bad moments are recorded as they happen."),
                                         true, [](bool) {}),
               0},
              {new ToggleWithConsequence(QStringLiteral("Compact layout"),
                                         QStringLiteral("Tighter spacing on smaller screens."),
                                         false, [](bool) {}),
               0},
              {new ToggleWithConsequence(QStringLiteral("Cap upload automatically"),
                                         QStringLiteral("Needs administrator rights. Ask your "
                                                        "administrator to enable it."),
                                         true),
               0}}),
      1);
  // The numbered steps, followed by the callout with its flag set to true; verdictColumn() shows
  // the same callout with false, so both variants appear in the gallery.
  settingsRow->addWidget(
      column(
          {{new NumberedStep(1, QStringLiteral("Check your connection once, now.")), 0},
           {new NumberedStep(2, QStringLiteral("See where the problem is, not just that "
                                               "there is one.")),
            0},
           {new NumberedStep(3, QStringLiteral("Fix it with one click, and undo anything.")), 10},
           {new WhatToDoCallout(true, QStringLiteral("What to do"),
                                QStringLiteral("Nothing. Your line held up under load in "
                                               "every test this week.")),
            0}}),
      1);
  // The picker reads its current choice from the first callback, here a constant "system", and
  // gets an empty function for the second. Below it come the two status lines the home page
  // doesn't show, a dense button, and a primary button with no callback but with a text saying
  // why.
  settingsRow->addWidget(
      column({{new LanguagePicker({QStringLiteral("Language"), QStringLiteral("Follow device"),
                                   QStringLiteral("The app restarts its screens in the new "
                                                  "language."),
                                   QStringLiteral("Could not save the language. Please try "
                                                  "again.")},
                                  {{QStringLiteral("en"), QStringLiteral("English")},
                                   {QStringLiteral("de"), QStringLiteral("Deutsch")}},
                                  [] { return std::string("system"); }, {}),
               4},
              {new StatusLine(SurfaceStatus::allClear, QStringLiteral("All clear"),
                              {QStringLiteral("94% confidence")}),
               10},
              {new StatusLine(SurfaceStatus::notMeasured, QStringLiteral("Not checked yet")), 14},
              {new SecondaryAction(
                   QStringLiteral("Dense action"), {}, [] {}, 34, false, true),
               10},
              {new PrimaryAction(QStringLiteral("Fix the rise under load"),
                                 glyphIcon(KitGlyph::autoFix), {}, 44,
                                 QStringLiteral("UNAVAILABLE WHILE A TEST RUNS")),
               0}}),
      1);
  rows.push_back({settings});
  return new SurfaceBody(std::move(rows), false);
}

// Builds the page of charts and small indicators, chosen for their edge cases: phases still
// pending, no samples, a single sample, and positions at or past the end of the axis. The rows go
// from full charts to the smallest parts.
QWidget* chartsPage() {
  std::vector<SurfaceRow> rows;

  // The live test: two phases measured, the next one pending with one sample, one not begun.
  BandedLatencyChart::Data live;
  live.phases = {
      {lwColor(C::good), wave(16, 13, 1.2, 0, 2), QStringLiteral("IDLE \u00B7 13.4"), 0.045, false},
      {lwColor(C::accent), wave(22, 41, 8, 0.4, 3), QStringLiteral("DOWNLOADING \u00B7 44.1"),
       0.045, false},
      {lwColor(C::warning), {52}, QStringLiteral("UPLOADING \u00B7 \u2014"), 0.045, true},
      {lwColor(C::combinedPhase), {}, QStringLiteral("DOWN + UP \u00B7 \u2014 ms"), 0.045, true},
  };
  // Equals the figure in the idle phase's label, so line and label agree.
  live.reference = 13.4;
  live.showLiveMarker = true;
  live.hintText = QStringLiteral("Hover or touch the graph for exact values.");
  auto* liveChart = new BandedLatencyChart(std::move(live));

  BandedLatencyChart::Data inspected;
  inspected.phases = resultPhases();
  inspected.reference = 14;
  auto* inspectedChart = new BandedLatencyChart(std::move(inspected));
  // The page's hook in main() finds this chart by its object name. If the two names differ, the
  // hook finds nothing and the page is drawn without the inspected sample.
  inspectedChart->setObjectName(QStringLiteral("inspected"));

  auto* top = new QWidget;
  auto* topRow = new QHBoxLayout(top);
  topRow->setContentsMargins(0, 0, 0, 0);
  topRow->setSpacing(16);
  topRow->addWidget(
      new SurfacePanel(liveChart, QStringLiteral("Live test"), QStringLiteral("PENDING PHASES")),
      1);
  topRow->addWidget(new SurfacePanel(inspectedChart, QStringLiteral("Inspecting a sample")), 1);
  rows.push_back({top});

  // Two phases without a sample and no reference value, so the chart has no number at all to scale
  // its axis by.
  BandedLatencyChart::Data empty;
  empty.phases = {
      {lwColor(C::good), {}, QStringLiteral("IDLE \u00B7 \u2014"), 0.045, true},
      {lwColor(C::accent), {}, QStringLiteral("DOWNLOADING \u00B7 \u2014"), 0.045, true}};
  // The one sample equals the reference, so the lowest and highest values coincide and the chart
  // can't derive a scale from their distance.
  BandedLatencyChart::Data single;
  single.phases = {{lwColor(C::good), {18}, QStringLiteral("IDLE \u00B7 18 ms"), 0.035, false}};
  single.reference = 18;
  // A single value has no neighbour to draw a line to.
  TimelineChart::Data oneValue;
  oneValue.values = {42};
  oneValue.height = 96;
  oneValue.axisLabels = {QStringLiteral("Today")};
  // Events and bands without a series. The first band starts and ends at 0.5 and so has no width;
  // the second runs from 0.9 to 1.4, past the last event and beyond 1.
  TimelineChart::Data eventsOnly;
  eventsOnly.height = 96;
  eventsOnly.events = {{0.2, 30}, {0.55, 64}, {0.9, 41}};
  eventsOnly.bands = {{0.5, 0.5}, {0.9, 1.4}};
  eventsOnly.axisLabels = {QStringLiteral("00:00"), QStringLiteral("12:00"),
                           QStringLiteral("24:00")};

  auto* small = new QWidget;
  auto* smallRow = new QHBoxLayout(small);
  smallRow->setContentsMargins(0, 0, 0, 0);
  smallRow->setSpacing(16);
  smallRow->addWidget(
      new SurfacePanel(new BandedLatencyChart(std::move(empty)), QStringLiteral("No samples")), 1);
  smallRow->addWidget(
      new SurfacePanel(new BandedLatencyChart(std::move(single)), QStringLiteral("One sample")), 1);
  // Both timelines share one panel, with 12 px between them, so the row stays at three equal
  // panels.
  smallRow->addWidget(new SurfacePanel(column({{new TimelineChart(std::move(oneValue)), 12},
                                               {new TimelineChart(std::move(eventsOnly)), 0}}),
                                       QStringLiteral("Timeline edges")),
                      1);
  rows.push_back({small});

  // The last row: progress parts at the left, sparklines, placeholders, and the figure for a
  // missing value. The stretch factors 2, 0, 1 and 0 divide the spare width between the progress
  // parts and the placeholders alone.
  auto* bits = new QWidget;
  auto* bitsRow = new QHBoxLayout(bits);
  bitsRow->setContentsMargins(0, 0, 0, 0);
  bitsRow->setSpacing(24);
  // The segments show a test in mid-run: finished phases have progress 1, the active one 0.6, and
  // the pending ones 0.
  auto* phases = new QWidget;
  auto* phaseRow = new QHBoxLayout(phases);
  phaseRow->setContentsMargins(0, 0, 0, 0);
  phaseRow->setSpacing(10);
  phaseRow->addWidget(
      new PhaseSegment({QStringLiteral("LOCATING"), lwColor(C::accent), 1, TestPhaseState::done}));
  phaseRow->addWidget(
      new PhaseSegment({QStringLiteral("PING"), lwColor(C::good), 1, TestPhaseState::done}));
  phaseRow->addWidget(new PhaseSegment(
      {QStringLiteral("DOWNLOAD"), lwColor(C::accent), 0.6, TestPhaseState::active}));
  phaseRow->addWidget(
      new PhaseSegment({QStringLiteral("UPLOAD"), lwColor(C::violet), 0, TestPhaseState::pending}));
  phaseRow->addWidget(new PhaseSegment(
      {QStringLiteral("COMBINED"), lwColor(C::combinedPhase), 0, TestPhaseState::pending}));
  // Four equal values, so the range between lowest and highest is zero and can't be divided by
  // when scaling.
  Sparkline::Data flat;
  flat.values = {20, 20, 20, 20};
  flat.color = lwColor(C::textFaint);
  flat.width = 132;
  // Has the same width as the flat line above but sets its own stroke width, so the default and a
  // chosen stroke can be compared.
  Sparkline::Data ping;
  ping.values = wave(40, 20, 6, 0, 11);
  ping.color = lwColor(C::good);
  ping.width = 132;
  ping.strokeWidth = 1.4;
  bitsRow->addWidget(column({{phases, 14},
                             {new TrackBar(0.62, lwColor(C::accent)), 10},
                             {new TrackBar(0.2, lwColor(C::warning)), 0}}),
                     2);
  bitsRow->addWidget(
      column({{new Sparkline(std::move(ping)), 8}, {new Sparkline(std::move(flat)), 0}}), 0);
  bitsRow->addWidget(column({{new DashedPlaceholder(66), 10}, {new DashedPlaceholderRow(48), 0}}),
                     1);
  bitsRow->addWidget(column({{new EmDashFigure, 0}}), 0);
  rows.push_back({bits});
  return new SurfaceBody(std::move(rows), true);
}

// Draws one page into an image file and tells whether it was saved. The page is put in a window of
// 1280 by 720, laid out, optionally changed by `before`, and grabbed. It takes over the page,
// which is deleted with the window.
bool renderPage(QWidget* page, const QString& path, const std::function<void(QWidget*)>& before) {
  auto* window = new QWidget;
  // Lets show() below run the usual polishing and layout without a window appearing on the screen.
  window->setAttribute(Qt::WA_DontShowOnScreen);
  window->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  // Makes the window the page's parent, so deleting the window frees the page too.
  layout->addWidget(page);
  window->resize(1280, 720);
  window->show();
  // Lets pending layout work finish before `before` runs, because the hook may depend on the
  // widgets' final sizes.
  QApplication::processEvents();
  if (before) before(window);
  // Delivers what the hook has set off, so the grab shows the page in its changed state.
  QApplication::processEvents();
  // The image format follows from the file name's ending.
  const bool ok = window->grab().save(path);
  delete window;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, whose constructor loads the platform plugin. With "offscreen"
  // no display is needed; a value the caller has already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({QStringLiteral("fonts"), QStringLiteral("Font folder."),
                    QStringLiteral("folder"), QStringLiteral(LANTERNWICK_GALLERY_FONT_DIR)});
  parser.addOption({QStringLiteral("out"), QStringLiteral("Output folder."),
                    QStringLiteral("folder"), QStringLiteral(".")});
  parser.process(app);

  // Fonts are registered before the theme is applied and before a page is built, so text is
  // measured with them from the start. Missing fonts lead to a warning, not to a stop.
  const FontAssetReport fonts =
      registerLanternwickFonts(parser.value(QStringLiteral("fonts")).toStdString());
  AppTheme::apply(app);
  QTextStream out(stdout);
  if (!fonts.complete()) out << "warning: some fonts are missing; system fonts stand in\n";

  const QDir dir(parser.value(QStringLiteral("out")));
  // Creates the output folder itself, with missing parents; a folder that already exists is fine.
  // If it can't be created, the failure shows when the pages are saved.
  dir.mkpath(QStringLiteral("."));
  struct Page {
    const char* name;
    // A function instead of a finished widget, so a page is built when its turn comes and not
    // before the theme and fonts are set.
    std::function<QWidget*()> make;
    std::function<void(QWidget*)> before;
  };
  const std::vector<Page> pages = {
      {"kit-gallery-home.png", homePage, {}},
      {"kit-gallery-kit.png", kitPage, {}},
      {"kit-gallery-charts.png", chartsPage,
       [](QWidget* window) {
         if (auto* chart = window->findChild<BandedLatencyChart*>(QStringLiteral("inspected"))) {
           // Places the pointer at 62% of the chart's laid-out width, for example 372 in a chart
           // 600 wide. This relies on renderPage() calling the hook after layout.
           chart->setPointerX(chart->width() * 0.62);
         }
       }},
  };
  int failures = 0;
  // A page that can't be written is reported and counted, and the remaining pages are still drawn.
  for (const Page& page : pages) {
    const QString path = dir.absoluteFilePath(QString::fromLatin1(page.name));
    if (renderPage(page.make(), path, page.before)) {
      out << path << "\n";
    } else {
      out << "could not write " << path << "\n";
      ++failures;
    }
  }
  // The exit code is 1 however many pages failed, so a script can tell failure but not the number.
  return failures == 0 ? 0 : 1;
}
