/*
 * Shows the upload limiter and passes the user's choices to its view model. Data runs in a circle:
 * build() draws the whole widget tree from one state snapshot, the controls call the model, and
 * the model's change notice rebuilds the tree. What must outlive a rebuild, such as the open
 * settings, half-typed names, list errors and the running download, therefore sits in members and
 * not in widgets. The helper download and the traffic dialog finish asynchronously, so both check
 * through a QPointer that their widget still exists before touching it.
 */
#include "app/features/traffic_control/ui/upload_limit_section.h"

#include "app/core/background_work.h"
#include "app/features/traffic_control/traffic_failure.h"
#include "app/l10n/helper_texts.h"
#include "app/l10n/number_text.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/shell_glyphs.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QGridLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace lanternwick {

namespace {

// Button kinds as plain ints, because trafficButton takes an int and casts it back to
// KitButton::Kind.
constexpr int kFilled = static_cast<int>(KitButton::Kind::filled);
constexpr int kOutlined = static_cast<int>(KitButton::Kind::outlined);
constexpr int kText = static_cast<int>(KitButton::Kind::text);

QString limiterClassLabel(const AppLocalizations& s, TrafficClass c) {
  switch (c) {
    case TrafficClass::realTime:
      return qs(s.shaperClassRealTime());
    case TrafficClass::stream:
      return qs(s.shaperClassStream());
    case TrafficClass::backgroundUpload:
      return qs(s.shaperClassBackgroundUpload());
    case TrafficClass::backgroundDownload:
      return qs(s.shaperClassBackgroundDownload());
    case TrafficClass::webQuic:
      return qs(s.shaperClassWeb());
    case TrafficClass::other:
      return qs(s.shaperClassOther());
  }
  return {};
}

// Average rate over the measured span: 1,500,000 bytes in 10 seconds are 1,200,000 bit/s, shown as
// 1.2 in the catalogue's format. A span of zero or less gives 0 instead of a division by zero, and
// the factor 8.0 moves the sum to double before it can overflow an integer.
QString limiterRate(const AppLocalizations& s, std::int64_t bytes, std::int64_t seconds) {
  return trafficMbps(seconds > 0 ? bytes * 8.0 / static_cast<double>(seconds) : 0, s);
}

// The floor's slider, with the value it stands on ("45%") drawn above its thumb.
class FloorSlider final : public QSlider {
 public:
  FloorSlider() : QSlider(Qt::Horizontal) {
    // Leaves height for the 18-pixel label box along the top edge.
    setMinimumHeight(46);
    // The section turns tracking off, so the value stands still during a drag; this repaint lets
    // the label follow the thumb.
    QObject::connect(this, &QSlider::sliderMoved, this, [this](int) { update(); });
  }
  // Reads the thumb's position and not value(), which lags behind until release when tracking is
  // off. Step 5 gives 20 + 25 = 45 percent. The same mapping is used where the section stores the
  // floor, so the two must change together.
  QString thumbLabel() const { return localePercent(20 + sliderPosition() * 5, 0); }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QSlider::paintEvent(event);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Asks the style for the thumb's rectangle, so the label stays above it in whatever style
    // draws the slider.
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QString label = thumbLabel();
    const int width = painter.fontMetrics().horizontalAdvance(label) + 10;
    QRect box(0, 0, width, 18);
    box.moveCenter(QPoint(handle.center().x(), 9));
    // Near the ends the label stops at the widget's edge instead of being cut off. The inner max
    // keeps the upper bound from going below 0 when the widget is narrower than the label, which
    // std::clamp does not allow.
    box.moveLeft(std::clamp(box.left(), 0, std::max(0, this->width() - width)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lwColor(LanternwickColors::accent));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(lwColor(LanternwickColors::onAccent));
    painter.drawText(box, Qt::AlignCenter, label);
  }
};

}  // namespace

// The model is held by reference and must outlive the section, since the destructor still calls
// it. The listener is added before the first rebuild(), and that call is what fills the panel: the
// base class does not build in its own constructor, where build() would still be pure virtual.
UploadLimitSection::UploadLimitSection(UploadLimiterViewModel& model, HelperDownload download,
                                       QWidget* parent)
    : RebuildingPanel(parent), model_(model), download_(std::move(download)) {
  setObjectName(QStringLiteral("upload-limit-section"));
  listener_ = model_.uploadLimiterChanges().addListener([this] { rebuild(); });
  rebuild();
}

UploadLimitSection::~UploadLimitSection() {
  // The listener captures this, so it has to go before the section does.
  model_.uploadLimiterChanges().removeListener(listener_);
}

void UploadLimitSection::setSettingsExpanded(bool expanded) {
  expanded_ = expanded;
  rebuild();
}

// Reads the state and the clock once, so the parts of one build agree with each other. Handlers
// that must not run now are left as empty functions, and the buttons are created with them all the
// same. The caller, rebuild(), puts the returned widget into the panel.
QWidget* UploadLimitSection::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto state = model_.uploadLimiterState();
  const auto now = std::chrono::system_clock::now();
  const auto muted = LanternwickType::consequence();
  const auto error = LanternwickType::bodyPanel().withColor(LanternwickColors::bad);
  auto body = column(new QWidget);

  std::function<void(bool)> onSwitch;
  // While the helper is starting, the switch gets no handler, so a second request cannot be sent
  // from here.
  if (!state.startingHelper) {
    onSwitch = [this](bool on) { startDetached(model_.setUploadShaperEnabled(on)); };
  }
  auto* toggle =
      new ToggleWithConsequence(qs(s.shaperTitle()), qs(s.shaperHelp()), state.running, onSwitch);
  toggle->setObjectName(QStringLiteral("shaper-switch"));
  body.add(toggle);

  if (state.running) {
    QString status;
    // The order decides which text wins: a pause hides the limiter's figures even if a limit is
    // set, and without a limit only the latest round trip is shown. The dereferences of
    // pausedUntil() and limitBps rely on these tests coming first.
    if (state.settings.isPaused(now)) {
      status = qs(s.shaperPausedUntil(formatClock(*state.settings.pausedUntil()).toStdString()));
    } else if (!state.limitBps) {
      status = qs(s.shaperStatusWatching(trafficWholeMs(state.lastRttMs).toStdString()));
    } else {
      status = qs(s.shaperStatusLimited(trafficMbps(*state.limitBps, s).toStdString(),
                                        trafficWholeMs(state.lastRttMs).toStdString(),
                                        trafficWholeMs(state.baselineMs).toStdString(),
                                        joinedNames(state.exempted).toStdString()));
    }
    body.space(6).add(
        trafficText(status, LanternwickType::bodyPanel(), QStringLiteral("shaper-status")));
    if (!state.capped.empty()) {
      body.space(4).add(trafficText(qs(s.shaperCappedApps(joinedNames(state.capped).toStdString())),
                                    muted, QStringLiteral("shaper-capped")));
    }
    // The limiter's whole-PC rule and per-program traffic priorities exclude each other.
    body.space(6).add(trafficText(qs(state.trafficPrioritiesActive ? s.shaperPrioritiesActive()
                                                                   : s.shaperExcludesPriorities()),
                                  muted.withColor(LanternwickColors::caution),
                                  QStringLiteral("shaper-excludes-priorities")));
  }
  // A helper that does not answer is told by the helper's own notice below.
  if (state.error && state.errorCode != "not_running") {
    body.space(6).add(trafficText(qs(helperFailureText(s, state.errorCode, *state.error)), error,
                                  QStringLiteral("shaper-error")));
  }
  // The notice waits until the helper's status is known, so a section built before the first
  // answer does not report a fault too early.
  if (state.windows && state.helperStatusKnown && !state.helperAnswered) {
    auto helper = column(new QWidget);
    // There is no default branch: a service state not listed here adds no text or button, though
    // the start failure below can still appear.
    switch (state.helperServiceState) {
      case HelperServiceState::unavailable: {
        helper.add(trafficText(qs(s.helperServiceUnreachable()), LanternwickType::bodyPanel()));
        std::function<void()> refresh;
        if (!state.startingHelper)
          refresh = [this] { startDetached(model_.refreshHelperStatus()); };
        helper.space(4).add(trafficButton(kText, qs(s.memoryRefresh()), refresh,
                                          QStringLiteral("shaper-helper-refresh")),
                            0, Qt::AlignLeft);
        break;
      }
      case HelperServiceState::stopped: {
        helper.add(trafficText(qs(s.helperServiceStopped()), LanternwickType::bodyPanel()));
        std::function<void()> start;
        // During a start the button stays in place with the "starting" label but without a
        // handler.
        if (!state.startingHelper) start = [this] { startDetached(model_.startHelper()); };
        helper.space(4).add(trafficButton(kOutlined,
                                          qs(state.startingHelper ? s.helperServiceStarting()
                                                                  : s.helperServiceStart()),
                                          start, QStringLiteral("shaper-helper-start")),
                            0, Qt::AlignLeft);
        break;
      }
      case HelperServiceState::missing: {
        helper.add(trafficText(qs(s.helperSettingMissing()), LanternwickType::bodyPanel()));
        // Unavailable without the window's download flow, and while it runs.
        std::function<void()> fetch;
        if (download_ && !downloading_) fetch = [this] { downloadHelper(); };
        auto* button = new KitButton(KitButton::Kind::text, qs(s.accountUpdateDownloadVerify()),
                                     shellGlyphIcon(ShellGlyph::systemUpdate), fetch, 36);
        button->setObjectName(QStringLiteral("shaper-helper-download"));
        helper.space(4).add(button, 0, Qt::AlignLeft);
        break;
      }
    }
    if (state.helperStartFailed) {
      helper.space(4).add(trafficText(qs(s.helperServiceStartFailed()), error));
    }
    body.space(10).add(helper.widget());
  }

  // The collapsible settings.
  body.space(14).add(
      trafficButton(
          kText,
          (expanded_ ? QStringLiteral("▾ ") : QStringLiteral("▸ ")) + qs(s.shaperSettingsTitle()),
          [this] { setSettingsExpanded(!expanded_); }, QStringLiteral("upload-limit-settings")),
      0, Qt::AlignLeft);
  if (expanded_) {
    // The strength and slider handlers capture this copy by value, because they run long after
    // build() has returned. Each puts its one change into a Changes object and sends the result of
    // copyWith to the model.
    const auto settings = state.settings;
    auto block = column(new QWidget);
    block.add(trafficText(qs(s.shaperStrengthLabel()), LanternwickType::cardTitle()));
    auto segments = row(new QWidget);
    const std::pair<UploadLimitStrength, std::string> strengths[] = {
        {UploadLimitStrength::gentle, s.shaperStrengthGentle()},
        {UploadLimitStrength::balanced, s.shaperStrengthBalanced()},
        {UploadLimitStrength::strict, s.shaperStrengthStrict()}};
    for (const auto& [strength, label] : strengths) {
      const UploadLimitStrength chosen = strength;
      auto* segment = trafficButton(
          settings.strength() == strength ? kFilled : kOutlined, qs(label),
          [this, settings, chosen] {
            UploadLimitSettings::Changes c;
            c.strength = chosen;
            model_.updateUploadLimitSettings(settings.copyWith(c));
          },
          QStringLiteral("shaper-strength-") + qs(uploadLimitStrengthName(strength)));
      segments.add(segment).space(6);
    }
    segments.stretch();
    block.space(6).add(segments.widget());
    block.space(4).add(trafficText(qs(s.shaperStrengthHelp()), muted));

    block.space(14).add(trafficText(qs(s.shaperFloorLabel(std::to_string(settings.floorPercent()))),
                                    LanternwickType::cardTitle(),
                                    QStringLiteral("shaper-floor-label")));
    // Twelve steps of five from 20 to 80; the value is applied when the thumb is let go, since
    // applying it rebuilds this section (and would take the slider from under the pointer).
    auto* slider = new FloorSlider;
    // The object name is set for lookup; the range, value and handler below all count in steps,
    // not in percent.
    slider->setObjectName(QStringLiteral("shaper-floor"));
    slider->setRange(0, 12);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTracking(false);
    // Adding 2 before the integer division picks the nearest step: 47 gives 29 / 5 = 5, which is
    // 45 percent, and 48 gives 30 / 5 = 6, which is 50 percent. The value is set before the
    // handler is connected, so building the slider does not write back to the model.
    slider->setValue((settings.floorPercent() - 20 + 2) / 5);
    slider->setMaximumWidth(420);
    // Turns the step back into percent, so step 12 stores 80. The clamp repeats the slider's
    // limits and keeps the stored floor within 20 to 80 if the range above is ever widened.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this, settings](int step) {
      UploadLimitSettings::Changes c;
      c.floorPercent = std::clamp(20 + step * 5, 20, 80);
      model_.updateUploadLimitSettings(settings.copyWith(c));
    });
    block.space(4).add(slider);

    block.space(14).add(appList(QStringLiteral("never-limit"), qs(s.shaperNeverLimitLabel()),
                                qs(s.shaperNeverLimitHelp()), settings.neverLimit(), true));
    block.space(14).add(
        appList(QStringLiteral("always-limit"), qs(s.shaperAlwaysLimitLabel()),
                qs(s.shaperAlwaysLimitHelp(std::to_string(settings.alwaysLimitPercent()))),
                settings.alwaysLimit(), false));

    auto actions = row(new QWidget);
    // Uses the same moment as the status line, so the resume button and the "paused until" text
    // appear together.
    if (settings.isPaused(now)) {
      actions.add(trafficButton(
          kFilled, qs(s.shaperResume()), [this] { model_.resumeUploadLimiter(); },
          QStringLiteral("shaper-resume")));
    } else {
      actions.add(trafficButton(
          kOutlined, qs(s.shaperPause1h()),
          [this] { model_.pauseUploadLimiter(std::chrono::hours(1)); },
          QStringLiteral("shaper-pause-1h")));
      actions.space(8).add(trafficButton(
          kOutlined, qs(s.shaperPause4h()),
          [this] { model_.pauseUploadLimiter(std::chrono::hours(4)); },
          QStringLiteral("shaper-pause-4h")));
    }
    actions.space(8).add(trafficButton(
        kText, qs(s.shaperSeeButton()), [this] { showSeenDialog(); },
        QStringLiteral("shaper-see")));
    actions.stretch();
    block.space(14).add(actions.widget());
    body.space(8).add(block.widget());
  }
  // Takes up the spare height, so the content stays at the top of a tall panel.
  body.stretch();
  return body.widget();
}

// Builds one of the two name lists with its chips, entry field and error line. The never flag
// picks both the settings list and the slot: 0 is the never-limit list, 1 the always-limit list,
// in typed_ as well as in listError_.
QWidget* UploadLimitSection::appList(const QString& id, const QString& label, const QString& help,
                                     const std::vector<std::string>& names, bool never) {
  const auto strings = appStrings(this);
  const int slot = never ? 0 : 1;
  auto list = column(new QWidget);
  list.widget()->setObjectName(QStringLiteral("upload-limit-settings-") + id);
  list.add(trafficText(label, LanternwickType::cardTitle()));
  list.space(2).add(trafficText(help, LanternwickType::consequence()));
  // Sorts a copy for display; the order in the settings stays as it was.
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  if (!sorted.empty()) {
    auto chips = row(new QWidget);
    for (const auto& name : sorted) {
      chips
          .add(trafficButton(
              kOutlined, qs(name) + QStringLiteral("  ×"),
              [this, never, name] {
                // Reads the settings at the moment of the click and not from the build, so
                // removing a chip keeps changes made since then.
                auto settings = model_.uploadLimiterState().settings;
                auto set = never ? settings.neverLimit() : settings.alwaysLimit();
                std::erase(set, name);
                UploadLimitSettings::Changes c;
                (never ? c.neverLimit : c.alwaysLimit) = set;
                model_.updateUploadLimitSettings(settings.copyWith(c));
              },
              QStringLiteral("chip-") + qs(name)))
          .space(6);
    }
    chips.stretch();
    list.space(6).add(chips.widget());
  }
  auto entry = row(new QWidget);
  auto* field = new QLineEdit;
  field->setObjectName(QStringLiteral("field-") + id);
  field->setFixedWidth(320);
  field->setPlaceholderText(qs(strings->shaperAddApp()));
  // Each rebuild makes a new field, so the draft is put back from typed_. The textEdited signal
  // below fires for the user's edits only and not for this setText.
  field->setText(typed_[slot]);
  // Stores the draft without a rebuild, which would replace the field under the user's cursor.
  QObject::connect(field, &QLineEdit::textEdited, field,
                   [this, slot](const QString& t) { typed_[slot] = t; });
  QObject::connect(field, &QLineEdit::returnPressed, field,
                   [this, never, field] { addName(never, field->text()); });
  entry.add(field).space(6).add(trafficButton(
      kOutlined, QStringLiteral("+"), [this, never, field] { addName(never, field->text()); },
      QStringLiteral("add-") + id));
  entry.stretch();
  list.space(6).add(entry.widget());
  // The error stays until a name is added to this list successfully; editing the text alone does
  // not clear it.
  if (listError_[slot]) {
    list.space(2).add(trafficText(*listError_[slot],
                                  LanternwickType::consequence().withColor(LanternwickColors::bad),
                                  QStringLiteral("error-") + id));
  }
  return list.widget();
}

// Adds a typed name to one list and takes it out of the other, in a single settings update. Blank
// input is ignored. A refused name leaves the settings alone and shows an error with the text kept
// as typed.
void UploadLimitSection::addName(bool never, const QString& typed) {
  const int slot = never ? 0 : 1;
  QString text = typed.trimmed();
  if (text.isEmpty()) return;
  // The suffix test ignores case: "game" becomes "game.exe", while "Game.EXE" goes to validation
  // unchanged.
  if (!text.toLower().endsWith(QStringLiteral(".exe"))) text += QStringLiteral(".exe");
  std::string name;
  try {
    // The name returned here, not the typed text, is what gets compared and stored.
    name = validateApplication(text.toStdString());
  } catch (const TrafficFailure&) {
    typed_[slot] = typed;
    listError_[slot] = qs(appStrings(this)->shaperInvalidApp());
    rebuild();
    return;
  }
  auto settings = model_.uploadLimiterState().settings;
  auto set = never ? settings.neverLimit() : settings.alwaysLimit();
  // This test runs before the duplicate check, so with 16 names even one already listed stops
  // here.
  if (set.size() >= 16) return;  // the list is full: nothing happens, the text stays
  // A duplicate is not added twice, but the steps below still run and clear the field.
  if (std::find(set.begin(), set.end(), name) == set.end()) set.push_back(name);
  auto other = never ? settings.alwaysLimit() : settings.neverLimit();
  std::erase(other, name);  // adding to one list moves the name out of the other
  UploadLimitSettings::Changes c;
  c.neverLimit = never ? set : other;
  c.alwaysLimit = never ? other : set;
  // Cleared before the model is told, because its notice may rebuild the section at once and
  // build() reads these members.
  typed_[slot].clear();
  listError_[slot].reset();
  model_.updateUploadLimitSettings(settings.copyWith(c));
  // Shows the emptied field even if the model announces no change, for instance after a duplicate.
  rebuild();
}

// Runs the window's download flow once at a time. The flag is set before the rebuild, so the new
// button comes without a handler, and it is cleared when the flow ends, whether it succeeded or
// failed.
void UploadLimitSection::downloadHelper() {
  if (!download_ || downloading_) return;
  downloading_ = true;
  rebuild();
  startDetached(
      [](QPointer<UploadLimitSection> self, HelperDownload download) -> QCoro::Task<void> {
        // The failure is held back so that the flag is reset first, then thrown on to whoever runs
        // the task.
        std::exception_ptr failure;
        try {
          co_await download(self.data());
        } catch (...) {
          failure = std::current_exception();
        }
        // The section may have been destroyed during the download, in which case there is nothing
        // to reset.
        if (self) {
          self->downloading_ = false;
          self->rebuild();
        }
        if (failure) std::rethrow_exception(failure);
      }(this, download_));
}

// Opens the dialog at once with a progress ring, then replaces the ring when the model answers.
// The content widget is the link between the two halves: the coroutine finds it through a QPointer
// and fills its layout.
void UploadLimitSection::showSeenDialog() {
  const auto strings = appStrings(this);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("shaper-see-content"));
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* waiting = new QWidget;
  waiting->setObjectName(QStringLiteral("shaper-see-waiting"));
  waiting->setFixedHeight(120);
  auto* waitingLayout = new QVBoxLayout(waiting);
  waitingLayout->addWidget(new CircularProgress(28, 3), 0, Qt::AlignCenter);
  layout->addWidget(waiting);
  QPointer<ShellDialog> dialog =
      new ShellDialog(this, qs(strings->shaperSeeTitle()), content,
                      {ShellDialog::Button{qs(strings->feedbackDialogClose()),
                                           false,
                                           true,
                                           QStringLiteral("shaper-see-close"),
                                           {},
                                           false,
                                           {}}},
                      true, 560);
  dialog->setObjectName(QStringLiteral("shaper-see-dialog"));
  QPointer<QWidget> target = content;
  // The shared pointer keeps the catalogue alive during the wait. The model is passed by reference
  // and has to exist until the task ends.
  startDetached([](UploadLimiterViewModel& model, QPointer<QWidget> target,
                   std::shared_ptr<const AppLocalizations> strings) -> QCoro::Task<void> {
    const auto seen = co_await model.inspectUploadTraffic();
    if (!target) co_return;  // closed meanwhile
    // The cast holds because content was given a QVBoxLayout above.
    auto* layout = static_cast<QVBoxLayout*>(target->layout());
    // The takeAt call hands over the layout item but does not delete its widget, so both are
    // disposed of separately.
    while (auto* item = layout->takeAt(0)) {
      if (item->widget()) item->widget()->deleteLater();
      delete item;
    }
    layout->addWidget(trafficText(qs(strings->shaperSeeHelp()), LanternwickType::consequence()));
    // No result and an empty result are different answers: the first means the traffic could not
    // be read, the second that no program was seen.
    if (!seen) {
      layout->addWidget(trafficText(qs(strings->shaperSeeUnavailable()),
                                    LanternwickType::bodyPanel(),
                                    QStringLiteral("shaper-see-unavailable")));
      co_return;
    }
    if (seen->empty()) {
      layout->addWidget(trafficText(qs(strings->shaperSeeEmpty()), LanternwickType::bodyPanel(),
                                    QStringLiteral("shaper-see-empty")));
      co_return;
    }
    // The rows scroll within the room the window leaves the dialog.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("shaper-see-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* table = new QWidget;
    table->setObjectName(QStringLiteral("shaper-see-table"));
    table->setAutoFillBackground(false);
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 8, 0, 0);
    grid->setVerticalSpacing(6);
    const int stretches[] = {3, 1, 3, 2, 2};
    // The columns share the width 3:1:3:2:2, so the name and class columns get the most room.
    for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, stretches[c]);
    int r = 0;
    for (const auto& program : *seen) {
      // Shows at most 30 programs, the first ones in the order the model returned them.
      if (r == 30) break;
      const auto& t = program.traffic;
      const QString cells[] = {
          t.name.empty() ? QStringLiteral("—") : qs(t.name),
          t.protocol == EndpointProtocol::udp ? QStringLiteral("UDP") : QStringLiteral("TCP"),
          limiterClassLabel(*strings, program.trafficClass),
          QStringLiteral("↑ ") + limiterRate(*strings, t.upBytes, t.seconds),
          QStringLiteral("↓ ") + limiterRate(*strings, t.downBytes, t.seconds)};
      for (int c = 0; c < 5; ++c) {
        auto* cell = trafficText(cells[c], LanternwickType::monoValue());
        // One line per cell keeps a long program name from stretching its row.
        static_cast<StyledText*>(cell)->setMaxLines(1);
        grid->addWidget(cell, r, c);
      }
      ++r;
    }
    scroll->setWidget(table);
    layout->addWidget(scroll, 1);
  }(model_, target, strings));
}

}  // namespace lanternwick
