/*
 * Checks the surface widgets in two ways: static helpers such as displayOrder, geometryFor and
 * dashes are called directly with numbers, and whole widgets are built, sized, shown or clicked
 * and then read back through their accessors. Layout tests hand plain boxes to a container, run
 * layOut so that Qt places them, and compare the resulting geometry. Widths are tested on both
 * sides of a breakpoint, so changing a breakpoint or a gap in a widget means changing the numbers
 * here too. The widgets need a QApplication to exist, and the picker tests also need a running
 * event loop, because their saves finish on a timer.
 */
#include "app/core/signal_wait.h"
#include "app/ui/kit/charts/sparkline.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/language_picker.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/phase_segment.h"
#include "app/ui/kit/surfaces/rich_body.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_hero_columns.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QImage>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// A fixed-size stand-in for a kit element.
QWidget* box(int height = 40) {
  // The widget has no parent, so whoever calls this has to hand it to a container. Only the height
  // is fixed; the width stays free for the layout under test to decide.
  auto* widget = new QWidget;
  widget->setFixedHeight(height);
  return widget;
}

std::vector<QWidget*> boxes(int count) {
  std::vector<QWidget*> result;
  for (int i = 0; i < count; ++i) result.push_back(box());
  return result;
}

// The metrics' indices line by line, in the order they are shown.
std::vector<std::vector<int>> linesOf(const std::vector<QWidget*>& metrics) {
  // Both maps are sorted, so lines come out top to bottom and metrics left to right without a
  // separate sort. Metrics belong to one line only if their y is exactly equal, which holds for
  // boxes of one height. All of them must share a parent, since x and y are relative to it.
  std::map<int, std::map<int, int>> byRow;
  for (int i = 0; i < static_cast<int>(metrics.size()); ++i) {
    byRow[metrics[i]->y()][metrics[i]->x()] = i;
  }
  std::vector<std::vector<int>> lines;
  for (const auto& [y, row] : byRow) {
    lines.emplace_back();
    for (const auto& [x, index] : row) lines.back().push_back(index);
  }
  return lines;
}

// Lays a container out at a width, as a section would when it is shown.
void layOut(QWidget& widget, int width) {
  // The height comes from the widget's own answer for this width, so a container that breaks into
  // more lines also gets the room for them.
  widget.resize(width, widget.heightForWidth(width));
  widget.show();
  // Delivers the pending layout and resize events; the geometry is read straight after this call.
  QCoreApplication::processEvents();
}

// One row of the breakpoint table: the container's width and the metric indices expected on each
// line.
struct MetricRowCase {
  int width;
  std::vector<std::vector<int>> lines;
};

// Five metrics take five slots a line from 1180, three from 820 and two below that. Each
// breakpoint is tested at its exact value or one pixel under, so an off-by-one in the comparison
// shows up.
TEST(MetricRow, BreaksIntoLinesAtTheBreakpoints) {
  const std::vector<MetricRowCase> table = {
      {1180, {{0, 1, 2, 3, 4}}},
      {1179, {{0, 1, 2}, {3, 4}}},
      {820, {{0, 1, 2}, {3, 4}}},
      {819, {{0, 1}, {2, 3}, {4}}},
  };
  for (const MetricRowCase& c : table) {
    // Fresh boxes for each case, because the row built from the previous ones goes out of scope at
    // the end of the pass.
    const std::vector<QWidget*> metrics = boxes(5);
    MetricRow row(metrics, false);
    layOut(row, c.width);
    EXPECT_EQ(linesOf(metrics), c.lines) << c.width;
  }
}

TEST(MetricRow, SlotsAreEqualAndAnIncompleteLastLineKeepsItsEmptySlots) {
  const std::vector<QWidget*> metrics = boxes(5);
  MetricRow row(metrics, false);
  layOut(row, 1000);
  // Three slots of (1000 - 2 × 16) / 3 with half the column gap between them.
  EXPECT_NEAR(metrics[0]->width(), 968.0 / 3, 1);
  // The first metric starts at x 0, so the second one's x less the first one's width is the gap.
  // The tolerance of 1 absorbs rounding: 968 / 3 is 322.67, which no whole pixel width can match.
  EXPECT_NEAR(metrics[1]->x() - metrics[0]->width(), 16, 1);
  EXPECT_EQ(metrics[3]->x(), metrics[0]->x());
  EXPECT_EQ(metrics[4]->x(), metrics[1]->x());
  EXPECT_EQ(metrics[4]->width(), metrics[1]->width());
  // Lines stand the row gap apart.
  EXPECT_EQ(metrics[3]->y(), 40 + 18);

  // The compact row narrows the column gap from 16 to 12. Three metrics at 1200 all fit on the
  // first line, so the first two are neighbours.
  const std::vector<QWidget*> compact = boxes(3);
  MetricRow compactRow(compact, true);
  layOut(compactRow, 1200);
  EXPECT_NEAR(compact[1]->x() - compact[0]->width(), 12, 1);
}

TEST(MetricRow, MovesALeadMetricToTheFrontOnlyWhenItIsNotOnTheFirstLine) {
  // The arguments are the metric count, the lead's index and the slots per line. Index 4 is beyond
  // the first three slots, so it moves to the front and the others keep their order.
  EXPECT_EQ(MetricRow::displayOrder(5, 4, 3), (std::vector<int>{4, 0, 1, 2, 3}));
  EXPECT_EQ(MetricRow::displayOrder(5, 1, 3), (std::vector<int>{0, 1, 2, 3, 4}));
  // A lead outside the list, 7 of 5 or -1 for none, leaves the order as it was.
  EXPECT_EQ(MetricRow::displayOrder(5, 7, 3), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(MetricRow::displayOrder(5, -1, 3), (std::vector<int>{0, 1, 2, 3, 4}));

  const std::vector<QWidget*> metrics = boxes(5);
  MetricRow row(metrics, false, 4);
  // 900 lies between 820 and 1180, so a line holds three metrics and index 4 would otherwise land
  // on the second line.
  layOut(row, 900);
  EXPECT_EQ(linesOf(metrics), (std::vector<std::vector<int>>{{4, 0, 1}, {2, 3}}));
}

TEST(DetailRow, SharesTheLineByWeightAndStacksWhenNarrow) {
  {
    const std::vector<QWidget*> blocks = boxes(2);
    DetailRow row(blocks, {2, 1}, false);
    layOut(row, 1100);
    // 1100 less the separator (16 + 1 + 16), shared 200 : 100.
    EXPECT_NEAR(blocks[0]->width(), 1067.0 * 2 / 3, 1);
    EXPECT_NEAR(blocks[1]->x(), 1067.0 * 2 / 3 + 33, 1);
    ASSERT_EQ(row.rules().size(), 1u);
    EXPECT_EQ(row.rules()[0].width(), 1);  // a vertical rule between the blocks
  }
  {
    const std::vector<QWidget*> blocks = boxes(2);
    DetailRow row(blocks, {2, 1}, false);
    // One pixel under the first breakpoint a line holds at most two blocks, so these two still
    // stand side by side.
    layOut(row, 1099);
    EXPECT_EQ(blocks[0]->y(), blocks[1]->y());  // two per line
  }
  {
    const std::vector<QWidget*> blocks = boxes(2);
    DetailRow row(blocks, {2, 1}, true);
    // Under 760 each block takes the full width. The second starts below the first block's 40
    // pixels, a compact gap of 12, the 1 pixel rule and another 12, at y 65.
    layOut(row, 759);
    EXPECT_EQ(blocks[0]->width(), 759);
    EXPECT_EQ(blocks[1]->y(), 40 + 12 + 1 + 12);
    ASSERT_EQ(row.rules().size(), 1u);
    EXPECT_EQ(row.rules()[0].height(), 1);  // a horizontal rule between them
  }
  // Weights become whole numbers by multiplying by 100, so 1.4 gives 140. The third block has no
  // weight of its own and counts as 1.0, giving 100.
  EXPECT_EQ(DetailRow::shares({1.4, 1.0}, 3), (std::vector<int>{140, 100, 100}));
}

TEST(DetailRow, BlocksOfALineAreStretchedToTheTallest) {
  auto block = [](int height) {
    auto* widget = new QWidget;  // free to grow, unlike the fixed boxes
    widget->setMinimumHeight(height);
    return widget;
  };
  // An empty weight list further down gives the three blocks equal shares. At 1200 they stay on
  // one line, whose height is that of its tallest block, 90.
  std::vector<QWidget*> blocks = {block(40), block(90), block(10)};
  DetailRow row(blocks, {}, false);
  layOut(row, 1200);
  for (QWidget* b : blocks) EXPECT_EQ(b->height(), 90);
  EXPECT_EQ(row.heightForWidth(1200), 90);
}

TEST(SurfaceHeroColumns, SwitchesFromThreeTwoToTwoOneTwoAtTwoThousand) {
  // From 2000 the width splits 2 : 1 : 2, so a fifth is 400, the columns get 800 each and the gap
  // takes the remaining 400.
  const auto wide = SurfaceHeroColumns::geometryFor(2000);
  EXPECT_TRUE(wide.flexibleGap);
  EXPECT_DOUBLE_EQ(wide.leftWidth, 800);
  EXPECT_DOUBLE_EQ(wide.gap, 400);
  // Below 2000 the gap is a fixed 32 and is taken off before the split: 1999 - 32 = 1967, shared 3
  // : 2 as 1180.2 and 786.8.
  const auto narrow = SurfaceHeroColumns::geometryFor(1999);
  EXPECT_FALSE(narrow.flexibleGap);
  EXPECT_DOUBLE_EQ(narrow.gap, 32);
  EXPECT_DOUBLE_EQ(narrow.leftWidth, 1967.0 * 3 / 5);
  EXPECT_DOUBLE_EQ(narrow.rightWidth, 1967.0 * 2 / 5);

  QWidget* left = box(100);
  QWidget* right = box(60);
  SurfaceHeroColumns columns(left, right);
  layOut(columns, 1999);
  EXPECT_EQ(right->y(), 0);  // top-aligned
  EXPECT_NEAR(right->x(), 1967.0 * 3 / 5 + 32, 1);
  // The height follows the taller column, 100 against 60, while the shorter one stays at the top
  // and is not centred.
  EXPECT_EQ(columns.height(), 100);

  EXPECT_TRUE(SurfaceHeroColumns::sideBySide(1240));
  EXPECT_FALSE(SurfaceHeroColumns::sideBySide(1239));
  // An unknown width counts as wide enough for two columns.
  EXPECT_TRUE(SurfaceHeroColumns::sideBySide(std::nullopt));
}

TEST(SurfaceBody, PadsThePageAndSeparatesRowsWithGapRuleGap) {
  for (const bool compact : {true, false}) {
    QWidget* first = box(50);
    QWidget* second = box(30);
    // The second row asks for a minimum height of 120 although its box is fixed at 30; the row's
    // minimum has to win.
    SurfaceBody body({{first}, {second, true, 120}}, compact);
    body.resize(800, 600);
    body.show();
    QCoreApplication::processEvents();
    const int padding = compact ? 16 : 22;
    const int gap = compact ? 14 : 18;
    EXPECT_EQ(first->geometry().topLeft(), QPoint(padding, padding)) << compact;
    // The distance is worked from the top: compact gives 16 + 50 + 14 + 1 + 14 = 95, the regular
    // size 22 + 50 + 18 + 1 + 18 = 109.
    EXPECT_EQ(second->y(), padding + 50 + gap + 1 + gap) << compact;
    EXPECT_EQ(second->height(), 120) << compact;  // the row's minimum height
    // The content fills at least the whole viewport even though the two rows are much shorter than
    // 600.
    EXPECT_GE(body.content()->height(), body.viewport()->height());
    body.hide();
  }
}

// A row whose height follows its width, noting the narrowest width it was asked about.
class WidthNotingRow : public QWidget {
 public:
  WidthNotingRow() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The policy flag and the override below agree that the height depends on the width, so a
    // layout asks heightForWidth and does not settle for the size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // Keeps the smallest width of all the questions, so one early question at a narrow width stays
    // visible however wide the final layout is.
    narrowest = std::min(narrowest, width);
    return 40;
  }
  QSize sizeHint() const override { return {850, 40}; }
  // Starts far above the widths used here so that the first question replaces it. It is mutable
  // because heightForWidth is const.
  mutable int narrowest = 1 << 20;
};

// A body made inside a section already laid out lays its rows out for that width from the
// start: at a new widget's default size every text was first wrapped into a column a few dozen
// pixels wide, and the layout thrown away.
TEST(SurfaceBody, ANewBodyIsLaidOutAtItsPlacesWidthNotAtTheDefaultSize) {
  QWidget window;
  window.resize(900, 600);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* section = new QWidget;
  layout->addWidget(section);
  window.show();
  QCoreApplication::processEvents();
  // The section must already have its real width before the body is made, otherwise the body has
  // no width to take over.
  ASSERT_EQ(section->width(), 900);

  auto* row = new WidthNotingRow;
  auto* body = new SurfaceBody({{row}}, false, section);
  // Checked before the body is shown or put into a layout, so only the work done in the
  // constructor counts. The bound is 900 - 44 - 20 = 836.
  EXPECT_GE(row->narrowest, 900 - 2 * 22 - 20);  // the padding, and room for a scroll bar
  auto* sectionLayout = new QVBoxLayout(section);
  sectionLayout->setContentsMargins(0, 0, 0, 0);
  sectionLayout->addWidget(body);
  body->show();
  QCoreApplication::processEvents();
  // Without a scroll bar the row gets the full 856. The next check repeats the bound to cover the
  // questions asked while the body was shown.
  EXPECT_EQ(row->width(), 900 - 2 * 22);
  EXPECT_GE(row->narrowest, 900 - 2 * 22 - 20);
}

TEST(RichBody, HighlightsValuesInOrderAndShowsEarlierOnesPlainly) {
  const QString text = QStringLiteral("Idle 14 ms, loaded 97 ms.");
  // Listed loaded first: the idle figure lies before the cursor and stays plain.
  const auto segments =
      RichBody::segments(text, {{QStringLiteral("97 ms"), lwColor(C::warning), true},
                                {QStringLiteral("14 ms"), std::nullopt, true}});
  // The search runs forward only. Once 97 ms is found the cursor stands behind it, so 14 ms is not
  // found any more and the text splits into the part before, the value and the full stop.
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(segments[0].text, QStringLiteral("Idle 14 ms, loaded "));
  EXPECT_FALSE(segments[0].highlighted);
  EXPECT_EQ(segments[1].text, QStringLiteral("97 ms"));
  EXPECT_TRUE(segments[1].highlighted);
  EXPECT_EQ(segments[1].color, lwColor(C::warning));
  EXPECT_EQ(segments[2].text, QStringLiteral("."));

  const auto inOrder = RichBody::segments(text, {{QStringLiteral("14 ms"), std::nullopt, true},
                                                 {QString(), std::nullopt, true},
                                                 {QStringLiteral("97 ms"), std::nullopt, true}});
  // In text order both values are found: "Idle ", "14 ms", ", loaded ", "97 ms" and ".". The empty
  // value between them is skipped and adds no segment.
  EXPECT_EQ(inOrder.size(), 5u);
  EXPECT_TRUE(inOrder[1].highlighted);
  EXPECT_TRUE(inOrder[3].highlighted);

  // Without values the whole text is a single plain segment.
  EXPECT_EQ(RichBody::segments(text, {}).size(), 1u);
  RichBody body(text, {{QStringLiteral("97 ms"), std::nullopt, true}});
  EXPECT_GT(body.heightForWidth(60), body.heightForWidth(600));  // wraps
}

TEST(StatusLine, ShowsTheStatusColourAndUpperCasedTexts) {
  StatusLine notMeasured(SurfaceStatus::notMeasured, QStringLiteral("Not checked"));
  // The unmeasured status is told apart by shape as well as colour: its dot is an outline.
  EXPECT_FALSE(notMeasured.dot()->filled());
  EXPECT_EQ(notMeasured.dot()->color().rgba(), C::slate);

  StatusLine clear(SurfaceStatus::allClear, QStringLiteral("All clear"),
                   {QStringLiteral("94% confidence"), QStringLiteral("3 tests")});
  EXPECT_TRUE(clear.dot()->filled());
  EXPECT_EQ(clear.dot()->color().rgba(), C::good);
  EXPECT_EQ(clear.dot()->diameter(), 8);
  EXPECT_EQ(clear.shownText(),
            QStringLiteral("ALL CLEAR  \u00B7  94% CONFIDENCE  \u00B7  3 TESTS"));
  EXPECT_EQ(surfaceStatusColor(SurfaceStatus::needsAttention).rgba(), C::warning);
  clear.resize(60, clear.sizeHint().height());  // cut with an ellipsis, not wrapped
  EXPECT_FALSE(clear.grab().isNull());
}

// A bare dot has no glow: the widget is exactly the dot, its colour to the edge of its circle
// and clear in the corners; a glowing dot keeps room for its glow around it.
TEST(StatusDot, ABareDotIsExactlyItsDiameterWithoutAGlow) {
  // The factory returns a plain pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<StatusDot> bare(StatusDot::bare(QColor(C::bad), 8));
  EXPECT_EQ(bare->size(), QSize(8, 8));
  EXPECT_TRUE(bare->filled());
  EXPECT_FALSE(bare->glows());
  QImage image(bare->size(), QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so it has to be cleared before the alpha of a corner
  // means anything.
  image.fill(Qt::transparent);
  // Passing only DrawChildren leaves out the window background, which would otherwise fill the
  // corners and hide that they are transparent.
  bare->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(image.pixelColor(4, 4).rgb(), QColor(C::bad).rgb());
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);

  StatusDot glowing(QColor(C::bad), true, 8);
  EXPECT_TRUE(glowing.glows());
  // The spread is added on both sides, so the widget is larger than the diameter it was given.
  EXPECT_EQ(glowing.size(), QSize(8 + 2 * StatusDot::kGlowSpread, 8 + 2 * StatusDot::kGlowSpread));
}

TEST(ToggleWithConsequence, WithoutACallbackIgnoresTapsAndDims) {
  // No callback is passed, and that alone disables the toggle. The value stays on, so the track
  // keeps the accent colour and only its opacity drops to 0.4.
  ToggleWithConsequence toggle(QStringLiteral("Cap upload"), QStringLiteral("Needs rights."), true);
  toggle.resize(400, toggle.heightForWidth(400));
  EXPECT_FALSE(toggle.isEnabled());
  QTest::mouseClick(&toggle, Qt::LeftButton);
  EXPECT_TRUE(toggle.value());
  EXPECT_EQ(toggle.titleColor().rgba(), C::textFaint);
  EXPECT_EQ(toggle.trackColor().rgb(), lwColor(C::accent).rgb());
  EXPECT_NEAR(toggle.trackColor().alphaF(), 0.4, 0.01);
  EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Cap upload. Needs rights."));
}

TEST(ToggleWithConsequence, ATapAsksForTheOppositeValueAndKeepsNone) {
  std::vector<bool> asked;
  ToggleWithConsequence toggle(
      QStringLiteral("Start with Windows"), QStringLiteral("Tray."), false,
      [&](bool v) { asked.push_back(v); }, true);
  toggle.resize(400, toggle.heightForWidth(400));
  QTest::mouseClick(&toggle, Qt::LeftButton);
  // The toggle passes the opposite of its current value to the callback and does not switch by
  // itself. Its owner has to supply the new value, so a refused change never shows as made.
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_FALSE(toggle.value());
  EXPECT_FALSE(toggle.isChecked());
  // The compact sizes: a knob of 14 in a track 18 high leaves 2 pixels above and below.
  EXPECT_EQ(toggle.trackSize(), QSize(32, 18));
  EXPECT_EQ(toggle.knobDiameter(), 14);
  EXPECT_EQ(toggle.trackColor().rgba(), C::border);
  EXPECT_EQ(toggle.knobColor().rgba(), C::textFaint);
}

TEST(Actions, AreDisabledExactlyWithoutACallback) {
  PrimaryAction disabled(QStringLiteral("Fix"), {}, {}, 44, QStringLiteral("Unavailable"));
  EXPECT_FALSE(disabled.button()->isEnabled());
  EXPECT_EQ(disabled.button()->graphicsEffect(), nullptr);  // no glow
  EXPECT_EQ(disabled.button()->foreground().rgba(), C::textDisabled);
  ASSERT_NE(disabled.hintText(), nullptr);

  int presses = 0;
  PrimaryAction enabled(QStringLiteral("Fix"), {}, [&] { ++presses; });
  EXPECT_NE(enabled.button()->graphicsEffect(), nullptr);  // the accent glow
  // The button was never laid out, so it gets its size by hand; mouseClick aims at the centre of
  // the widget.
  enabled.button()->resize(enabled.button()->sizeHint());
  QTest::mouseClick(enabled.button(), Qt::LeftButton);
  EXPECT_EQ(presses, 1);
  // No height was passed to this action, so 44 is the default.
  EXPECT_EQ(enabled.button()->height(), 44);

  SecondaryAction dense(
      QStringLiteral("More"), {}, [] {}, 34, true, true);
  EXPECT_EQ(dense.labelStyle().size, 13);
  EXPECT_EQ(dense.padding(), QMargins(12, 0, 12, 0));
  EXPECT_EQ(dense.foreground().rgba(), C::textBody);
}

TEST(Actions, ALongLabelIsScaledDownToFit) {
  KitButton button(
      KitButton::Kind::filled, QStringLiteral("Fix the rise under load right now"), {}, [] {}, 44);
  button.resize(button.sizeHint());
  // At its own size hint the label needs no scaling. At 120 pixels the same label has to shrink,
  // yet its scale must stay above zero or nothing would be drawn.
  EXPECT_DOUBLE_EQ(button.labelScale(), 1.0);
  button.resize(120, 44);
  EXPECT_LT(button.labelScale(), 1.0);
  EXPECT_GT(button.labelScale(), 0.0);
}

TEST(InlineRowAction, ShowsAChevronOnlyForATapWithoutItsOwnIcon) {
  int taps = 0;
  InlineRowAction tappable(QStringLiteral("OneDrive"), {}, {}, QStringLiteral("Sync"),
                           [&] { ++taps; });
  EXPECT_TRUE(tappable.hasTrailing());
  tappable.resize(400, tappable.heightForWidth(400));
  // 38 is the minimum height. This row may be taller because it has more text, while the bare one
  // below is exactly 38.
  EXPECT_GE(tappable.height(), 38);
  QTest::mouseClick(&tappable, Qt::LeftButton);
  EXPECT_EQ(taps, 1);

  InlineRowAction plain(QStringLiteral("Steam"));
  EXPECT_FALSE(plain.hasTrailing());
  EXPECT_EQ(plain.heightForWidth(400), 38);
}

TEST(NumberedStep, PadsTheNumberToTwoDigits) {
  EXPECT_EQ(NumberedStep::numberText(3), QStringLiteral("03"));
  EXPECT_EQ(NumberedStep::numberText(12), QStringLiteral("12"));
}

TEST(MetricColumn, AnAbsentValueShowsAnEmDashAndTheNotMeasuredText) {
  MetricColumnData absent;
  absent.label = QStringLiteral("Loss \u00B7 jitter");
  absent.interpretation = QStringLiteral("No loss.");
  absent.sparklineValues = {1, 2, 3};
  absent.notMeasuredInterpretation = QStringLiteral("Not measured.");
  MetricColumn column(absent);
  // The figure is checked by type, since the dash is a widget of its own and not a text value. The
  // sparkline is left out although values were given: without a main value the column shows no
  // history either.
  EXPECT_NE(dynamic_cast<EmDashFigure*>(column.figure()), nullptr);
  EXPECT_EQ(column.sparkline(), nullptr);
  EXPECT_EQ(column.shownInterpretation(), QStringLiteral("Not measured."));
  EXPECT_EQ(column.labelText()->text(), QStringLiteral("LOSS \u00B7 JITTER"));
  EXPECT_EQ(column.labelText()->style().color.rgba(), C::textMuted);

  // Copies the absent data, so the label, both interpretations and the sparkline values are the
  // same and the differences below come from the value, unit and colour alone.
  MetricColumnData measured = absent;
  measured.value = QStringLiteral("93.0");
  measured.unit = QStringLiteral("Mbps");
  measured.color = lwColor(C::accent);
  MetricColumn shown(measured);
  ASSERT_NE(dynamic_cast<Sparkline*>(shown.sparkline()), nullptr);
  EXPECT_EQ(dynamic_cast<Sparkline*>(shown.sparkline())->data().color, lwColor(C::accent));
  EXPECT_EQ(shown.shownInterpretation(), QStringLiteral("No loss."));
  // A given colour replaces the muted label colour, at an opacity of 0.9.
  EXPECT_NEAR(shown.labelText()->style().color.alphaF(), 0.9, 0.01);
}

TEST(Placeholders, DashesStartEachEdgeWithADash) {
  using Dashes = std::vector<std::pair<double, double>>;
  // Dashes and gaps are 4 long each. Over 10 the second dash starts at 8 and is cut at the edge to
  // end at 10; over 8 it would start exactly at the end, so it is left out.
  EXPECT_EQ(DashedPlaceholder::dashes(10), (Dashes{{0, 4}, {8, 10}}));
  EXPECT_EQ(DashedPlaceholder::dashes(8), (Dashes{{0, 4}}));
  DashedPlaceholder placeholder(86);
  EXPECT_EQ(placeholder.placeholderText(), QStringLiteral("\u2014"));
  EXPECT_EQ(placeholder.sizeHint().height(), 86);
}

TEST(PhaseSegment, FillsByState) {
  TestPhase phase{QStringLiteral("DOWNLOAD"), lwColor(C::accent), 0.5, TestPhaseState::active};
  // Half progress on a width of 100 gives a fill of 50 that starts at (100 - 50) / 2 = 25, so it
  // grows from the middle.
  EXPECT_EQ(PhaseSegment::fill(phase, 100), (std::pair<double, double>{25, 50}));
  phase.progress = 1.7;
  // Progress above 1 is limited to 1, so the fill never leaves the segment.
  EXPECT_EQ(PhaseSegment::fill(phase, 100), (std::pair<double, double>{0, 100}));
  phase.state = TestPhaseState::done;
  phase.progress = 0;
  // A finished phase is full whatever its progress says, here 0.
  EXPECT_EQ(PhaseSegment::fill(phase, 100), (std::pair<double, double>{0, 100}));
  phase.state = TestPhaseState::pending;
  EXPECT_EQ(PhaseSegment::fill(phase, 100).second, 0);
}

// A row too narrow for the long German phase labels on three lines gives them the lines they
// need instead of cutting the end of the third.
TEST(PhaseSegment, ANarrowSegmentGrowsForItsWholeLabel) {
  const QString labels[] = {QStringLiteral("N\u00E4chster Server wird gesucht"),
                            QStringLiteral("Ping und Paketverlust werden gemessen"),
                            QStringLiteral("Download und Bufferbloat werden getestet"),
                            QStringLiteral("Upload und Bufferbloat werden getestet"),
                            QStringLiteral("Download und Upload werden gemeinsam getestet")};
  for (const int width : {300, 420, 700}) {
    SCOPED_TRACE(width);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* rail = new QWidget;
    auto* line = new QHBoxLayout(rail);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    std::vector<PhaseSegment*> segments;
    for (const auto& label : labels) {
      segments.push_back(new PhaseSegment({label, lwColor(C::accent), 0, TestPhaseState::pending}));
      // The segments share the width equally and are centred vertically, not stretched, so each
      // one's height is the one it asked for.
      line->addWidget(segments.back(), 0, Qt::AlignVCenter);
    }
    column->addWidget(rail);
    // The stretch takes the spare height of the 400 pixel window, so the rail does not become tall
    // merely because there is room.
    column->addStretch(1);
    window.resize(width, 400);
    window.show();
    QCoreApplication::processEvents();
    for (auto* segment : segments) {
      EXPECT_FALSE(segment->labelCut()) << segment->phase().label.toStdString() << " in "
                                        << segment->width() << " x " << segment->height();
    }
  }
}

TEST(ToolCard, ErrorStateRelabelsTheActionAndShowsTheErrorInWarning) {
  int runs = 0;
  ToolCardData data;
  data.title = QStringLiteral("Wi-Fi");
  data.state = ToolCardState::error;
  data.actionLabel = QStringLiteral("Scan");
  data.action = [&] { ++runs; };
  data.errorText = QStringLiteral("No adapter.");
  data.tryAgainLabel = QStringLiteral("Try again");
  // The card takes the data over, so the struct must not be read after this line.
  ToolCard card(std::move(data));
  ASSERT_NE(card.actionButton(), nullptr);
  EXPECT_EQ(card.actionButton()->text(), QStringLiteral("Try again"));
  card.actionButton()->resize(card.actionButton()->sizeHint());
  QTest::mouseClick(card.actionButton(), Qt::LeftButton);
  // The button with the new label still runs the card's ordinary action; there is no separate
  // callback for a retry.
  EXPECT_EQ(runs, 1);
  ASSERT_NE(card.messageText(), nullptr);
  EXPECT_EQ(card.messageText()->style().color.rgba(), C::warning);
}

TEST(ToolCard, RunningHasNoActionAndAResultShowsItsFixLink) {
  ToolCardData running;
  running.state = ToolCardState::running;
  running.actionLabel = QStringLiteral("Trace");
  ToolCard busy(std::move(running));
  // A running card offers no button even though an action label was given.
  EXPECT_EQ(busy.actionButton(), nullptr);
  EXPECT_EQ(busy.messageText(), nullptr);

  ToolCardData result;
  result.state = ToolCardState::result;
  result.actionLabel = QStringLiteral("Run again");
  result.action = [] {};
  result.result = new QWidget;
  result.fixLink = ToolCardFixLink{QStringLiteral("Switch DNS"), [] {}};
  ToolCard done(std::move(result));
  ASSERT_NE(done.fixLinkButton(), nullptr);
  // The card adds the arrow itself, so the text of a link is passed without one.
  EXPECT_EQ(done.fixLinkButton()->text(), QStringLiteral("Switch DNS \u2192"));

  ToolCardData missing;  // a result state without a result still builds
  missing.state = ToolCardState::result;
  ToolCard empty(std::move(missing));
  EXPECT_EQ(empty.messageText(), nullptr);
}

// Stands in for saving a setting: it records the key, waits and then succeeds or throws. The key
// is taken by value so that it lives in the coroutine's frame across the wait; the two pointers
// must stay valid until it ends.
QCoro::Task<void> slowSave(std::string key, std::vector<std::string>* saved, bool fail,
                           bool* finished = nullptr) {
  // Runs before the first wait. A QCoro task starts at once, so the key is already recorded when
  // the call returns to the picker.
  saved->push_back(std::move(key));
  co_await lanternwick::sleepFor(std::chrono::milliseconds(20));
  // Set before the throw, so that a test can see the end of a failing save too.
  if (finished) *finished = true;
  if (fail) throw std::runtime_error("disk full");
}

TEST(LanguagePicker, IgnoresChoicesWhileSavingAndTellsAFailure) {
  for (const bool fail : {false, true}) {
    std::vector<std::string> saved;
    std::string current = "system";
    QWidget window;
    window.resize(600, 400);
    auto* picker = new LanguagePicker(
        {QStringLiteral("Language"), QStringLiteral("Follow device"), QStringLiteral("Help"),
         QStringLiteral("Could not save the language.")},
        {{QStringLiteral("en"), QStringLiteral("English")},
         {QStringLiteral("de"), QStringLiteral("Deutsch")}},
        [&] { return current; },
        [&saved, fail](std::string key) { return slowSave(std::move(key), &saved, fail); },
        &window);
    // The two languages plus the entry for following the device, whose key is "system".
    EXPECT_EQ(picker->dropDown()->count(), 3);
    EXPECT_EQ(picker->dropDown()->currentData().toString(), QStringLiteral("system"));

    picker->choose(QStringLiteral("de"));
    EXPECT_TRUE(picker->saving());
    EXPECT_FALSE(picker->dropDown()->isEnabled());
    // The first save is still waiting on its timer, as no events have been processed since, so
    // this choice arrives in the middle of it and must start no second save.
    picker->choose(QStringLiteral("en"));  // ignored
    EXPECT_EQ(saved, std::vector<std::string>{"de"});

    // Runs the event loop until the 20 ms save ends; the 5 seconds are only an upper limit for a
    // slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker->saving(); }, 5000));
    EXPECT_TRUE(picker->dropDown()->isEnabled());
    QWidget* snack = window.findChild<QWidget*>(QStringLiteral("snack-bar"));
    if (fail) {
      ASSERT_NE(snack, nullptr);
      EXPECT_EQ(snack->accessibleName(), QStringLiteral("Could not save the language."));
      // After a failure the drop-down goes back to the stored key. The stored value never changed,
      // so that is "system" and not the "de" just chosen.
      EXPECT_EQ(picker->dropDown()->currentData().toString(), QStringLiteral("system"));
    } else {
      EXPECT_EQ(snack, nullptr);
    }
  }
}

TEST(LanguagePicker, ASaveEndingAfterThePickerIsGoneTouchesNothing) {
  std::vector<std::string> saved;
  bool finished = false;
  // Has no parent, because the test deletes it itself while the save is under way.
  auto* picker = new LanguagePicker(
      {}, {{QStringLiteral("de"), QStringLiteral("Deutsch")}}, [] { return std::string("de"); },
      [&saved, &finished](std::string key) {
        return slowSave(std::move(key), &saved, true, &finished);
      });
  EXPECT_EQ(picker->dropDown()->currentData().toString(), QStringLiteral("de"));
  picker->choose(QStringLiteral("system"));
  delete picker;
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
  // Lets anything still queued by the failed save run while the picker is already gone; touching
  // it there would be a use after free.
  QCoreApplication::processEvents();
  EXPECT_EQ(saved, std::vector<std::string>{"system"});
}

TEST(SurfacePanel, BuildsWithAndWithoutItsHeaderAndFooter) {
  SurfacePanel full(box(20), QStringLiteral("What happens when the line gets busy"),
                    QStringLiteral("88 SAMPLES"), box(10));
  ASSERT_NE(full.titleText(), nullptr);
  EXPECT_EQ(full.titleText()->maxLines(), 2);
  // heightForWidth returns -1 for a widget whose height does not depend on its width, so a fixed
  // 200 is used in that case.
  full.resize(300, full.heightForWidth(300) > 0 ? full.heightForWidth(300) : 200);
  EXPECT_FALSE(full.grab().isNull());

  SurfacePanel bare(box(20));
  EXPECT_EQ(bare.titleText(), nullptr);
  // Without header and footer only the content and its frame remain: 20 + 2 * 17 = 54.
  EXPECT_EQ(bare.sizeHint().height(), 20 + 2 * (16 + 1));
}

// A layout pass asks at a few widths in turn: asked again, each width gives what it gave first,
// and what a toggle never asked before gives.
TEST(ToggleWithConsequence, HeightsAskedAgainAreTheHeightsOfAFreshToggle) {
  const QString title = QStringLiteral("Connection degraded alerts");
  const QString consequence = QStringLiteral(
      "A notification when the line's latency under load or its loss rises above what it "
      "usually is, with the incident kept for the report.");
  for (const bool compact : {false, true}) {
    ToggleWithConsequence asked(
        title, consequence, true, [](bool) {}, compact);
    // Widths come back after others have been asked in between, 140 three times and last of all,
    // so a height remembered for the wrong width would differ from the fresh toggle's.
    const int widths[] = {140, 420, 900, 140, 420, 60, 2000, 900, 300, 140};
    for (const int width : widths) {
      // Made anew for each width, so its answer cannot depend on an earlier question.
      ToggleWithConsequence fresh(
          title, consequence, true, [](bool) {}, compact);
      EXPECT_EQ(asked.heightForWidth(width), fresh.heightForWidth(width))
          << compact << " at " << width;
    }
  }
}

}  // namespace
}  // namespace lanternwick
