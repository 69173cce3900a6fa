/*
 * Tells how the upload of one particular result stands: saving, saved, or failed with a retry
 * button. It hides itself when the uploader has nothing to say about that result. A change of
 * status merely queues a refresh; refresh() then discards the items and builds new ones from the
 * uploader's current state, and arrange() wraps them into centred lines or measures the height
 * they need. The uploader may be null, which counts as idle.
 */
#include "app/features/connection_test/ui/speed_test_view.h"

#include "app/features/connection_test/ui/speed_test_support.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/l10n/app_strings.h"
#include "app/records/bufferbloat_grade.h"
#include "app/records/result_sync_ports.h"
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

// The 18-pixel cloud glyph in front of the sync status.
class SyncGlyph : public QWidget {
 public:
  explicit SyncGlyph(ShellGlyph glyph) : glyph_(glyph) { setFixedSize(18, 18); }
  QSize sizeHint() const override { return {18, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintShellGlyph(painter, glyph_, QRectF(rect()), lwColor(C::textFaint));
  }

 private:
  ShellGlyph glyph_;
};

// Used both between items on a line and between lines.
constexpr int kSyncSpacing = 8;

}  // namespace

ResultSyncStatusLine::ResultSyncStatusLine(std::shared_ptr<const AppLocalizations> strings,
                                           std::shared_ptr<ports::ResultUploader> sync,
                                           DateTime resultTime, std::function<void()> retry,
                                           QWidget* parent)
    : QWidget(parent),
      strings_(std::move(strings)),
      sync_(std::move(sync)),
      resultTime_(resultTime),
      retry_(std::move(retry)) {
  setObjectName(QStringLiteral("result-sync-status"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // The uploader tells its listeners from inside its own work (a retry pressed here sets
  // `saving` before the press has returned), so the line is rebuilt afterwards, not in there.
  if (sync_) listener_ = sync_->addStatusListener([this](ResultSyncStatus) { scheduleRefresh(); });
  // The first build can run directly, as no listener call is under way here.
  refresh();
}

ResultSyncStatusLine::~ResultSyncStatusLine() {
  // The listener captures `this`, so it has to be gone before the object is.
  if (sync_ && listener_) sync_->removeStatusListener(*listener_);
}

void ResultSyncStatusLine::scheduleRefresh() {
  // Several changes in a row share one queued refresh. Nothing is lost by that, since refresh()
  // asks the uploader for its status instead of using the one the listener was given.
  if (refreshScheduled_) return;
  refreshScheduled_ = true;
  // The call is tied to this widget, so Qt drops it if the widget is destroyed before the event
  // loop gets to it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the refresh, so that a change reported during it can queue another one.
        refreshScheduled_ = false;
        refresh();
      },
      Qt::QueuedConnection);
}

void ResultSyncStatusLine::refresh() {
  for (QWidget* item : items_) {
    // deleteLater() waits for the event loop; until then the old items would be seen along with
    // the new ones.
    item->hide();
    item->deleteLater();
  }
  items_.clear();
  glyph_.reset();
  // These point at items now waiting to be deleted. statusText() relies on a null text_ to mean
  // that nothing is shown.
  text_ = nullptr;
  retryButton_ = nullptr;

  const ResultSyncStatus status = sync_ ? sync_->status() : ResultSyncStatus::idle;
  // The uploader reports on its latest upload. If that was another result, its status must not
  // appear under this one.
  const bool ofShownResult = sync_ && sync_->lastUploadTimestamp() == resultTime_;
  if (status != ResultSyncStatus::idle && ofShownResult) {
    const AppLocalizations& s = *strings_;
    std::string text;
    if (status == ResultSyncStatus::saved) {
      text = s.resultSyncSaved();
    } else if (status == ResultSyncStatus::saving) {
      text = s.resultSyncSaving();
    } else {
      // Whatever is not idle, saved or saving is treated as a failure. The same test adds the
      // retry button below, so text and button appear together.
      text = s.resultSyncFailed();
    }
    glyph_ = status == ResultSyncStatus::saved ? ShellGlyph::cloudDone : ShellGlyph::cloudUpload;
    items_.push_back(new SyncGlyph(*glyph_));
    text_ = styledText(qs(text), LanternwickType::listRow().withColor(C::textBody), 1);
    items_.push_back(text_);
    if (status != ResultSyncStatus::saved && status != ResultSyncStatus::saving) {
      retryButton_ =
          new KitButton(KitButton::Kind::text, qs(s.resultSyncRetry()), QIcon(), retry_, 34);
      retryButton_->setObjectName(QStringLiteral("result-sync-retry"));
      items_.push_back(retryButton_);
    }
    for (QWidget* item : items_) {
      // Setting a parent leaves a widget hidden, hence the show() after it.
      item->setParent(this);
      item->show();
    }
  }
  // Nothing to tell: the row steps aside, and the body drops its separator with it.
  if (items_.empty()) {
    hide();
  } else if (testAttribute(Qt::WA_WState_ExplicitShowHide) && isHidden()) {
    show();
  }
  // The new items need positions now: if the width stays the same, no resize event will place
  // them.
  arrange(width(), true);
  updateGeometry();
}

// Lays the items out in lines as wide as `width`, each line centred, each item centred in its
// line's height; returns the height used.
int ResultSyncStatusLine::arrange(int width, bool apply) const {
  const int available = std::max(1, width);
  struct Line {
    std::vector<std::pair<QWidget*, QSize>> items;
    int width = 0;
    int height = 0;
  };
  std::vector<Line> lines;
  for (QWidget* item : items_) {
    QSize size = item->sizeHint();
    // An item wider than the line is narrowed to it, so even a line of its own does not overflow.
    size.setWidth(std::min(size.width(), available));
    // With 200 available and items of 18, 120 and 70, the first two fill 18 + 8 + 120 = 146. The
    // third would bring that to 224, so it opens a second line. The lines then start at x 27 and x
    // 65.
    if (lines.empty() || lines.back().width + kSyncSpacing + size.width() > available) {
      lines.emplace_back();
    } else {
      lines.back().width += kSyncSpacing;
    }
    Line& line = lines.back();
    line.items.emplace_back(item, size);
    line.width += size.width();
    line.height = std::max(line.height, size.height());
  }
  int y = 0;
  for (const Line& line : lines) {
    if (y > 0) y += kSyncSpacing;
    int x = (available - line.width) / 2;
    for (const auto& [item, size] : line.items) {
      if (apply) {
        item->setGeometry(x, y + (line.height - size.height()) / 2, size.width(), size.height());
      }
      x += size.width() + kSyncSpacing;
    }
    y += line.height;
  }
  // Zero when there are no items.
  return y;
}

int ResultSyncStatusLine::heightForWidth(int width) const {
  return arrange(width, false);
}

// The size of all items side by side, without wrapping; heightForWidth() answers for narrower
// widths.
QSize ResultSyncStatusLine::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QWidget* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? kSyncSpacing : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return {width, height};
}

QSize ResultSyncStatusLine::minimumSizeHint() const {
  // A minimum width of 0 lets a layout squeeze the row, since the items wrap. The height is that
  // of the current width, or of 400 while the width is zero.
  return {0, heightForWidth(width() > 0 ? width() : 400)};
}

void ResultSyncStatusLine::resizeEvent(QResizeEvent*) {
  arrange(width(), true);
}

QString ResultSyncStatusLine::statusText() const {
  return text_ ? text_->text() : QString();
}

}  // namespace lanternwick
