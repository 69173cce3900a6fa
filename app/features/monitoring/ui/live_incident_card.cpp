/*
 * Shows the live incident log and keeps it in step with the monitor. A notification does not patch
 * single widgets: it schedules a rebuild, which reads the monitor afresh, builds a complete new
 * content widget and swaps it for the old one. Each tile therefore carries a view state key, by
 * which its open state can be matched to its successor. The tiles sit in a scroll area that fits
 * its height to them whenever their layout or its own width changes. Without a monitor the card
 * still builds, with the empty text and a toggle that has no callback.
 */
#include "app/features/monitoring/ui/live_incident_card.h"

#include "app/features/monitoring/alert_texts.h"

#include "app/l10n/app_strings.h"
#include "app/ui/kit/content_swap.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lanternwick {

namespace {

using LiveC = LanternwickColors;

// One incident: title and subtitle; expanded, its report and a copy button. Known by its start,
// so that a rebuild keeps it open even when newer incidents push it down the list.
class LiveIncidentTile : public QWidget, public Expandable {
 public:
  // The report is composed once, in the initialiser, so the label and the copy button use the same
  // text.
  LiveIncidentTile(const LiveIncident& incident, const AppLocalizations& s,
                   QWidget* parent = nullptr)
      : QWidget(parent), report_(QString::fromStdString(liveIncidentReportIn(incident, s))) {
    setObjectName(QStringLiteral("watch-live-incident"));
    // The key is the raw tick count of the start rather than the displayed time, so language and
    // time zone do not affect it.
    setViewStateKey(this, QString::number(incident.startedAt.instant.time_since_epoch().count()));
    auto stack = column(this);
    auto* header =
        new InlineRowAction(LiveIncidentCard::titleFor(incident, s), QIcon(), QIcon(),
                            LiveIncidentCard::subtitleFor(incident, s), [this] { toggle(); });
    stack.add(header);
    details_ = new QWidget;
    auto inner = column(details_);
    // A plain label: the report is selectable, which the kit's drawn texts are not.
    auto* report = new QLabel(report_);
    // Without this the label would guess the format, and a report containing something like a tag
    // could be shown as rich text.
    report->setTextFormat(Qt::PlainText);
    report->setWordWrap(true);
    report->setTextInteractionFlags(Qt::TextSelectableByMouse);
    report->setObjectName(QStringLiteral("watch-live-report"));
    inner.space(8).add(report).space(8);
    // The guard becomes null when the tile is destroyed, so a late callback does nothing. The
    // callback also looks the strings up again, because s is only borrowed while the constructor
    // runs.
    QPointer<LiveIncidentTile> self(this);
    auto* copy = new KitButton(
        KitButton::Kind::text, qs(s.sentraneLiveCopyReport()), QIcon(),
        [self] {
          if (!self) return;
          QGuiApplication::clipboard()->setText(self->report_);
          showSnackBar(self, qs(appStrings(self)->sentraneLiveReportCopied()));
        },
        36);
    copy->setObjectName(QStringLiteral("watch-live-copy"));
    inner.add(copy, 0, Qt::AlignLeft);
    // Hidden explicitly before it joins the layout, so that showing the tile later does not open
    // the report as well.
    details_->hide();
    stack.add(details_);
  }

 public:
  // Asks isHidden rather than isVisible: a widget inside a hidden page is not visible, and an open
  // tile there would otherwise read as closed.
  bool isExpanded() const override { return !details_->isHidden(); }
  void setExpanded(bool expanded) override { details_->setVisible(expanded); }

 private:
  void toggle() { setExpanded(!isExpanded()); }

  QString report_;
  QWidget* details_;
};

// The tiles in a list as tall as they are, up to 300 pixels, scrolling inside beyond that: an
// opened report makes the list taller rather than showing through a slit of the closed height.
class LiveIncidentList : public QScrollArea {
 public:
  explicit LiveIncidentList(QWidget* list) {
    setObjectName(QStringLiteral("watch-live-list"));
    setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport, so long reports wrap and need no horizontal
    // scrolling.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(list);
    list->installEventFilter(this);
    fit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Opening or closing a report makes the list's layout request a new pass. The filter sees that
    // request before the list handles it, so measuring waits for the next turn of the event loop.
    // With this as the timer's context, the call is dropped if the scroll area is destroyed first.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
      QTimer::singleShot(0, this, [this] { fit(); });
    }
    // Passed on because the base class watches the same widget to keep its scroll bars up to date.
    return QScrollArea::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    // A new width can change how the reports wrap and so the height. Setting the height may cause
    // another resize event; that ends once fit finds the height already right.
    fit();
  }

 private:
  void fit() {
    QWidget* list = widget();
    if (!list) return;
    // Before the viewport has a width, the list's preferred width stands in for it.
    const int width = viewport()->width() > 0 ? viewport()->width() : list->sizeHint().width();
    const int wanted =
        list->hasHeightForWidth() ? list->heightForWidth(width) : list->sizeHint().height();
    const int height = std::min(wanted, kMaxHeight);
    // Tiles needing 180 pixels get 180; tiles needing 520 get 300 and scroll. The minimum height
    // is compared too, because a height that matches by chance has not been fixed yet.
    if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
  }

  static constexpr int kMaxHeight = 300;
};

}  // namespace

LiveIncidentCard::LiveIncidentCard(LiveIncidentMonitor* monitor, bool feedRunning, QWidget* parent)
    : QWidget(parent), monitor_(monitor), feedRunning_(feedRunning) {
  setObjectName(QStringLiteral("watch-live-incidents"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  if (monitor_ != nullptr) {
    QPointer<LiveIncidentCard> self(this);
    // Deferring the rebuild also lets a click inside the card finish when it made the monitor
    // notify, before its button is replaced. The guard is tested when the timer fires, as the card
    // may be gone by then.
    listenerId_ = monitor_->addListener([self] {
      // Coalesced: the monitor may notify several times in one turn.
      QTimer::singleShot(0, [self] {
        if (self) self->rebuild();
      });
    });
  }
  rebuild();
}

LiveIncidentCard::~LiveIncidentCard() {
  // Zero means that no listener was registered. The monitor is a plain pointer used here, so it
  // must outlive the card.
  if (monitor_ != nullptr && listenerId_ != 0) monitor_->removeListener(listenerId_);
}

QString LiveIncidentCard::titleFor(const LiveIncident& incident, const AppLocalizations& s) {
  return qs(liveIncidentTitleIn(incident, s));
}

QString LiveIncidentCard::subtitleFor(const LiveIncident& incident, const AppLocalizations& s) {
  // Local time to the millisecond, and to the microsecond when the start has one: incidents a
  // fraction of a second apart stay told apart.
  const QString text = QString::fromStdString(liveIncidentMoment(incident.startedAt));
  // The interruption flag matters only once the incident has an end; until then the state reads as
  // ongoing.
  QString state = qs(s.sentraneOngoing());
  if (incident.endedAt) {
    state = incident.interruption ? qs(s.sentraneLiveInterrupted()) : qs(s.sentraneLiveRecovered());
  }
  return text + QStringLiteral(" \u00B7 ") + state;
}

void LiveIncidentCard::rebuild() {
  auto* content = new QWidget;
  auto stack = column(content);
  // The local keeps the strings alive for the whole rebuild, as s is just a reference into it.
  const auto strings = appStrings(this);
  const AppLocalizations& s = *strings;
  stack.add(styledText(qs(s.sentraneLiveLogTitle()), LanternwickType::panelTitle(), 0,
                       QStringLiteral("watch-live-title")));
  stack.space(8);
  stack.add(
      styledText(feedRunning_ ? qs(s.sentraneLiveWatching()) : qs(s.sentraneLiveEnableMonitoring()),
                 LanternwickType::body(), 0, QStringLiteral("watch-live-status")));
  stack.space(6);
  stack.add(styledText(qs(s.sentraneLiveExplanation()), LanternwickType::interpretation(), 0,
                       QStringLiteral("watch-live-explanation")));
  stack.space(10);
  LiveIncidentMonitor* monitor = monitor_;
  std::function<void(bool)> onActivity;
  if (monitor != nullptr)
    onActivity = [monitor](bool value) { monitor->setActivityEnabled(value); };
  auto* activity =
      new ToggleWithConsequence(qs(s.sentraneLiveActivityTitle()), qs(s.sentraneLiveActivityBody()),
                                monitor != nullptr && monitor->includeActivity(), onActivity);
  activity->setObjectName(QStringLiteral("watch-live-activity"));
  stack.add(activity);
  if (monitor != nullptr && monitor->saveFailed()) {
    stack.space(8);
    stack.add(styledText(qs(s.sentraneLiveSaveFailed()),
                         LanternwickType::interpretation().withColor(LiveC::warning), 0,
                         QStringLiteral("watch-live-save-failed")));
  }
  stack.space(10);
  // One list serves both the empty check and the tiles, so the two agree within a rebuild.
  const auto incidents = monitor != nullptr ? monitor->incidents() : std::vector<LiveIncident>{};
  if (incidents.empty()) {
    stack.add(styledText(qs(s.sentraneLiveEmpty()), LanternwickType::interpretation(), 0,
                         QStringLiteral("watch-live-empty")));
  } else {
    stack.add(styledText(qs(s.sentraneLiveShownNote()), LanternwickType::interpretation(), 0,
                         QStringLiteral("watch-live-shown-note")));
    stack.space(8);
    auto* list = new QWidget;
    auto tiles = column(list);
    // Keeps the monitor's order and stops at kShown: of 14 incidents the first ten get tiles.
    for (std::size_t i = 0; i < incidents.size() && i < kShown; ++i) {
      tiles.add(new LiveIncidentTile(incidents[i], s)).space(6);
    }
    stack.add(new LiveIncidentList(list));
    stack.space(6);
    // The monitor cannot be null in this branch, since without one the incident list is empty.
    auto* clear = new KitButton(
        KitButton::Kind::text, qs(s.sentraneLiveClearHistory()), QIcon(),
        [monitor] { monitor->clear(); }, 36);
    clear->setObjectName(QStringLiteral("watch-live-clear"));
    stack.add(clear, 0, Qt::AlignLeft);
  }
  // Swapped in only when complete, so the earlier content stays in place while the new one is
  // built.
  swapContent(*layout_, content_, content, this);
}

}  // namespace lanternwick
