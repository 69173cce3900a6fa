/*
 * Builds the main window's content: an icon rail on the left, a header, the page of the selected
 * section, and the AI panel, network overlay and feedback button floating over them. Every change
 * of section goes through select(), which swaps in a new DashboardPage when the section differs
 * and then calls rebuild(). rebuild() derives the rail, header and floating parts from the
 * controller and the shell's own state, so notifications, resizes and user actions all end there.
 * Requests raised in the controller, such as opening Home or asking about a close, are picked up
 * in onNotify() and carried out from the event loop.
 */
#include "app/ui/shell/desktop_shell.h"

#include "app/ui/shell/ping_monitor_source.h"

#include "app/features/ai_doctor/ai_doctor_view_model.h"
#include "app/features/monitoring/monitoring_controller.h"

#include "app/core/background_work.h"
#include "app/features/ai_doctor/ui/ai_doctor_page.h"
#include "app/features/feedback/ui/feedback_host.h"
#include "app/features/system_settings/ui/changes_list.h"
#include "app/l10n/app_strings.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/lanternwick_tokens.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/shell/dashboard_page.h"
#include "app/ui/shell/icon_rail.h"
#include "app/ui/shell/surface_header.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace lanternwick {
namespace {

using C = LanternwickColors;

// The AI panel lies outside the layouts, so placeOverlays() uses this as its top edge; it has to
// agree with the height the header takes.
constexpr int kHeaderHeight = 58;
// The literal 380 in feedbackRightInset() and placeOverlays() is this width plus a 20 pixel gap,
// so the three must change together.
constexpr int kAiPanelWidth = 360;

bool showsPingStrip(DesktopSection section) {
  return section == DesktopSection::home || section == DesktopSection::investigate ||
         section == DesktopSection::watch || section == DesktopSection::gaming;
}

// The AI Doctor side panel's place: its title with the full-page and close actions over the
// AI Doctor page in its embedded form.
class AiPanelSlot : public QWidget {
 public:
  AiPanelSlot(AppController& controller, const QString& evidence, std::function<void()> close,
              std::function<void()> fullPage, NavigateCallback navigate, QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("ai-doctor-panel"));
    const auto strings = appStrings(parent);
    auto stack = column(this);
    // The one pixel on the left stays free for the vertical line that paintEvent() draws; without
    // it the children would cover the line.
    stack.boxLayout()->setContentsMargins(1, 0, 0, 0);
    auto header = row();
    header.boxLayout()->setContentsMargins(16, 10, 6, 10);
    // The AI Doctor's sparkle in the accent colour marks whose panel this is.
    auto* sparkle = new QLabel;
    sparkle->setObjectName(QStringLiteral("ai-doctor-panel-sparkle"));
    sparkle->setPixmap(glyphPixmap(KitGlyph::sparkle, 16, lwColor(C::accent), devicePixelRatioF()));
    sparkle->setFixedSize(16, 16);
    header.add(sparkle, 0, Qt::AlignVCenter).space(8);
    header.add(styledText(qs(strings->vizAiDoctorTitle()), LanternwickType::panelTitleSmall(), 1),
               1, Qt::AlignVCenter);
    auto* full = new SecondaryAction(qs(strings->deskAiPanelFullPage()), QIcon(),
                                     std::move(fullPage), 32, true, true);
    full->setObjectName(QStringLiteral("ai-doctor-panel-full-page"));
    header.add(full, 0, Qt::AlignVCenter).space(4);
    auto* closeButton = new GlyphButton(ShellGlyph::close, 18, lwColor(C::textFaint),
                                        lwColor(C::border), qs(strings->deskAiPanelClose()));
    closeButton->setObjectName(QStringLiteral("ai-doctor-panel-close"));
    QObject::connect(closeButton, &QAbstractButton::clicked, this, std::move(close));
    header.add(closeButton, 0, Qt::AlignVCenter);
    stack.add(header.widget());
    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    // A plain child widget does not paint its palette's window colour by itself, so without this
    // the dividing line would not show.
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, lwColor(C::rule));
    rule->setPalette(palette);
    stack.add(rule);
    // The page is embedded and gets its evidence once, here. Its select callback is empty;
    // navigate leads to the shell's go(), which changes the page under the panel.
    page_ = new DashboardPage(controller, DesktopSection::aiDoctor, {}, std::move(navigate),
                              std::nullopt, true, evidence, this);
    stack.add(page_, 1);
  }

  // The section under the panel changed: failures shown in the panel belonged to the last one.
  void sectionChanged() {
    // The view may be null or of another type; the cast then gives null and nothing happens.
    if (auto* doctor = dynamic_cast<AiDoctorPage*>(page_->view())) doctor->dismissErrors();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), lwColor(C::surface));
    painter.fillRect(QRect(0, 0, 1, height()), lwColor(C::rule));
  }

 private:
  DashboardPage* page_ = nullptr;
};

}  // namespace

DesktopShell::DesktopShell(AppController& controller, LivePingSource* pingSource, QWidget* parent)
    : QWidget(parent), controller_(controller), pingSource_(pingSource) {
  // A source passed in is borrowed and must outlive the shell. Without one the shell makes its own
  // over the controller's ping monitor and keeps it in ownPingSource_.
  if (pingSource_ == nullptr) {
    ownPingSource_ = std::make_unique<PingMonitorSource>(controller_.monitoring().pings());
    pingSource_ = ownPingSource_.get();
  }
  setObjectName(QStringLiteral("desktop-shell"));
  setFocusPolicy(Qt::StrongFocus);
  const auto strings = appStrings(this);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  // Each part is made inside the widget it is shown in, so it is polished once, where it is shown
  // (a part moved there later is restyled as a whole wherever a style sheet applies).
  rail_ = new IconRail(
      railDestinations(*strings, watchNeedsAttention()), selected_,
      [this](DesktopSection section) { select(section); }, this);
  outer->addWidget(rail_);

  auto* right = new QWidget(this);
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  SurfaceHeaderActions actions;
  actions.toggleAiPanel = [this] { toggleAiPanel(); };
  actions.openChanges = [this] { go(DesktopTarget::fixChanges()); };
  actions.refresh = [this] { startDetached(controller_.initialize()); };
  // Asks the main program to exit; a pending close question is left as it is.
  actions.exit = [this] { startDetached(controller_.exitDesktopApp()); };
  actions.setPingTarget = [this](std::string target) {
    startDetached(controller_.setLivePingTarget(std::move(target)));
  };
  actions.markLag = [this] { startDetached(controller_.markSymptom()); };
  header_ = new SurfaceHeader(std::move(actions), pingSource_, controller_.livePingTarget(), right);
  column->addWidget(header_);
  pageHolder_ = new QWidget(right);
  auto* pageLayout = new QVBoxLayout(pageHolder_);
  // The feedback button's strip: no section draws under the button.
  pageLayout->setContentsMargins(0, 0, 0, FeedbackHost::kStripHeight);
  column->addWidget(pageHolder_, 1);
  outer->addWidget(right, 1);

  // Both callbacks read selected_ when they are called, so feedback carries the section open at
  // that moment, not the one open at construction.
  feedback_ = new FeedbackHost(
      this, [this] { return qs(desktopSectionName(selected_)); },
      [this](const std::string& event) {
        startDetached(
            controller_.recordFeedbackEvent(event, std::string(desktopSectionName(selected_))));
      },
      [identity = controller_.identityStore()] { return makeProgramFeedbackService(identity); });

  // The order matters from here: rebuild() uses the rail, the header, the feedback host and
  // escape_, which placeShortcuts() creates. The listener comes last, so that a notification finds
  // a complete shell.
  placeShortcuts();
  // The first page is not opened through select(), so its visit is recorded here.
  noteVisit(DesktopSection::home);
  showPage();
  rebuild();
  listenerId_ = controller_.addListener([this](Changes changes) {
    // The running test's progress shows only in Home's live rows.
    if (!changes.onlyWithin(Change::testProgress)) onNotify();
  });
}

DesktopShell::~DesktopShell() {
  retire();
  // The header's strip holds the ping source: it goes before the source the shell owns.
  delete header_;
  header_ = nullptr;
}

// The destructor calls this too, so it can run twice; the zeroed id keeps removeListener() from
// running again and makes onNotify() ignore a late notification.
void DesktopShell::retire() {
  if (listenerId_ != 0) controller_.removeListener(listenerId_);
  listenerId_ = 0;
  if (page_) page_->retire();
}

DashboardPage* DesktopShell::page() const {
  return page_;
}

bool DesktopShell::compactHeader() const {
  // Measured from the shell's width less the rail, which is the room the header has; a width
  // exactly at the limit still counts as wide.
  return width() - rail_->width() < kCompactHeaderBelow;
}

int DesktopShell::feedbackRightInset() const {
  // The button moves left of the AI panel and of the overlay rather than over them.
  const int panel = aiPanelOpen_ && aiPanel_ ? kAiPanelWidth : 0;
  // An overlay 300 wide gives 20 + 300 - 8 - 16 + 12 = 308 with no AI panel, and 668 beside one.
  // The larger of this and the panel's 360 wins, so the button clears both.
  const int overlay = overlay_ ? (aiPanel_ ? 380 : 20) + overlay_->width() - 8 - 16 + 12 : 0;
  return std::max(panel, overlay);
}

void DesktopShell::placeShortcuts() {
  int position = 0;
  for (const DesktopSection section : kRailSections) {
    ++position;
    for (const auto modifier : {Qt::CTRL, Qt::META}) {
      // Position counts from 1, so the first rail section gets the key 1 with either modifier. The
      // digit key codes are consecutive only up to 9; a tenth section would land on the colon key.
      auto* shortcut = new QShortcut(QKeySequence(modifier | (Qt::Key_0 + position)), this);
      shortcut->setContext(Qt::WindowShortcut);
      QObject::connect(shortcut, &QShortcut::activated, this, [this, section] { select(section); });
    }
  }
  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape_->setContext(Qt::WindowShortcut);
  // An enabled window shortcut would take Escape away from the focused widget, so rebuild()
  // enables it only while aiPanelOpen_ is set.
  escape_->setEnabled(false);
  QObject::connect(escape_, &QShortcut::activated, this, [this] { closeAiPanel(); });
}

void DesktopShell::noteVisit(DesktopSection section) {
  // insert() reports whether the section is new to the set, so each section is recorded at most
  // once in the life of this shell, however often it is opened.
  if (!visitedSections_.insert(section).second) return;
  startDetached(controller_.recordSectionVisit(std::string(desktopSectionName(section))));
}

void DesktopShell::select(DesktopSection section) {
  noteVisit(section);
  const bool changed = section != selected_;
  selected_ = section;
  // Cleared before showPage(), which would otherwise hand an old target to the new page when its
  // section matches. A caller with a target sets it afterwards, as go() does.
  currentTarget_.reset();
  // The full page replaces the side panel; since the flag is cleared here, leaving the AI Doctor
  // section does not bring the panel back.
  if (section == DesktopSection::aiDoctor) aiPanelOpen_ = false;
  if (changed) {
    if (auto* panel = dynamic_cast<AiPanelSlot*>(aiPanel_.data())) panel->sectionChanged();
    showPage();
  } else if (page_) {
    // Choosing the open section again keeps its page, along with whatever state it holds, and only
    // drops the target.
    page_->setTarget(std::nullopt);
  }
  rebuild();
}

void DesktopShell::go(const DesktopTarget& target) {
  // select() has to come first because it resets currentTarget_. The page therefore receives the
  // target through setTarget(), and repeating a target in the same section still passes through an
  // empty one in between.
  select(target.section);
  currentTarget_ = target;
  if (page_) page_->setTarget(currentTarget_);
}

void DesktopShell::showPage() {
  std::optional<DesktopTarget> target;
  if (currentTarget_ && currentTarget_->section == selected_) target = currentTarget_;
  auto* page = new DashboardPage(
      controller_, selected_, [this](DesktopSection section) { select(section); },
      [this](const DesktopTarget& t) { go(t); }, target, false, std::nullopt, pageHolder_);
  if (page_) {
    // The layout hands back the old page's item; it is ours to delete.
    delete pageHolder_->layout()->replaceWidget(page_, page);
    page_->retire();
    // This can be running inside a callback of the old page, such as a button that navigates, so
    // the page must outlive the call and is handed over for later removal.
    retireWidget(page_, this);
  } else {
    pageHolder_->layout()->addWidget(page);
  }
  page_ = page;
  page_->show();
  if (!controller_.reduceMotion()) {
    // A plain cross-fade of the new page over 120 ms.
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(0.0);
    page->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", page);
    fade->setDuration(120);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    QPointer<QWidget> guard(page);
    // Once opaque, the effect is removed, because Qt would go on drawing the page through an
    // offscreen image. Effect and animation are children of the page, so they go with it if it is
    // replaced in mid-fade.
    QObject::connect(fade, &QPropertyAnimation::finished, page, [guard] {
      if (guard) guard->setGraphicsEffect(nullptr);
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
}

void DesktopShell::toggleAiPanel() {
  if (aiPanelOpen_) {
    closeAiPanel();
  } else {
    openAiPanel();
  }
}

void DesktopShell::openAiPanel() {
  // Gathered before rebuild(), which passes it to the new panel. An open panel keeps this text
  // when the section changes; closing and reopening it collects the evidence afresh.
  aiPanelEvidence_ = aiEvidenceFor(selected_);
  aiPanelOpen_ = true;
  Json properties = Json::object();
  properties["from"] = std::string(desktopSectionName(selected_));
  controller_.trackAiEvent("ai.panel_opened", std::move(properties));
  rebuild();
}

void DesktopShell::closeAiPanel() {
  if (!aiPanelOpen_) return;
  aiPanelOpen_ = false;
  rebuild();
  // Comes after rebuild() has hidden the panel, so keyboard focus returns to the button that opens
  // it instead of being left on a widget that is going away.
  header_->aiButton()->setFocus(Qt::OtherFocusReason);
}

bool DesktopShell::watchNeedsAttention() const {
  return controller_.monitoring().activeIncident() != nullptr;
}

// Builds the context text as paragraphs parted by a blank line. Opened from Fix with two live
// changes and incident evidence present, it has three: the section, both change names in one
// sentence, and the incident.
QString DesktopShell::aiEvidenceFor(DesktopSection section) const {
  const auto strings = appStrings(this);
  QStringList paragraphs;
  paragraphs << qs(strings->deskAiPanelOpenedFrom(sectionTitle(*strings, section).toStdString()));
  if (section == DesktopSection::fix) {
    // The changes still in place (not undone), in the ledger's order.
    QStringList changes;
    for (const ChangeEntry& entry : controller_.changesController().ledger().entries()) {
      if (!entry.live()) continue;
      changes << changeEntryName(*strings, controller_.fixView(), entry);
    }
    if (!changes.isEmpty()) {
      paragraphs << qs(
          strings->deskAiPanelActiveChanges(changes.join(QStringLiteral(", ")).toStdString()));
    }
  }
  if (const auto incidents = controller_.aiDoctorView().aiIncidentEvidence())
    paragraphs << qs(*incidents);
  return paragraphs.join(QStringLiteral("\n\n"));
}

// Can be called at any time after construction and as often as needed: it compares the wanted
// state with the existing parts, and creates or removes a floating part only when the two differ.
void DesktopShell::rebuild() {
  const auto strings = appStrings(this);
  rail_->setSelected(selected_);
  rail_->setDestinations(railDestinations(*strings, watchNeedsAttention()));

  SurfaceHeaderState state;
  state.title = sectionTitle(*strings, selected_);
  state.description = sectionDescription(*strings, selected_);
  state.compact = compactHeader();
  state.showAiButton = selected_ != DesktopSection::aiDoctor;
  state.aiPanelOpen = aiPanelOpen_;
  state.chipState = controller_.changesChipState();
  const auto& ledger = controller_.changesController().ledger();
  // The number follows the chip's state: entries needing attention when it signals attention,
  // otherwise the active ones.
  state.chipCount = state.chipState == ChangesChipState::attention ? ledger.attentionCount()
                                                                   : ledger.activeCount();
  state.showPingStrip = showsPingStrip(selected_);
  state.testing = controller_.isTesting();
  state.refreshEnabled = !controller_.initializing();
  header_->setState(state);
  escape_->setEnabled(aiPanelOpen_);

  const bool panelShown = aiPanelOpen_ && selected_ != DesktopSection::aiDoctor;
  if (panelShown && !aiPanel_) {
    aiPanel_ = new AiPanelSlot(
        controller_, aiPanelEvidence_, [this] { closeAiPanel(); },
        [this] { select(DesktopSection::aiDoctor); }, [this](const DesktopTarget& t) { go(t); },
        this);
    aiPanel_->show();
  } else if (!panelShown && aiPanel_) {
    aiPanel_->hide();
    // The panel's own close button can lead here, so deleting the panel at once would destroy the
    // sender during its click signal. Clearing the pointer lets a later rebuild() create a new
    // panel even before the old one is gone.
    aiPanel_->deleteLater();
    aiPanel_ = nullptr;
  }
  if (controller_.overlayVisible() && !overlay_) {
    overlay_ = new NetworkOverlayPanel(
        pingSource_, [this] { controller_.toggleOverlay(); }, this);
    overlay_->show();
  } else if (!controller_.overlayVisible() && overlay_) {
    // Removing the overlay releases its hold on the ping monitor.
    delete overlay_;
  }
  // Comes last because parts created above have no position yet, and the feedback button's inset
  // depends on which of them exist.
  placeOverlays();
}

// Positions the shell's children that no layout manages. The overlay is raised after the AI panel,
// so it is the upper one where they meet.
void DesktopShell::placeOverlays() {
  if (aiPanel_) {
    aiPanel_->setGeometry(width() - kAiPanelWidth, kHeaderHeight, kAiPanelWidth,
                          height() - kHeaderHeight);
    aiPanel_->raise();
  }
  if (overlay_) {
    // The panel keeps 8 pixels of shadow room around the visible box.
    const int right = aiPanel_ ? 380 : 20;
    // In a 1200 by 800 shell with no AI panel, a 300 by 200 overlay goes to (888, 588). Less the 8
    // pixel shadow, its visible box ends at 1180 and 780, which is 20 pixels from both edges. With
    // the panel open it ends 20 pixels left of the panel.
    overlay_->move(width() - right - overlay_->width() + 8, height() - 20 - overlay_->height() + 8);
    overlay_->raise();
  }
  feedback_->setRightInset(feedbackRightInset());
  feedback_->place();
}

void DesktopShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The header's compact form depends on the width and the floating parts are placed by hand, so a
  // resize needs the whole pass.
  rebuild();
}

void DesktopShell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), lwColor(C::background));
}

void DesktopShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events repeat, for instance after the window was hidden; the flag limits the focus change
  // and the crash offer to the first one.
  if (crashOfferScheduled_) return;
  crashOfferScheduled_ = true;
  setFocus(Qt::OtherFocusReason);
  QPointer<DesktopShell> self(this);
  // Waits for the event loop so that the dialog opens over a window that has finished showing. The
  // start-up failure is checked here as well, because one that arrived while the window was hidden
  // was held back.
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->maybeOfferCrashReport();
    self->maybeTellStartupFailure();
  });
}

void DesktopShell::onNotify() {
  if (listenerId_ == 0) return;
  // The parts are brought up to date first; the calls below then look for pending requests. Those
  // that open a page or dialog put that off to the event loop, so it does not happen inside the
  // controller's notification.
  rebuild();
  maybeOpenHome();
  maybeOpenBoost();
  maybeUndoAll();
  maybeAskAboutClose();
  maybeTellStartupFailure();
}

void DesktopShell::maybeOpenHome() {
  if (!controller_.openHomeRequested()) return;
  // Cleared before the call is queued, so another notification arriving in between does not queue
  // it twice. The same order is used for Boost and Undo all.
  controller_.clearOpenHomeRequested();
  QPointer<DesktopShell> self(this);
  // go() may retire the current page, which also follows the controller, so it waits until this
  // notification has returned.
  QTimer::singleShot(0, this, [self] {
    if (self) self->go(DesktopTarget::home());
  });
}

void DesktopShell::maybeOpenBoost() {
  if (!controller_.openBoostRequested()) return;
  controller_.clearOpenBoostRequested();
  QPointer<DesktopShell> self(this);
  // Queued after Home's call, so if both were requested in one notification, Boost is the page
  // that stays on screen.
  QTimer::singleShot(0, this, [self] {
    if (self) self->go(DesktopTarget::fixBoost());
  });
}

// The tray's "Undo all changes": the same confirmation and run as the changes list's button.
void DesktopShell::maybeUndoAll() {
  auto& changes = controller_.changesController();
  if (!changes.undoAllRequested()) return;
  changes.clearUndoAllRequest();
  QPointer<DesktopShell> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    // The changes list is opened first, so the confirmation appears over the entries it is about.
    self->go(DesktopTarget::fixChanges());
    startDetached(
        confirmUndoAll(self, self->controller_.fixView(), fixPermission(self->controller_)));
  });
}

void DesktopShell::maybeAskAboutClose() {
  if (!controller_.closeRequested() || closeQuestionOpen_) return;
  // The controller's request stays pending until it is answered, unlike the one-shot requests
  // above. This flag is what stops each further notification from opening another question.
  closeQuestionOpen_ = true;
  QPointer<DesktopShell> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    const auto strings = appStrings(self);
    auto* remember = new KitCheckBox(qs(strings->deskCloseAskRemember()));
    remember->setObjectName(QStringLiteral("close-ask-remember"));
    // The dialog takes the box in, so the answer handler watches it through a guarded pointer and
    // reads a box that is already gone as unchecked.
    QPointer<KitCheckBox> box(remember);
    ShellDialog* dialog =
        askQuestion(self, qs(strings->deskCloseAskTitle()), qs(strings->deskCloseAskBody()),
                    qs(strings->deskCloseAskQuit()), qs(strings->deskCloseAskKeep()),
                    QStringLiteral("close-question"), remember);
    QPointer<ShellDialog> question(dialog);
    // The bool is read as keep here and as send in the crash offer; in both calls that choice's
    // label is the second of the two, so swapping labels would reverse the meaning.
    QObject::connect(dialog, &ShellDialog::finished, self, [self, box, question](bool keep) {
      if (!self) return;
      // Reset before either branch returns; if it stayed set, no later close request would be
      // asked about.
      self->closeQuestionOpen_ = false;
      // A dismissed question keeps the window; the next close request asks again.
      if (!question || question->wasDismissed()) {
        self->controller_.dismissCloseRequest();
        return;
      }
      const bool rememberChoice = box && box->isChecked();
      startDetached(self->controller_.resolveCloseRequest(keep, rememberChoice));
    });
  });
}

// A start-up that failed part-way leaves the sections with what loaded before the failure: the
// user is told once, whichever section is open.
void DesktopShell::maybeTellStartupFailure() {
  const auto failure = controller_.initializationFailure();
  // A hidden window shows no snack bar, so the failure is left unacknowledged and is told by a
  // later notification or by the first show.
  if (!failure || !isVisible()) return;
  controller_.acknowledgeInitializationFailure();
  const auto strings = appStrings(this);
  showSnackBar(this, qs(strings->deskStartupFailed(*failure)), SnackBarTone::failure,
               std::chrono::seconds(12));
}

void DesktopShell::maybeOfferCrashReport() {
  const auto crash = controller_.previousCrash();
  if (!crash) return;
  // A build with nowhere to send a bundle offers no "Send" that can only fail.
  if (!controller_.canSendSupportBundle()) {
    controller_.acknowledgePreviousCrash();
    return;
  }
  const auto strings = appStrings(this);
  ShellDialog* dialog = askQuestion(
      this, qs(strings->deskCrashReportPromptTitle()), qs(strings->deskCrashReportPromptBody()),
      qs(strings->deskCrashReportNotNow()), qs(strings->deskSend()), QStringLiteral("crash-offer"));
  QPointer<DesktopShell> self(this);
  // A copy of its own, because the handler runs much later and acknowledges the crash before it
  // reads these details.
  const UncleanShutdown shutdown = *crash;
  QObject::connect(dialog, &ShellDialog::finished, this, [self, shutdown](bool send) {
    if (!self) return;
    // Either answer settles the offer, so declining acknowledges the crash as well.
    self->controller_.acknowledgePreviousCrash();
    if (!send) return;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(shutdown.survivedFor()).count();
    // Set before the export starts, so the sentence is in place when the bundle is written. The
    // cast to seconds drops the fraction: 90.9 seconds is reported as 90.
    self->controller_.setLastError(
        "App did not shut down cleanly last time (last activity: " + shutdown.lastActivity +
        ", survived " + std::to_string(seconds) + "s).");
    // The lambda captures nothing on purpose. It is a local that is gone once the handler returns,
    // while the coroutine may still be suspended; a parameter is copied into the coroutine's frame
    // and lives as long as it does.
    auto report = [](QPointer<DesktopShell> shell) -> QCoro::Task<void> {
      const auto path = co_await shell->controller_.exportSupportBundle();
      if (!shell) co_return;
      if (!path) {
        // Nothing was written, so nothing can be sent: say why here, where it was asked for.
        const auto strings = appStrings(shell);
        showSnackBar(shell,
                     supportBundleOutcomeText(*strings, path, shell->controller_.lastFailure()),
                     SnackBarTone::failure, std::chrono::seconds(8));
        co_return;
      }
      const auto reference = co_await shell->controller_.uploadSupportBundle();
      // The shell can be destroyed during either wait, so the pointer is checked again after each
      // co_await before anything is read through it.
      if (!shell) co_return;
      const auto strings = appStrings(shell);
      QString text;
      if (reference) {
        text = qs(strings->deskSentReferenceCode(*reference));
      } else if (const auto& failure = shell->controller_.lastFailure()) {
        // The uploader's failure in the window's language; its English sentence stays for the
        // next bundle.
        text = qs(userFailureText(*strings, *failure));
      } else {
        text = qs(strings->deskCouldNotSendBundle());
      }
      showSnackBar(shell, text, std::chrono::seconds(8));
    };
    startDetached(report(self));
  });
}

}  // namespace lanternwick
