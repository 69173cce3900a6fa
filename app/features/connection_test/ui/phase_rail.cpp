/*
 * Lays out a status text, a set of phase segments and an optional action widget: on one row while
 * every segment can be as wide as the widest one asks, otherwise with the segments in even lines
 * below the status. arrangement() picks the form and the segment width. place() works out the
 * positions from it and either applies them or just returns the height, so measuring and laying
 * out follow the same arithmetic. The number of segments is fixed at construction; updates change
 * their content in place.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace lanternwick {

using namespace speed_test_support;

namespace {

constexpr int kRailHeight = 34;
constexpr int kStatusGap = 16;
constexpr int kSegmentGap = 10;
// Between the status line and the segments, and between lines of segments, when stacked.
constexpr int kLineGap = 12;

int widthOf(const QWidget* widget) {
  return widget->sizeHint().width();
}

// For a widget whose height depends on its width, the size hint's height may belong to another
// width than the one it is about to get.
int heightOf(const QWidget* widget, int width) {
  return widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
}

}  // namespace

PhaseRail::PhaseRail(std::vector<TestPhase> phases, const QString& status,
                     const QColor& statusColor, QWidget* action, QWidget* parent)
    : QWidget(parent), phases_(std::move(phases)), action_(action) {
  setObjectName(QStringLiteral("phase-rail"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Makes a parent layout ask heightForWidth(), without which the stacked form would be given the
  // height of the single row.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  status_ = styledText(status, LanternwickType::monoLabelWide().withColor(statusColor), 1,
                       QStringLiteral("phase-rail-status"));
  status_->setParent(this);
  for (const TestPhase& phase : phases_) {
    auto* segment = new PhaseSegment(phase, this);
    segment->setObjectName(QStringLiteral("phase-segment"));
    segments_.push_back(segment);
  }
  // The action may be null. A given one becomes a child and is deleted with the rail.
  if (action_) action_->setParent(this);
}

// Returns false and changes nothing when the number of phases differs from the number of segments,
// as segments are neither added nor removed here. The caller has to deal with that case.
bool PhaseRail::setPhases(std::vector<TestPhase> phases, const QString& status,
                          const QColor& statusColor) {
  if (phases.size() != segments_.size()) return false;
  // Taken before any text changes; afterwards the old width could no longer be compared.
  const QSize before = sizeHint();
  phases_ = std::move(phases);
  for (std::size_t i = 0; i < segments_.size(); ++i) segments_[i]->setPhase(phases_[i]);
  status_->setText(status);
  status_->setStyle(LanternwickType::monoLabelWide().withColor(statusColor));
  // Only a status of another width moves the row's layout; the segments move here.
  if (sizeHint() != before) updateGeometry();
  // Needed even at an unchanged width: no resize event follows then, yet new texts can alter the
  // heights or the choice between one row and stacked lines.
  place(width(), true);
  return true;
}

QString PhaseRail::statusText() const {
  return status_->text();
}

PhaseRail::Arrangement PhaseRail::arrangement(int width) const {
  const int count = static_cast<int>(segments_.size());
  // Keeps the shares below from dividing by zero.
  if (count == 0) return {};
  const int widest = widestSegment();
  // Width of one segment once the gaps are taken off, rounded down so the line does not outgrow
  // the room: 5 columns in 500 give (500 - 40) / 5 = 92.
  auto share = [](int room, int columns) { return (room - kSegmentGap * (columns - 1)) / columns; };
  // One row: the status, the segments at equal shares, the action.
  const int beside = statusLineWidth() + kStatusGap;
  // With a status line of 200, five segments and a widest one of 100: a width of 800 leaves 584
  // and a share of 108, so one row fits. A width of 700 leaves 484 and a share of 88, so the rail
  // stacks, and there all five fit one line at 132 each.
  if (share(width - beside, count) >= widest) return {false, count, share(width - beside, count)};
  // Stacked: for each number of lines the fewest segments per line that give it, so the lines
  // stay even (3 + 2 rather than 4 + 1).
  int columns = count;
  for (int lines = 1; lines <= count; ++lines) {
    // Rounds up: five segments on 1, 2, 3, 4 and 5 lines give 5, 3, 2, 2 and 1 columns.
    columns = (count + lines - 1) / lines;
    if (share(width, columns) >= widest) break;
  }
  // If even a single column is too narrow, the loop ends at one column and the segment gets the
  // full width, less than it asks for. The lower bound of 1 covers a width of zero.
  return {true, columns, std::max(1, share(width, columns))};
}

// With `move` false this is a pure measurement. Both modes must run through the same steps, or the
// height a layout reserves would not match what is drawn.
int PhaseRail::place(int width, bool move) const {
  const Arrangement a = arrangement(width);
  auto put = [move](QWidget* widget, int x, int y, int w, int h) {
    if (move) widget->setGeometry(x, y, w, h);
  };
  const int statusWidth = std::min(widthOf(status_), width);
  const int statusHeight = heightOf(status_, statusWidth);
  const int actionWidth = action_ ? std::min(widthOf(action_), width) : 0;
  const int actionHeight = action_ ? action_->sizeHint().height() : 0;
  int segmentHeight = 0;
  for (const PhaseSegment* segment : segments_)
    segmentHeight = std::max(segmentHeight, heightOf(segment, a.segmentWidth));

  if (!a.stacked) {
    const int height = std::max({kRailHeight, statusHeight, segmentHeight, actionHeight});
    put(status_, 0, (height - statusHeight) / 2, statusWidth, statusHeight);
    int x = statusWidth + kStatusGap;
    for (PhaseSegment* segment : segments_) {
      put(segment, x, (height - segmentHeight) / 2, a.segmentWidth, segmentHeight);
      x += a.segmentWidth + kSegmentGap;
    }
    // The action sits at the right edge. Its width and one status gap were taken off before the
    // shares were computed, so the last segment ends at least that gap before it.
    if (action_)
      put(action_, width - actionWidth, (height - actionHeight) / 2, actionWidth, actionHeight);
    return height;
  }
  const int header = std::max(statusHeight, actionHeight);
  put(status_, 0, (header - statusHeight) / 2, statusWidth, statusHeight);
  if (action_)
    put(action_, width - actionWidth, (header - actionHeight) / 2, actionWidth, actionHeight);
  int y = header + kLineGap;
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const int column = static_cast<int>(i) % a.columns;
    // A new line starts at each multiple of the column count, except at the first segment, for
    // which y is already right. With 3 columns the segment at index 3 opens the second line.
    if (i > 0 && column == 0) y += segmentHeight + kLineGap;
    put(segments_[i], column * (a.segmentWidth + kSegmentGap), y, a.segmentWidth, segmentHeight);
  }
  return y + segmentHeight;
}

QSize PhaseRail::sizeHint() const {
  // One row with every label whole at equal shares.
  const int count = static_cast<int>(segments_.size());
  // The narrowest width at which arrangement() still picks one row. A status line of 200 and five
  // segments of 100 give 200 + 16 + 500 + 40 = 756, and at 756 the share is exactly 100.
  const int width = statusLineWidth() + kStatusGap + count * widestSegment() +
                    kSegmentGap * std::max(0, count - 1);
  return {width, heightForWidth(width)};
}

QSize PhaseRail::minimumSizeHint() const {
  // The stacked status line: the status and the action side by side.
  const int width = statusLineWidth();
  return {width, heightForWidth(width)};
}

int PhaseRail::widestSegment() const {
  int widest = 0;
  for (const PhaseSegment* segment : segments_) widest = std::max(widest, widthOf(segment));
  return widest;
}

int PhaseRail::statusLineWidth() const {
  return widthOf(status_) + (action_ ? kStatusGap + widthOf(action_) : 0);
}

int PhaseRail::heightForWidth(int width) const {
  return place(width, false);
}

void PhaseRail::resizeEvent(QResizeEvent*) {
  place(width(), true);
}

}  // namespace lanternwick
