/*
 * Checks the latency, timeline and sparkline charts in two ways: functions that compute scales,
 * spans, labels and points are compared with expected figures, and the static paint functions draw
 * into an in-memory black image whose pixels are then read. phase and ramp build the input, render
 * makes the picture and anyLit searches part of it. Two cases go through a real widget instead,
 * using pointer events or a grab. Whether a label fits depends on the font, so a global
 * environment registers the fonts before the first test runs.
 */
#include "app/ui/kit/charts/charts.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/charts/sparkline.h"
#include "app/ui/kit/font_assets.h"

#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// Every test of this program measures text with the shipped fonts when they are prepared.
class ShippedFonts : public ::testing::Environment {
 public:
  void SetUp() override { registerLanternwickFonts(LANTERNWICK_TEST_FONT_DIR); }
};
// The initializer runs before main, which is early enough for GoogleTest to call SetUp ahead of
// all tests. GoogleTest takes ownership of the environment and deletes it, so nothing here may
// delete it through this pointer.
const auto* const kFonts = ::testing::AddGlobalTestEnvironment(new ShippedFonts);

// The label is read as UTF-8 and copied into a QString, so a caller may pass c_str() of a
// temporary string that lives only until the call ends.
LatencyPhase phase(QRgb color, std::vector<double> samples, const char* label,
                   bool pending = false) {
  LatencyPhase p;
  p.color = lwColor(color);
  p.samples = std::move(samples);
  p.label = QString::fromUtf8(label);
  p.pending = pending;
  return p;
}

// Both ends are included: ramp(3, 0, 1) gives 0, 0.5, 1. The divisor is held at 1 or more, so n =
// 1 yields just `from` instead of dividing zero by zero, and n = 0 yields an empty list.
std::vector<double> ramp(int n, double from, double to) {
  std::vector<double> values;
  for (int i = 0; i < n; ++i) values.push_back(from + (to - from) * i / std::max(1, n - 1));
  return values;
}

// The background is opaque black because anyLit and several pixel checks take any other colour as
// something drawn. The painter is ended before the image is returned, so no painter is still
// active on it.
QImage render(const std::function<void(QPainter&, QSizeF)>& paint, QSize size = {400, 172}) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter painter(&image);
  paint(painter, QSizeF(size));
  painter.end();
  return image;
}

// QRect's bottom() and right() are the last row and column inside the rectangle, hence the <= in
// both loops. The area must lie within the image: outside it pixelColor returns an invalid colour,
// which differs from black and would count as lit.
bool anyLit(const QImage& image, const QRect& area) {
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y) != QColor(Qt::black)) return true;
    }
  }
  return false;
}

// The table holds both sides of a limit: 500 is itself a step and stays, while 501 moves up to
// 1000. 20.75 and 7.5 are the quarters of 83 and 30 that the ceiling test below relies on.
TEST(BandedLatencyChart, NiceStepPicksTheFirstStepThatFits) {
  const std::vector<std::pair<double, double>> table = {
      {0.3, 1}, {1, 1},     {1.5, 2},   {20.75, 25}, {7.5, 10},
      {31, 50}, {499, 500}, {500, 500}, {501, 1000}, {1200, 1500}};
  for (const auto& [x, step] : table) EXPECT_EQ(BandedLatencyChart::niceStep(x), step) << x;
}

TEST(BandedLatencyChart, CeilingComesFromTheLargestSampleOrReference) {
  const std::vector<LatencyPhase> measured = {phase(C::good, {12, 83, 40}, "IDLE")};
  // The largest sample is 83; over 4 intervals that is 20.75, the next step is 25, and 4 × 25 =
  // 100.
  EXPECT_EQ(BandedLatencyChart::ceilingFor(measured, std::nullopt, 4), 100);
  const std::vector<LatencyPhase> low = {phase(C::good, {5, 20}, "IDLE")};
  // Here the reference of 30 exceeds the largest sample of 20, so it sets the scale: 30 / 4 = 7.5,
  // step 10, ceiling 40.
  EXPECT_EQ(BandedLatencyChart::ceilingFor(low, 30, 4), 40);
  const std::vector<LatencyPhase> none = {phase(C::good, {}, "IDLE", true),
                                          phase(C::accent, {}, "DOWN", true)};
  // With neither samples nor a reference there is nothing to measure, and the scale falls back to
  // 120. A reference alone is enough to replace that fallback, as the next check shows.
  EXPECT_EQ(BandedLatencyChart::ceilingFor(none, std::nullopt, 4), 120);
  EXPECT_EQ(BandedLatencyChart::ceilingFor(none, 30, 4), 40);
  // Samples that are not numbers do not poison the scale.
  const std::vector<LatencyPhase> odd = {
      phase(C::good, {std::numeric_limits<double>::quiet_NaN(), 50}, "IDLE")};
  // The NaN is passed over and 50 remains. The interval count of 0 must still give a finite scale;
  // the result is the one a single interval would give.
  EXPECT_EQ(BandedLatencyChart::ceilingFor(odd, std::nullopt, 0), 50);
}

TEST(BandedLatencyChart, PendingPhasesWeighTwelveAndOthersTheirSampleCount) {
  const std::vector<LatencyPhase> phases = {phase(C::good, ramp(24, 10, 12), "IDLE"),
                                            phase(C::accent, {}, "DOWN"),
                                            phase(C::warning, {40}, "UP", true)};
  // Weights 24, 1 and 12 over a 370-pixel plot: the phase of one sample gets the floor of 15 %
  // (room for its name and figure), the others share the rest by weight.
  const auto spans = BandedLatencyChart::spans(phases, 400);
  // A fatal check, because the lines after it index the list and would read past its end if a span
  // were absent.
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_DOUBLE_EQ(spans[0].left, 30);
  // The floor takes 0.15 × 370 = 55.5 pixels and leaves 314.5 for the weights 24 and 12, so this
  // span is about 209.7 wide and the last about 104.8. By weight alone the middle phase would get
  // only 1/37 of the plot, 10 pixels. It has no samples and is not pending, yet still weighs 1.
  EXPECT_DOUBLE_EQ(spans[0].width, 24.0 / 36 * 0.85 * 370);
  EXPECT_DOUBLE_EQ(spans[1].width, 0.15 * 370);
  EXPECT_DOUBLE_EQ(spans[2].width, 12.0 / 36 * 0.85 * 370);
  EXPECT_NEAR(spans[2].right(), 400, 1e-9);

  // The upload phase of two samples beside thirty-sample phases keeps its name and figure, not
  // the figure alone ("210") or nothing, at the compact width.
  const QString upload = QStringLiteral("UPLOADING \u00B7 210");
  const std::vector<LatencyPhase> measured = {
      phase(C::good, std::vector<double>(30, 17.0), "IDLE \u00B7 17"),
      phase(C::accent, std::vector<double>(30, 41.0), "DOWNLOADING \u00B7 41"),
      phase(C::warning, {210, 210}, "UPLOADING \u00B7 210")};
  // The plot is 730 pixels wide and the weights are 30, 30 and 2, so by weight alone the upload
  // phase would get about 24 pixels, too few for even its figure.
  const auto compact = BandedLatencyChart::spans(measured, 760);
  EXPECT_EQ(BandedLatencyChart::spanLabel(upload, compact[2].width), upload);
}

// A finished test's four phases with the catalogue's names: on a chart as wide as the result
// view's at 1280 and 1600 pixels every band shows its whole label, name and figure, in English,
// German and Russian; the short idle phase took 15 % and its German and Russian names were cut
// to the figure.
TEST(BandedLatencyChart, WideChartsNameEveryBandInEachLanguage) {
  for (const char* language : {"en", "de", "ru"}) {
    const auto s = lookupAppLocalizations(AppLocale{language, "", ""});
    const std::vector<LatencyPhase> phases = {
        phase(C::good, std::vector<double>(10, 12.0), s->overviewBandIdle("12").c_str()),
        phase(C::accent, std::vector<double>(40, 45.0), s->overviewBandDownloading("45").c_str()),
        phase(C::warning, std::vector<double>(40, 80.0), s->overviewBandUploading("80").c_str()),
        phase(C::combinedPhase, std::vector<double>(40, 61.0),
              (s->liveCombinedLabel() + " \u00B7 61 " + s->unitMilliseconds()).c_str())};
    // At 580 the plot is 550 pixels, and the idle phase's 10 of 130 samples would by weight alone
    // give it about 42. The narrowest chart is therefore the hardest case for its label.
    for (const double width : {580.0, 760.0, 1100.0}) {
      SCOPED_TRACE(std::string(language) + " at " + std::to_string(static_cast<int>(width)));
      const auto spans = BandedLatencyChart::spans(phases, width);
      ASSERT_EQ(spans.size(), phases.size());
      EXPECT_NEAR(spans.back().right(), width, 1e-6);
      for (const auto& span : spans) {
        // A span refers to its phase by index, so the label is looked up in the same list that was
        // passed to spans.
        const QString& label = phases[static_cast<std::size_t>(span.phase)].label;
        EXPECT_EQ(BandedLatencyChart::spanLabel(label, span.width), label) << label.toStdString();
      }
    }
  }
}

// When the whole label does not fit, the part after the separator is tried alone. 74 pixels is the
// smallest width at which that happens; at 73 the band stays unnamed. A label without a separator
// has no shorter form, so it is dropped even at 74.
TEST(BandedLatencyChart, NarrowSpansLoseTheirLabelOrKeepOnlyItsValue) {
  const QString label = QStringLiteral("DOWNLOADING WITH EVERYTHING RUNNING \u00B7 43 ms");
  EXPECT_EQ(BandedLatencyChart::spanLabel(label, 73), std::nullopt);
  EXPECT_EQ(BandedLatencyChart::spanLabel(label, 74), QStringLiteral("43 ms"));
  EXPECT_EQ(BandedLatencyChart::spanLabel(label, 2000), label);
  EXPECT_EQ(BandedLatencyChart::spanLabel(QStringLiteral("A LONG LABEL WITHOUT A SEPARATOR"), 74),
            std::nullopt);
}

// The five idle samples are spread over the whole 50 pixels of their span, 12.5 apart: 30, 42.5,
// 55, 67.5 and 80. The result's x is the sample's own position, not the pointer's, so a pointer at
// 61 reports 55.
TEST(BandedLatencyChart, InspectionChoosesTheNearestSampleOfTheSpanUnderThePointer) {
  const std::vector<LatencyPhase> phases = {phase(C::good, {10, 11, 12, 13, 14}, "IDLE"),
                                            phase(C::accent, {}, "DOWN", true),
                                            phase(C::warning, {40}, "UP", true)};
  // Weights 5, 12, 12 over 290 pixels: idle 30..80, down 80..200, up 200..320.
  const auto first = BandedLatencyChart::inspect(phases, 320, 10);  // clamped to 30
  ASSERT_TRUE(first);
  EXPECT_EQ(first->phase, 0);
  EXPECT_EQ(first->sample, 0);
  EXPECT_DOUBLE_EQ(first->x, 30);

  const auto near = BandedLatencyChart::inspect(phases, 320, 61);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->sample, 2);  // round(31 / 50 × 4) = 2
  EXPECT_DOUBLE_EQ(near->x, 55);
  EXPECT_DOUBLE_EQ(near->value, 12);

  EXPECT_FALSE(BandedLatencyChart::inspect(phases, 320, 150));  // a span without samples

  // Being pending does not stop a phase from being inspected; only having no samples does. The
  // pointer at 300 is 100 pixels away from the sample it reports.
  const auto pending = BandedLatencyChart::inspect(phases, 320, 300);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->phase, 2);
  EXPECT_DOUBLE_EQ(pending->x, 200);  // a single sample sits at the span's left

  // The plot starts at 30, so a chart 30 wide has no plot at all and nothing to inspect. An empty
  // phase list gives the same answer.
  EXPECT_FALSE(BandedLatencyChart::inspect(phases, 30, 20));
  EXPECT_FALSE(BandedLatencyChart::inspect({}, 320, 100));
}

// The sample index counts from 0 and is shown from 1, so index 2 reads "#3". The difference is
// value minus baseline, 9.8 - 14.0 = -4.2, and zero carries a plus sign. Without a baseline that
// whole part is left out. The value comes from the argument, which is why the phases here need no
// samples.
TEST(BandedLatencyChart, ReadoutGivesThePositionValueAndDifferenceToTheBaseline) {
  const LatencyPhase idle = phase(C::good, {}, "IDLE \u00B7 14 ms");
  const QString ms = QStringLiteral("ms");
  EXPECT_EQ(BandedLatencyChart::readout(idle, 2, 9.8, 14.0, ms),
            QStringLiteral("IDLE \u00B7 14 ms \u00B7 #3: 9.8 ms \u00B7 \u0394 -4.2 ms"));
  EXPECT_EQ(BandedLatencyChart::readout(idle, 0, 14.0, 14.0, ms),
            QStringLiteral("IDLE \u00B7 14 ms \u00B7 #1: 14.0 ms \u00B7 \u0394 +0.0 ms"));
  EXPECT_EQ(BandedLatencyChart::readout(idle, 0, 14.0, std::nullopt, ms),
            QStringLiteral("IDLE \u00B7 14 ms \u00B7 #1: 14.0 ms"));
  // The unit is the catalogue's: a Russian chart reads "мс".
  const LatencyPhase russian = phase(C::good, {}, "\u041F\u0420\u041E\u0421\u0422\u041E\u0419");
  EXPECT_EQ(BandedLatencyChart::readout(russian, 2, 9.8, 14.0, QStringLiteral("\u043C\u0441")),
            QStringLiteral("\u041F\u0420\u041E\u0421\u0422\u041E\u0419 \u00B7 #3: 9.8 \u043C\u0441 "
                           "\u00B7 \u0394 -4.2 \u043C\u0441"));
}

TEST(BandedLatencyChart, PaintsEmptyOneAndManySampleData) {
  const std::vector<std::vector<LatencyPhase>> datasets = {
      {},
      {phase(C::good, {}, "IDLE", true), phase(C::accent, {}, "DOWN", true)},
      {phase(C::good, {18}, "IDLE \u00B7 18 ms")},
      {phase(C::good, ramp(40, 10, 14), "IDLE \u00B7 12 ms"),
       phase(C::accent, ramp(300, 20, 90), "DOWNLOADING \u00B7 55 ms"),
       phase(C::warning, {70}, "UPLOADING \u00B7 \u2014", true),
       phase(C::combinedPhase, {}, "COMBINED \u00B7 \u2014 ms", true)},
  };
  for (const auto& phases : datasets) {
    // The smaller sizes leave no room for a plot: 30 is only as wide as the left gutter, and a
    // height of 10 is less than the 16 pixels kept below the plot. Painting has to return normally
    // for each of them; the picture itself is not examined.
    for (const QSize size : {QSize(400, 172), QSize(30, 172), QSize(400, 10), QSize(1, 1)}) {
      BandedLatencyChart::Data data;
      data.phases = phases;
      data.reference = 12;
      data.showLiveMarker = true;
      const QImage image =
          render([&](QPainter& p, QSizeF s) { BandedLatencyChart::paint(p, data, s); }, size);
      EXPECT_FALSE(image.isNull());
    }
  }
}

TEST(BandedLatencyChart, ReferenceLineSitsAtItsShareOfThePlot) {
  BandedLatencyChart::Data data;
  data.phases = {phase(C::good, {5, 20}, "IDLE", true)};  // pending: no band over the plot
  data.reference = 30;                                    // ceiling 40
  const QImage image =
      render([&](QPainter& p, QSizeF s) { BandedLatencyChart::paint(p, data, s); });
  const double plotBottom = 172 - 16;
  // The plot is 156 high, so the row is 156 - 0.75 × 156 = 39. Column 31 is just inside the plot's
  // left edge at 30, where a line that begins with a dash is lit.
  const int y = static_cast<int>(plotBottom - 30.0 / 40.0 * plotBottom);
  // The dashed line in `good` runs across the plot at three quarters of its height.
  const QColor onLine = image.pixelColor(31, y);
  EXPECT_GT(onLine.green(), onLine.red());
  EXPECT_GT(onLine.green(), 60);
}

TEST(BandedLatencyChart, PointerInspectsAndLeavingClearsIt) {
  BandedLatencyChart::Data data;
  data.phases = {phase(C::good, ramp(10, 10, 20), "IDLE \u00B7 15 ms")};
  data.reference = 10;
  data.hintText = QStringLiteral("hint");
  BandedLatencyChart chart(data);
  // The widget is never shown, so its size is set by hand; the pointer position is mapped to a
  // sample through the chart's width.
  chart.resize(400, 172);
  EXPECT_FALSE(chart.inspection());

  QMouseEvent move(QEvent::MouseMove, QPointF(200, 80), QPointF(200, 80), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers the event before it returns, so the chart's state can be read on the next
  // line without running an event loop.
  QCoreApplication::sendEvent(&chart, &move);
  ASSERT_TRUE(chart.inspection());
  EXPECT_EQ(chart.inspection()->phase, 0);
  // Grabbing paints the widget off screen. Done once with the pointer inside and once after it has
  // left, it takes the painting through both states.
  EXPECT_FALSE(chart.grab().isNull());

  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&chart, &leave);
  EXPECT_FALSE(chart.pointerX());
  EXPECT_FALSE(chart.grab().isNull());
}

TEST(ChartStyle, DashedLineStartsWithADashAndCutsTheLastAtTheEnd) {
  // The line lies at y = 5.5, the centre of pixel row 5, so that one row is enough to look at.
  // Columns 3, 6 and 10, next to the ends of dashes and gaps, are left unchecked.
  const QImage image = render(
      [](QPainter& p, QSizeF) { ChartStyle::dashedLine(p, QPointF(0, 5.5), QPointF(10, 5.5)); },
      QSize(20, 10));
  EXPECT_TRUE(anyLit(image, QRect(0, 5, 3, 1)));
  EXPECT_FALSE(anyLit(image, QRect(4, 5, 2, 1)));  // the first gap
  EXPECT_TRUE(anyLit(image, QRect(7, 5, 3, 1)));
  EXPECT_FALSE(anyLit(image, QRect(11, 0, 9, 10)));  // nothing past the end

  // A line whose ends coincide has no direction to step along, and must draw nothing.
  const QImage none =
      render([](QPainter& p, QSizeF) { ChartStyle::dashedLine(p, QPointF(5, 5), QPointF(5, 5)); },
             QSize(10, 10));
  EXPECT_FALSE(anyLit(none, none.rect()));
}

// The ceiling is 1.15 times the largest value or event height: 40 gives 46, and an event of 100
// over a value of 10 gives 115. With no data, or nothing above zero, it is 100, so the scale never
// has zero height.
TEST(TimelineChart, CeilingLeavesHeadroomOverValuesAndEvents) {
  EXPECT_DOUBLE_EQ(TimelineChart::ceilingFor({10, 40}, {}), 46);
  EXPECT_DOUBLE_EQ(TimelineChart::ceilingFor({10}, {{0.5, 100}}), 115);
  EXPECT_DOUBLE_EQ(TimelineChart::ceilingFor({}, {}), 100);
  EXPECT_DOUBLE_EQ(TimelineChart::ceilingFor({-5, 0}, {}), 100);
}

// Each grid line reads its own value, higher than the one below it: a week of sub-millisecond
// loopback latencies (ceiling 0.69) read "1, 0, 0" from the top when every label was rounded to
// a whole number.
TEST(TimelineChart, EveryValueLabelReadsItsOwnValue) {
  struct Case {
    double ceiling;
    std::vector<QString> labels;  // bottom line first
  };
  // The three lines stand at one, two and three thirds of the ceiling. The texts use the fewest
  // decimals that keep them apart: 2.3 in whole numbers would read 1, 2, 2 and so gets one
  // decimal, while 3.45 already reads 1, 2, 3. 0.115 needs two decimals, as one would give 0.0,
  // 0.1, 0.1.
  const std::vector<Case> table = {
      {0.69, {QStringLiteral("0.2"), QStringLiteral("0.5"), QStringLiteral("0.7")}},
      {1.38, {QStringLiteral("0.5"), QStringLiteral("0.9"), QStringLiteral("1.4")}},
      {0.115, {QStringLiteral("0.04"), QStringLiteral("0.08"), QStringLiteral("0.12")}},
      {2.3, {QStringLiteral("0.8"), QStringLiteral("1.5"), QStringLiteral("2.3")}},
      {3.45, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}},
      {17.25, {QStringLiteral("6"), QStringLiteral("12"), QStringLiteral("17")}},
      {115, {QStringLiteral("38"), QStringLiteral("77"), QStringLiteral("115")}},
  };
  for (const Case& c : table) {
    EXPECT_EQ(chartValueAxisTexts(c.ceiling, 3), c.labels) << c.ceiling;
  }
  // The language's decimal sign.
  const QLocale before;
  // The default locale belongs to the whole process, so it is put back afterwards or later tests
  // would format with a comma. The check in between is an EXPECT, which lets the restoring line
  // run even when it fails.
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(
      chartValueAxisTexts(0.69, 3),
      (std::vector<QString>{QStringLiteral("0,2"), QStringLiteral("0,5"), QStringLiteral("0,7")}));
  QLocale::setDefault(before);
  // A sub-millisecond series keeps its labels inside the chart.
  TimelineChart::Data data;
  // The largest value, 0.6, gives the ceiling of 0.69 from the table's first row.
  data.values = {0.5, 0.6, 0.55};
  // Black on the black image keeps the curve from counting as lit, so what anyLit finds in the
  // gutter is the labels.
  data.lineColor = Qt::black;
  const QImage image =
      render([&](QPainter& p, QSizeF s) { TimelineChart::paint(p, data, s); }, QSize(400, 86));
  EXPECT_FALSE(anyLit(image, QRect(0, 0, 2, 86)));
  EXPECT_TRUE(anyLit(image, QRect(2, 0, 23, 86)));
}

TEST(TimelineChart, LargeValuesKeepTheirAxisLabelsInsideTheChart) {
  // Ceilings of 46 (labels as they are) and 11551 (five digits do not fit the gutter).
  const std::vector<std::vector<double>> series = {{10, 40}, {8000, 10044}};
  for (const std::vector<double>& values : series) {
    SCOPED_TRACE(values.back());
    TimelineChart::Data data;
    data.values = values;
    data.lineColor = Qt::black;  // only the labels light the gutter
    const QImage image =
        render([&](QPainter& p, QSizeF s) { TimelineChart::paint(p, data, s); }, QSize(400, 86));
    // A label too wide for the gutter would light the two leftmost columns. The next check keeps
    // this one from passing merely because no label was drawn.
    EXPECT_FALSE(anyLit(image, QRect(0, 0, 2, 86))) << "a label runs off the left edge";
    EXPECT_TRUE(anyLit(image, QRect(2, 0, 23, 86))) << "the labels are drawn";
  }
}

TEST(TimelineChart, PaintsEmptyOneAndManyValues) {
  for (const std::vector<double>& values :
       {std::vector<double>{}, std::vector<double>{42}, ramp(500, 5, 60)}) {
    TimelineChart::Data data;
    data.values = values;
    data.height = 86;
    // Positions are fractions of the plot's width. The bands include one of zero width and one
    // reaching past both ends, and the second event lies beyond the right edge.
    data.bands = {{0.1, 0.2}, {0.5, 0.5}, {-1, 3}};
    data.events = {{0.3, 20}, {1.7, 80}};
    data.axisLabels = {QStringLiteral("Mon"), QStringLiteral("Sun")};
    for (const QSize size : {QSize(400, 86), QSize(30, 86), QSize(400, 16)}) {
      EXPECT_FALSE(
          render([&](QPainter& p, QSizeF s) { TimelineChart::paint(p, data, s); }, size).isNull());
    }
  }
}

TEST(TimelineChart, BandsAreAtLeastOnePixelAndStopAtThePlotsEdge) {
  TimelineChart::Data data;
  data.height = 100;
  data.bands = {{0.5, 0.5}, {0.9, 1.4}};
  const QImage image =
      render([&](QPainter& p, QSizeF s) { TimelineChart::paint(p, data, s); }, QSize(230, 100));
  // Plot 200 wide from x = 30: a 1-pixel band at 130 and one from 210 to the edge.
  const int y = 70;
  // Fraction 0.5 falls at 30 + 100 = 130 and 0.9 at 30 + 180 = 210; the end at 1.4 would be 310
  // and is cut at 230. Row 70 has to stay clear of grid lines, because columns 132 and 205 are
  // expected to be pure black there.
  EXPECT_GT(image.pixelColor(130, y).red(), 40);
  EXPECT_EQ(image.pixelColor(132, y), QColor(Qt::black));
  EXPECT_GT(image.pixelColor(229, y).red(), 10);
  EXPECT_EQ(image.pixelColor(205, y), QColor(Qt::black));
}

TEST(TimelineChart, OneValueIsADotInTheMiddle) {
  TimelineChart::Data data;
  data.values = {50};
  data.height = 100;
  data.lineColor = lwColor(C::accent);
  const QImage image =
      render([&](QPainter& p, QSizeF s) { TimelineChart::paint(p, data, s); }, QSize(230, 100));
  // The ceiling for 50 is 57.5, which puts the dot at about 13.04, row 13. Its column is the
  // middle of the 200-pixel plot, 30 + 100 = 130. The exact colour match needs a pixel that the
  // dot covers fully.
  const double y = 100 - 50 / 57.5 * 100;
  EXPECT_EQ(image.pixelColor(130, static_cast<int>(y)).rgb(), lwColor(C::accent).rgb());
}

TEST(Sparkline, ScalesBetweenMinimumAndMaximumInsideTheStroke) {
  // A stroke of 2 leaves the heights 1 to 21 for the values, and 15, halfway between 10 and 20,
  // lands on 11. The points are spread over the full width from 0 to 100.
  const auto points = Sparkline::points({10, 20, 15}, QSizeF(100, 22), 2);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_DOUBLE_EQ(points[0].x(), 0);
  EXPECT_DOUBLE_EQ(points[2].x(), 100);
  EXPECT_DOUBLE_EQ(points[0].y(), 21);  // minimum: the bottom less half the stroke
  EXPECT_DOUBLE_EQ(points[1].y(), 1);   // maximum: the top plus half the stroke
  EXPECT_DOUBLE_EQ(points[2].y(), 11);

  // Equal values have a range of zero, which cannot be used as a divisor for scaling.
  for (const QPointF& p : Sparkline::points({7, 7, 7}, QSizeF(60, 22), 1.5)) {
    EXPECT_DOUBLE_EQ(p.y(), 11);  // identical values: a flat line at mid-height
  }
  // A line needs at least two values and some width; otherwise there are no points.
  EXPECT_TRUE(Sparkline::points({7}, QSizeF(60, 22), 1.5).empty());
  EXPECT_TRUE(Sparkline::points({1, 2}, QSizeF(0, 22), 1.5).empty());
}

TEST(Sparkline, OneValueIsAnEmptyBoxOfTheGivenWidth) {
  Sparkline::Data data;
  data.values = {5};
  data.width = 132;
  Sparkline sparkline(data);
  // The width comes from the data, while the height of 22 is the default, as the test sets none.
  EXPECT_EQ(sparkline.sizeHint(), QSize(132, 22));
  const QImage image = sparkline.grab().toImage();
  EXPECT_FALSE(image.isNull());
  // An empty list has no minimum or maximum to scale by, and 300 values are more than the 132
  // pixel columns.
  for (const std::vector<double>& values : {std::vector<double>{}, ramp(300, 0, 1)}) {
    Sparkline::Data more;
    more.values = values;
    EXPECT_FALSE(
        render([&](QPainter& p, QSizeF s) { Sparkline::paint(p, more, s); }, {132, 22}).isNull());
  }
}

}  // namespace
}  // namespace lanternwick
