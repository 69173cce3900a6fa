/*
 * Builds the Investigate section as a body of six rows and remakes them when the diagnostics model
 * reports a change beyond test progress. Injected factories supply the path status, path cards,
 * history and devices card; the rest is read from the model. Because a rebuild replaces the
 * widgets, what must survive it (the typed target, the picked target, whether More tools is open)
 * lives in the surface itself. Handlers that need a target call target() at the press, not when
 * their button is built. retire() ends the listening and has to run while the model still exists.
 */
#include "app/features/diagnostics/ui/investigate_surface.h"
#include "app/l10n/number_text.h"

#include "app/core/background_work.h"
#include "app/features/diagnostics/ui/ecn_check_panel.h"
#include "app/features/diagnostics/ui/network_quality_panel.h"
#include "app/features/diagnostics/ui/network_stack_panel.h"
#include "app/features/diagnostics/ui/queue_locator_panel.h"
#include "app/features/diagnostics/ui/router_check_panel.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/generated/app_localizations.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/arranged_widget.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"
#include "app/ui/kit/text_painting.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace lanternwick {
namespace {

// The head's sentence with its actions (Trace path and Copy for support, or the running chip
// and Stop), each action at its own width: side by side, the actions at the right, while the
// sentence keeps a readable width; below it, at the left, on a narrow section or in a long
// language.
class InvestigateStatusRow final : public ArrangedWidget {
 public:
  // Least width the sentence may be left with before the actions drop below it. With actions 300
  // wide, the side-by-side form needs 420 + 16 + 300 = 736 pixels; at 735 the row stacks.
  static constexpr int kSentenceAtLeast = 420;
  static constexpr int kSentenceAtMost = 640;
  static constexpr int kGap = 16;

  // Takes both widgets as children, so they live and die with the row. Neither may be null:
  // arrange() and preferredWidth() use them unchecked.
  InvestigateStatusRow(QWidget* sentence, QWidget* actions)
      : sentence_(sentence), actions_(actions) {
    setObjectName(QStringLiteral("investigate-status-row"));
    sentence_->setParent(this);
    actions_->setParent(this);
  }

 protected:
  // Computes the height for a width and, with apply set, also places the children. Both uses share
  // one calculation, so the height reported is the height laid out; a change to one branch must
  // keep its returned height and its geometry in step.
  int arrange(int width, bool apply) const override {
    const QSize wanted = actions_->sizeHint();
    // Actions wider than the row are cut to its width, so they cannot reach past its edge.
    const int actionsWidth = std::min(width, wanted.width());
    const int actionsHeight = wanted.height();
    if (width - actionsWidth - kGap >= kSentenceAtLeast) {
      // The sentence stops at 640 even when there is more room. At width 1000 with actions 300
      // wide, 684 pixels are free, the sentence takes 640 and the rest stays empty between the
      // two.
      const int sentenceWidth = std::min(kSentenceAtMost, width - actionsWidth - kGap);
      const int sentenceHeight = childHeight(sentence_, sentenceWidth);
      const int height = std::max(sentenceHeight, actionsHeight);
      if (apply) {
        // The taller of the two sets the row height and the other is centred against it: a 20
        // pixel sentence beside 44 pixel actions starts at y = 12.
        sentence_->setGeometry(0, (height - sentenceHeight) / 2, sentenceWidth, sentenceHeight);
        actions_->setGeometry(width - actionsWidth, (height - actionsHeight) / 2, actionsWidth,
                              actionsHeight);
      }
      return height;
    }
    // Stacked form: the actions no longer share the line, so the sentence may use the full width
    // up to its limit. The 14 pixel gap appears in both the geometry and the returned height, and
    // must be changed in both.
    const int sentenceWidth = std::min(kSentenceAtMost, width);
    const int sentenceHeight = childHeight(sentence_, sentenceWidth);
    if (apply) {
      sentence_->setGeometry(0, 0, sentenceWidth, sentenceHeight);
      actions_->setGeometry(0, sentenceHeight + 14, actionsWidth, actionsHeight);
    }
    return sentenceHeight + 14 + actionsHeight;
  }
  // Width at which the sentence reaches its limit beside the actions: 640 + 16 + 300 = 956 for
  // actions 300 wide.
  int preferredWidth() const override {
    return kSentenceAtMost + kGap + actions_->sizeHint().width();
  }

 private:
  QWidget* sentence_;
  QWidget* actions_;
};

using IC = LanternwickColors;

// Positions of the rows in the body, used as indexes by replaceRow(). They must follow the order
// of the list that rebuild() gives to SurfaceBody; a row added or moved in one place has to be
// changed in the other, or a rebuild would replace the wrong row.
enum class InvestigateRow {
  head = 0,
  path = 1,
  resolvers = 2,
  devices = 3,
  moreTools = 4,
  history = 5
};

// The "More tools" header: a tappable line with the open state, the title and a BETA badge.
class MoreToolsHeader : public QAbstractButton {
 public:
  // Chevron, title and badge are fixed here from the state passed in. A click changes nothing in
  // the header itself; it calls onTap, which must be set, and the surface answers by building a
  // new header.
  MoreToolsHeader(const QString& title, const QString& badge, bool expanded,
                  std::function<void()> onTap)
      : expanded_(expanded) {
    setObjectName(QStringLiteral("investigate-more-tools"));
    setCursor(Qt::PointingHandCursor);
    auto line = row(this);
    auto* chevron = styledText(expanded ? QStringLiteral("\u25BE") : QStringLiteral("\u25B8"),
                               LanternwickType::monoLabelWide().withColor(IC::textBody));
    line.add(chevron).space(8);
    line.add(styledText(title, LanternwickType::monoLabelWide().withColor(IC::textSecondary)));
    line.space(10).add(
        styledText(badge, LanternwickType::monoLabel().withSize(10).withColor(IC::textMuted)));
    line.stretch();
    connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
  }
  bool expanded() const { return expanded_; }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so an override has to exist. It draws nothing
  // because the child labels carry all that is visible.
  void paintEvent(QPaintEvent*) override {}

 private:
  bool expanded_;
};

// Set on the head row's container, from which both the target list and the text field take it. The
// four colours fill %1 to %4 in order, and %1 and %2 are each used twice.
QString investigateComboStyle() {
  return QStringLiteral(
             "QComboBox, QLineEdit { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 6px; padding: 6px 10px; min-height: 24px; }"
             " QComboBox:disabled, QLineEdit:disabled { color: %4; }"
             " QComboBox QAbstractItemView { background: %1; color: %2; }")
      .arg(lwColor(IC::inset).name(), lwColor(IC::textPrimary).name(),
           lwColor(IC::borderStrong).name(), lwColor(IC::textDisabled).name());
}

// A flag on its pole: the user's "it lagged" mark.
QIcon investigateFlagIcon() {
  return paintedGlyphIcon([](QPainter& p, const QRect& box) {
    beginGlyphGrid(p, box, lwColor(IC::textBody), 2);
    p.drawLine(QPointF(6, 21), QPointF(6, 3.5));
    QPainterPath flag;
    flag.moveTo(6, 4);
    flag.lineTo(18, 4);
    flag.lineTo(15, 8.5);
    flag.lineTo(18, 13);
    flag.lineTo(6, 13);
    p.drawPath(flag);
    p.restore();
  });
}

// A speed dial with its needle: a load test.
QIcon investigateSpeedIcon() {
  return paintedGlyphIcon([](QPainter& p, const QRect& box) {
    beginGlyphGrid(p, box, lwColor(IC::textBody), 2);
    // Qt counts arc angles in sixteenths of a degree, counterclockwise from three o'clock, so 0 to
    // 180 * 16 is the upper half. The rectangle's centre is (12, 14), where the needle below
    // starts and through which the base line runs from 3 to 21.
    p.drawArc(QRectF(3, 5, 18, 18), 0, 180 * 16);
    p.drawLine(QPointF(12, 14), QPointF(16.5, 9));
    p.drawLine(QPointF(3, 14), QPointF(21, 14));
    p.restore();
  });
}

// A row that is not there: hidden, so the body draws no rule or gap for it.
QWidget* investigateAbsentRow() {
  // Absence is a hidden widget rather than a missing row, so the body keeps its six rows and the
  // InvestigateRow indexes stay valid.
  auto* none = new QWidget;
  none->hide();
  return none;
}

QString ratioText(double ratio) {
  return localeDecimal(ratio, 1);
}

}  // namespace

// Compares the system's lookup time with the quickest resolver that answered. Failed resolvers are
// passed over, and of two equal times the first stays.
SystemDnsReading systemDnsReading(const NetworkDiagnostics& d) {
  SystemDnsReading reading;
  const DnsResolverResult* fastest = nullptr;
  for (const auto& r : d.dnsResolverResults) {
    if (r.success && (!fastest || r.resolutionMs < fastest->resolutionMs)) fastest = &r;
  }
  // Without a system time, without a successful resolver, or with a fastest time of zero there is
  // nothing to divide by or compare, and ratio is left unset. Otherwise 45 ms against 30 ms gives
  // 1.5, which already counts as slower; 44 ms does not. Ratio and slower are set together, and
  // buildResolversCard() depends on that when it reads the ratio.
  if (d.dnsResolutionMs && fastest && fastest->resolutionMs > 0) {
    reading.ratio = *d.dnsResolutionMs / fastest->resolutionMs;
    reading.slower = *reading.ratio >= 1.5;
  }
  return reading;
}

// Gathers the lines first and joins them last. Title and time come first whatever was measured,
// then one line per check in the model's order, then those facts that have a value; an unmeasured
// fact leaves no line.
std::string diagnosticsSupportText(const AppLocalizations& s, const NetworkDiagnostics& d) {
  std::vector<std::string> lines{s.deskDiagnosticsTitle(), formatClock(d.timestamp).toStdString()};
  for (const auto& check : d.checks) {
    // A status other than completed or unavailable is worded as failed, so a newly added status
    // would also read as a failure until it gets its own case here.
    const std::string status =
        check.status == DiagnosticCheckStatus::completed     ? s.deskDiagnosticCompleted()
        : check.status == DiagnosticCheckStatus::unavailable ? s.deskDiagnosticUnavailable()
                                                             : s.deskFailed();
    lines.push_back(s.deskDiagnosticCheckLine(check.label, status, check.message));
  }
  if (d.hopCount) lines.push_back(s.deskHopCountTo(*d.hopCount));
  if (d.mtuBytes) lines.push_back(s.deskNativePathMtuEstimate(*d.mtuBytes));
  if (d.defaultGateway) lines.push_back(s.deskDefaultGateway(*d.defaultGateway));
  if (d.activeInterface) lines.push_back(s.deskActiveInterface(*d.activeInterface));
  std::string text;
  // The line break goes before each line but the first, so the text has no trailing break.
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

std::string investigateTarget(const std::string& custom, const std::optional<std::string>& selected,
                              const std::vector<std::string>& offered) {
  const QString trimmed = QString::fromStdString(custom).trimmed();
  if (!trimmed.isEmpty()) return trimmed.toStdString();
  if (selected) return *selected;
  return offered.empty() ? std::string("1.1.1.1") : offered.front();
}

InvestigateSurface::InvestigateSurface(DiagnosticsViewModel& model,
                                       QueueLocatorPanelFactory queueLocator, QWidget* parent)
    : QWidget(parent), model_(model), queueLocator_(std::move(queueLocator)) {
  setObjectName(QStringLiteral("investigate-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The first build creates the body; the listener is added afterwards, so a notification finds
  // the rows in place.
  rebuild();
  listenerId_ = model_.addListener([this](Changes changes) {
    // Test progress alone changes nothing worth new widgets here, and rebuilding for it would
    // replace the text field again and again while a test runs. A change set that holds anything
    // else as well does rebuild.
    if (!changes.onlyWithin(Change::testProgress)) rebuild();
  });
}

InvestigateSurface::~InvestigateSurface() {
  retire();
}

// An id of 0 means that no listener is registered, which makes a second call harmless: the owner
// can retire the surface early and the destructor calls it again. The listener holds a bare this,
// so it must be gone before the surface is.
void InvestigateSurface::retire() {
  if (listenerId_ != 0) model_.removeListener(listenerId_);
  listenerId_ = 0;
}

// Reads the live text field once the head row has been built, and the saved text before that.
// Handlers call this at the press, so an edit made after the last rebuild counts.
std::string InvestigateSurface::target() const {
  return investigateTarget(custom_ ? custom_->text().toStdString() : customText_.toStdString(),
                           selected_, model_.pathMonitorTargets());
}

// Replaces the whole set of tools. The rebuild is needed because the head, path and history rows
// were made from the previous set.
void InvestigateSurface::setPathTools(InvestigatePathTools tools) {
  path_ = std::move(tools);
  rebuild();
}

QWidget* InvestigateSurface::buildPathRow(const AppLocalizations& s) {
  QWidget* cards = nullptr;
  if (path_.cards) {
    // The handler keeps its own copy of start, so it does not look into path_ when pressed. The
    // target, by contrast, is looked up at that moment.
    auto start = path_.start;
    cards = path_.cards(s, [this, start] {
      if (start) start(target());
    });
  }
  // Reserves at least 360 pixels while a run is active. The status is asked for separately from
  // the one the head row uses.
  if (cards && path_.status && path_.status(s).runActive) cards->setMinimumHeight(360);
  return cards ? cards : investigateAbsentRow();
}

void InvestigateSurface::setDevicesCard(InvestigateDevicesCard card) {
  devices_ = std::move(card);
  rebuild();
}

QWidget* InvestigateSurface::buildDevicesRow(const AppLocalizations& s) {
  // Both an unset factory and one that returns null end in the hidden row.
  QWidget* card = devices_ ? devices_(s) : nullptr;
  return card ? card : investigateAbsentRow();
}

QWidget* InvestigateSurface::buildHistoryRow(const AppLocalizations& s) {
  // The callback is handed to code that may keep it longer than the surface lives, so it holds a
  // guarded pointer and does nothing once the surface is gone.
  QPointer<InvestigateSurface> self(this);
  QWidget* history = path_.history ? path_.history(s,
                                                   [self] {
                                                     // Replaces just the path row. The history row that
                                                     // made the call stays as it is, together with its
                                                     // own state.
                                                     if (self) self->rebuildPathRow();
                                                   })
                                   : nullptr;
  return history ? history : investigateAbsentRow();
}

void InvestigateSurface::rebuildPathRow() {
  // Before the first rebuild there is no row to replace; that rebuild will make the path row
  // anyway.
  if (!body_) return;
  // The strings are held in a local for the whole call, since the builders take them by reference.
  const auto strings = appStrings(this);
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::path), buildPathRow(*strings));
}

void InvestigateSurface::setMoreToolsExpanded(bool expanded) {
  // The new state must be stored before the rebuild, because buildMoreTools() reads it to choose
  // the chevron and to decide whether the panels are made.
  expanded_ = expanded;
  rebuild();
}

void InvestigateSurface::rebuild() {
  // Must come before the head row is built: the new text field is filled from customText_, so
  // without this line a model notification would wipe what the user is typing.
  if (custom_) customText_ = custom_->text();
  const auto strings = appStrings(this);
  const auto& s = *strings;
  QWidget* resolvers = buildResolversCard(s);
  QWidget* devices = buildDevicesRow(s);
  QWidget* tools = buildMoreTools(s);
  QWidget* history = buildHistoryRow(s);
  // The body is created once, with its rows in InvestigateRow order. Later calls replace each row
  // by index, which leaves the body itself in the layout.
  if (!body_) {
    body_ = new SurfaceBody(
        {SurfaceRow{buildHeadRow(s), false, std::nullopt},
         SurfaceRow{buildPathRow(s), false, std::nullopt},
         SurfaceRow{resolvers, false, std::nullopt}, SurfaceRow{devices, false, std::nullopt},
         SurfaceRow{tools, false, std::nullopt}, SurfaceRow{history, true, std::nullopt}},
        model_.compactLayout(), this);
    layout()->addWidget(body_);
    return;
  }
  // The head row keeps its text field (and the user's focus in it); the others are made anew.
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::head), buildHeadRow(s));
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::path), buildPathRow(s));
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::resolvers), resolvers);
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::devices), devices);
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::moreTools), tools);
  body_->replaceRow(static_cast<std::size_t>(InvestigateRow::history), history);
}

QWidget* InvestigateSurface::buildHeadRow(const AppLocalizations& s) {
  // Read at the top, while custom_ still points to the field being replaced; at the end it points
  // to the new one and the answer would be lost.
  const bool hadFocus = custom_ && custom_->hasFocus();
  auto head = column();
  head.widget()->setStyleSheet(investigateComboStyle());
  auto status = row();  // the actions beside or below the sentence
  // With no status source the default status stands, with the empty-state sentence as its text.
  InvestigatePathStatus path;
  path.sentence = s.deskInvestigatePathEmpty();
  if (path_.status) path = path_.status(s);
  auto* sentence = styledText(qs(path.sentence), LanternwickType::verdict(), 0,
                              QStringLiteral("investigate-status"));
  // A long sentence wraps within 640 pixels rather than running the width of the section.
  sentence->setMaximumWidth(InvestigateStatusRow::kSentenceAtMost);
  if (path.busy) {
    // The running chip, announced as it changes, and Stop in place of Copy for support.
    QColor fill = lwColor(IC::accent);
    fill.setAlphaF(0.10);
    QColor border = lwColor(IC::accent);
    border.setAlphaF(0.35);
    auto* chip = new FrameBox(fill, border, 8);
    chip->setObjectName(QStringLiteral("investigate-path-running"));
    chip->setFixedHeight(44);
    chip->setAccessibleName(qs(path.runningText));
    auto inside = row(chip);
    inside.boxLayout()->setContentsMargins(14, 0, 14, 0);
    inside.add(
        styledText(qs(path.runningText), LanternwickType::listRow().withColor(IC::accent), 1), 0,
        Qt::AlignVCenter);
    status.add(chip, 0, Qt::AlignVCenter);
    // Stop works from its own copy of the function, so later changes to path_ do not affect a
    // button already shown.
    auto stop = path_.stop;
    auto* stopButton = new KitButton(
        KitButton::Kind::outlined, qs(s.deskPathStop()), QIcon(),
        [stop] {
          if (stop) stop();
        },
        44);
    stopButton->setObjectName(QStringLiteral("investigate-path-stop"));
    status.space(12).add(stopButton, 0, Qt::AlignVCenter);
  } else {
    // Without a path monitor on this platform the button stays visibly unavailable.
    std::function<void()> start;
    if (path.supported && path_.start) {
      // The function is copied, but the target is resolved at the press, so text typed after this
      // row was built is used.
      start = [this, run = path_.start] { run(target()); };
    }
    auto* trace = new KitButton(KitButton::Kind::filled, qs(s.deskInvestigateTracePath()),
                                glyphIcon(KitGlyph::play), start, 44);
    trace->setObjectName(QStringLiteral("investigate-trace-path"));
    if (!start) trace->setToolTip(qs(s.deskPathUnsupported()));
    status.add(trace, 0, Qt::AlignVCenter);
  }
  // There is nothing to copy before a diagnostics run has left a result, and during a busy path
  // run Stop takes this place.
  if (!path.busy && model_.diagnostics()) {
    auto* copy = new KitButton(
        KitButton::Kind::outlined, qs(s.diagnosticsActionCopyForSupport()), QIcon(),
        [this] { copyForSupport(); }, 44);
    copy->setObjectName(QStringLiteral("investigate-copy-support"));
    status.space(12).add(copy, 0, Qt::AlignVCenter);
  }
  head.add(new InvestigateStatusRow(sentence, status.widget())).space(14);
  if (!path.startError.empty()) {
    // A Trace path that started nothing says why, where it was pressed.
    head.add(styledText(qs(path.startError),
                        LanternwickType::interpretation().withColor(IC::warning), 0,
                        QStringLiteral("investigate-path-error")))
        .space(10);
  }

  auto controls = row();
  auto* targets = new QComboBox;
  targets->setObjectName(QStringLiteral("investigate-target"));
  const auto offered = model_.pathMonitorTargets();
  // Falls back to the first entry when nothing has been picked or the picked target is no longer
  // on offer.
  int current = 0;
  for (std::size_t i = 0; i < offered.size(); ++i) {
    targets->addItem(qs(offered[i]));
    if (selected_ && *selected_ == offered[i]) current = static_cast<int>(i);
  }
  targets->setCurrentIndex(current);
  // activated fires for the user's choice and not for setCurrentIndex(), so a rebuild does not
  // turn the default entry into a pick. The handler keeps the list the box was filled from, so the
  // index fits even if the model's targets change later.
  connect(targets, &QComboBox::activated, this, [this, offered](int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < offered.size()) selected_ = offered[index];
  });
  controls.add(targets).space(12);
  auto* custom = new QLineEdit;
  custom->setObjectName(QStringLiteral("investigate-custom-target"));
  custom->setPlaceholderText(qs(s.deskPathCustomTarget()));
  custom->setFixedWidth(240);
  // Restores the text that rebuild() saved from the previous field.
  custom->setText(customText_);
  controls.add(custom).stretch();
  // A running watch keeps its target.
  targets->setEnabled(!path.busy);
  custom->setEnabled(!path.busy);
  head.add(controls.widget());
  if (path.monitoring) {
    // While the run probes, the user can mark a lag and lay a load test over the graph.
    auto actions = row();
    auto* mark =
        new SecondaryAction(qs(s.deskPathMarkSymptom()), investigateFlagIcon(), path_.markSymptom);
    mark->setObjectName(QStringLiteral("investigate-mark-symptom"));
    actions.add(mark).space(10);
    std::function<void()> load;
    // Left empty while a test is already running, so the action cannot start a second one on top
    // of it.
    if (!model_.isTesting()) load = path_.runLoadTest;
    auto* loadTest = new SecondaryAction(qs(s.deskPathRunLoad()), investigateSpeedIcon(), load);
    loadTest->setObjectName(QStringLiteral("investigate-run-load"));
    actions.add(loadTest).stretch();
    head.space(10).add(actions.widget());
  }
  // From here on target() and the next rebuild() read the new field. The switch comes last because
  // the focus check at the top needs the old one.
  custom_ = custom;
  if (hadFocus) custom->setFocus();
  return head.widget();
}

QWidget* InvestigateSurface::buildResolversCard(const AppLocalizations& s) {
  const auto& d = model_.diagnostics();
  // Stands in when there are no diagnostics, so the code below can walk the resolvers without a
  // null check; it has to live as long as the reference.
  const std::vector<DnsResolverResult> empty;
  const auto& resolvers = d ? d->dnsResolverResults : empty;
  // One measured value among these four is enough to show the facts, even when every resolver
  // failed.
  const bool hasFact =
      d && (d->dnsResolutionMs || d->activeInterface || d->mtuBytes || d->hopCount);
  const bool anySucceeded =
      std::any_of(resolvers.begin(), resolvers.end(), [](const auto& r) { return r.success; });
  ToolCardData data;
  data.title = qs(s.diagnosticsResolversTitle());
  data.description = qs(s.deskInvestigateResolversQuestion());
  data.actionLabel = qs(s.deskRunDiagnostics());
  // The action stays empty during a run, so the card cannot start diagnostics twice.
  if (!model_.isRunningDiagnostics()) {
    data.action = [this] { startDetached(model_.runDiagnostics()); };
  }
  data.runningLabel = qs(s.deskRunning());
  data.emptyText = qs(s.diagnosticsBodyNotRun());
  data.lowSampleText = qs(s.deskInvestigateResolversLowSample());
  data.errorText = qs(s.deskInvestigateResolversError());
  data.tryAgainLabel = qs(s.deskTryAgain());
  // The order of these cases matters. Running comes first, so a repeated run hides the earlier
  // result. Facts come before the resolver checks, so a run that read the MTU while all resolvers
  // failed is still a result. Error then means that resolvers were tried, none answered and no
  // fact was found; low sample means there was neither a resolver nor a fact.
  if (model_.isRunningDiagnostics()) {
    data.state = ToolCardState::running;
    auto steps = column();
    for (const auto& label : {s.diagCheckDns(), s.diagCheckRouteTrace(), s.diagCheckPathMtu(),
                              s.diagCheckDefaultRoute()}) {
      steps.add(styledText(qs(label), LanternwickType::interpretation().withColor(IC::textMuted)))
          .space(4);
    }
    // The card shows its own spinner; the steps say what runs at the same time.
    data.progressSteps = steps.widget();
  } else if (!d) {
    data.state = ToolCardState::empty;
  } else if (hasFact) {
    data.state = ToolCardState::result;
  } else if (!resolvers.empty() && !anySucceeded) {
    data.state = ToolCardState::error;
  } else if (resolvers.empty()) {
    data.state = ToolCardState::lowSample;
  } else {
    data.state = ToolCardState::result;
  }
  if (data.state == ToolCardState::result) {
    auto content = column();
    if (hasFact) {
      const auto reading = systemDnsReading(*d);
      MetricColumnData dns;
      dns.label = qs(s.diagnosticsMetricSystemDns());
      // Values are filled in just when measured. An unset value is what tells the column apart
      // from a measured one, for which the separate not-measured text is supplied below.
      if (d->dnsResolutionMs) dns.value = formatMs(d->dnsResolutionMs);
      dns.unit = qs(s.unitMilliseconds());
      // The ratio is read here without a check of its own: systemDnsReading() sets slower in the
      // same step as the ratio.
      if (reading.slower) {
        dns.color = lwColor(IC::warning);
        dns.interpretation =
            qs(s.diagnosticsInterpSystemDnsSlower(ratioText(*reading.ratio).toStdString()));
      } else {
        dns.interpretation = qs(s.diagnosticsInterpSystemDnsFine());
      }
      dns.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
      MetricColumnData interface;
      interface.label = qs(s.diagnosticsMetricActiveInterface());
      if (d->activeInterface) interface.value = qs(*d->activeInterface);
      interface.interpretation = qs(s.diagnosticsInterpActiveInterface());
      interface.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
      MetricColumnData mtu;
      mtu.label = qs(s.diagnosticsMetricMtu());
      if (d->mtuBytes) mtu.value = QString::number(*d->mtuBytes);
      // 1492 bytes takes the low text; 1500 and above take the standard one.
      mtu.interpretation = d->mtuBytes && *d->mtuBytes < 1500
                               ? qs(s.diagnosticsInterpMtuLow())
                               : qs(s.diagnosticsInterpMtuStandard());
      mtu.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
      MetricColumnData hops;
      hops.label = qs(s.diagnosticsMetricHops());
      if (d->hopCount) hops.value = QString::number(*d->hopCount);
      hops.interpretation = qs(s.deskHopCountTo(d->hopCount.value_or(0)));
      hops.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
      auto* facts = new MetricRow({new MetricColumn(dns), new MetricColumn(interface),
                                   new MetricColumn(mtu), new MetricColumn(hops)},
                                  model_.compactLayout());
      facts->setObjectName(QStringLiteral("investigate-network-facts"));
      content.add(facts);
      if (!resolvers.empty()) content.space(12);
    }
    if (!resolvers.empty()) {
      // Starting at 1.0 keeps the division below away from zero and keeps very quick answers from
      // filling the bar: if the slowest takes 0.4 ms, its bar is 0.4 of the track. Failed
      // resolvers do not count towards the scale.
      double largest = 1.0;
      for (const auto& r : resolvers) {
        if (r.success) largest = std::max(largest, r.resolutionMs);
      }
      // The system's own resolver is named in the window's language, not the one of the
      // measurement.
      auto shownName = [&s](const auto& r) {
        // An empty address is what marks the system's own resolver; the others show the name
        // stored with the result.
        return r.resolverAddress.empty() ? qs(s.diagResolverSystemDefault()) : qs(r.resolverName);
      };
      // The names share one column as wide as the longest needs ("Системный по умолчанию"), so
      // every bar starts at one place; only a name beyond the column's limit takes a second line.
      constexpr double kNameMinWidth = 96;
      constexpr double kNameMaxWidth = 220;
      double nameWidth = kNameMinWidth;
      for (const auto& r : resolvers) {
        nameWidth =
            std::max(nameWidth, std::ceil(textWidth(shownName(r), LanternwickType::listRow())));
      }
      // Limits the shared column after the widest name is known, so one long name cannot squeeze
      // the bars: names of 110 and 260 pixels give a column of 220.
      nameWidth = std::min(nameWidth, kNameMaxWidth);
      for (const auto& r : resolvers) {
        auto line = row();
        line.widget()->setObjectName(QStringLiteral("investigate-resolver"));
        auto* name = styledText(shownName(r), LanternwickType::listRow(), 2);
        name->setObjectName(QStringLiteral("investigate-resolver-name"));
        // The extra pixel leaves room for rounding, so a name that just fits is not wrapped. A
        // text 150.2 wide is rounded up to 151 and gets 152.
        name->setFixedWidth(static_cast<int>(nameWidth) + 1);
        line.add(name).space(12);
        // Bars are relative to the slowest success: with 20 and 80 ms they fill 0.25 and 1.0. A 2
        // ms answer beside 80 ms would be 0.025 and is raised to 0.05 so that it stays visible. A
        // failure gets 0, which sets it apart from a very quick answer.
        const double fraction = r.success ? std::clamp(r.resolutionMs / largest, 0.05, 1.0) : 0.0;
        line.add(new TrackBar(fraction, lwColor(r.success ? IC::accent : IC::border), 4,
                              lwColor(r.success ? IC::track : IC::border)),
                 1, Qt::AlignVCenter);
        line.space(12);
        auto* time = styledText(
            r.success ? formatMs(r.resolutionMs) + QStringLiteral(" ") + qs(s.unitMilliseconds())
                      : QStringLiteral("* * * \u2014"),
            LanternwickType::monoValue().withSize(10.5), 1);
        // A fixed width, so the times line up at the right and every bar ends at the same place.
        time->setFixedWidth(64);
        time->setAlignment(Qt::AlignRight);
        line.add(time);
        line.widget()->setContentsMargins(0, 7, 0, 7);
        content.add(line.widget());
      }
      content.space(8).add(
          styledText(qs(s.diagnosticsResolversFooter()), LanternwickType::interpretation()));
    }
    data.result = content.widget();
  }
  auto* card = new ToolCard(std::move(data));
  card->setObjectName(QStringLiteral("investigate-resolvers"));
  return card;
}

QWidget* InvestigateSurface::buildMoreTools(const AppLocalizations& s) {
  auto area = column();
  area.add(new MoreToolsHeader(qs(s.deskInvestigateMoreTools()), upperFor(s, s.deskBetaBadge()),
                               expanded_, [this] { setMoreToolsExpanded(!expanded_); }));
  // While closed, just the header is made: no panel is built and the model is not asked for the
  // tools' state.
  if (!expanded_) return area.widget();
  const bool compact = model_.compactLayout();
  area.space(12);
  // The ECN check, the queue locator and the router check drive the system's ping with the
  // options they rely on; where it has none, they are not offered. The gaps stand between the
  // panels that are present.
  const bool ping = model_.pingCommandAvailable();
  bool first = true;
  // Adds the gap before a panel rather than after it, so whichever tools are missing, there is
  // none above the first or below the last.
  auto place = [&](QWidget* panel) {
    if (!first) area.space(14);
    first = false;
    area.add(panel);
  };

  if (ping) {
    // The inputs are a snapshot of the model at this rebuild; a result that arrives later is seen
    // when a change notification rebuilds the section.
    EcnCheckPanelInputs ecn;
    ecn.pathSupported = model_.ecnPathSupported();
    ecn.running = model_.isCheckingEcn();
    ecn.l4s = model_.ecnPathResult();
    ecn.classic = model_.ecnClassicResult();
    // The target is read when the button is pressed, not when the panel was built.
    ecn.run = [this] { startDetached(model_.runEcnPathCheck(target())); };
    ecn.compact = compact;
    ecn.serverConfigured = model_.ecnServerConfigured();
    ecn.server = model_.ecnServerResult();
    ecn.missingIpv4 = model_.ecnMissingIpv4();
    // Looked up here to decide whether the guide is offered at all, and again at the press, where
    // the address is opened only if there still is one.
    if (makerWebPage(QStringLiteral("/learn/ecn-bleaching"))) {
      ecn.openGuide = [] {
        if (const auto page = makerWebPage(QStringLiteral("/learn/ecn-bleaching")))
          openWebAddress(*page);
      };
    }
    place(new EcnCheckPanel(s, std::move(ecn)));

    // The queue locator: a factory given by the caller takes its place; otherwise the panel
    // reads the model.
    QWidget* queue = nullptr;
    // The factory gets a function rather than a target, so its panel can also ask at the press. A
    // factory that returns null falls through to the built-in panel.
    if (queueLocator_) queue = queueLocator_([this] { return target(); }, compact);
    if (!queue) {
      QueueLocatorPanelInputs locator;
      locator.supported = model_.queueLocatorSupported();
      locator.running = model_.isLocatingQueue();
      locator.result = model_.lastQueueLocatorResult();
      // The target is read when the button is pressed, not when the panel was built.
      if (model_.canLocateQueue())
        locator.run = [this] { startDetached(model_.runQueueLocator(target())); };
      locator.compact = compact;
      locator.missingIpv4 = model_.queueLocatorNoIpv4();
      queue = new QueueLocatorPanel(s, std::move(locator));
    }
    place(queue);
  }

  // Only a system with its own responsiveness test shows the tool; neither Windows nor Linux has
  // one.
  if (model_.networkQualityOffered()) {
    NetworkQualityPanelInputs quality;
    quality.offered = model_.networkQualityOffered();
    quality.running = model_.isReadingNetworkQuality();
    quality.result = model_.networkQualityResult();
    quality.run = [this] { startDetached(model_.runNetworkQuality()); };
    quality.compact = compact;
    place(new NetworkQualityPanel(s, std::move(quality)));
  }

  NetworkStackPanelInputs stack;
  stack.windows = model_.networkStackWindows();
  stack.reading = model_.isReadingNetworkStack();
  stack.readFailed = model_.networkStackReadFailed();
  // Evidence lines are passed on only with consent; otherwise the panel gets none, even if the
  // model holds some.
  if (model_.networkStackConsentGranted()) stack.evidenceLines = model_.networkStackEvidenceLines();
  stack.read = [this] { startDetached(readNetworkStack()); };
  stack.compact = compact;
  place(new NetworkStackPanel(s, std::move(stack)));

  // The router check needs both the ping command and a view model for it; a null pointer from
  // either condition skips the panel.
  if (RouterCheckViewModel* router = ping ? model_.routerCheck() : nullptr) {
    RouterCheckPanelInputs inputs;
    inputs.running = router->isCheckingRouter();
    inputs.progress = router->routerCheckProgress();
    inputs.probe = router->routerProbeResult();
    inputs.stall = router->gatewayStallResult();
    if (router->canRunRouterCheck()) {
      // The handler keeps the bare pointer, so the router view model must outlive this panel.
      // Without permission to run, the function stays empty.
      inputs.run = [router] { startDetached(router->runRouterCheck()); };
    }
    inputs.compact = compact;
    place(new RouterCheckPanel(s, std::move(inputs)));
  }
  return area.widget();
}

// Reads at once when consent was given before, and otherwise asks first. Each co_await may suspend
// while the surface is destroyed, so self is checked before a member is used again.
QCoro::Task<void> InvestigateSurface::readNetworkStack() {
  QPointer<InvestigateSurface> self(this);
  if (model_.networkStackConsentGranted()) {
    co_await model_.readNetworkStackStatus();
    co_return;
  }
  QPointer<QWidget> context(window());
  const std::optional<bool> answer = co_await askNetworkStackConsent(context);
  // No answer leaves the stored consent untouched, so the next press asks again. A refusal is an
  // answer: it is stored below, and no read follows.
  if (!answer || !self) co_return;
  co_await model_.setNetworkStackConsent(*answer);
  // The surface may have gone while the consent was being stored, and model_ is reached through
  // it, hence the second check of self.
  if (*answer && self) co_await model_.readNetworkStackStatus();
}

void InvestigateSurface::copyForSupport() {
  const auto& d = model_.diagnostics();
  // The diagnostics are looked up at the press, so the copied text is the current result; if there
  // is none, the clipboard keeps its content and no message appears.
  if (!d) return;
  const auto strings = appStrings(this);
  QGuiApplication::clipboard()->setText(qs(diagnosticsSupportText(*strings, *d)));
  showSnackBar(this, qs(strings->diagnosticsCopiedToClipboard()));
}

}  // namespace lanternwick
