/*
 * Draws the result of a device scan in two forms, a tool card and a full page, from shared helpers
 * for the headline, findings, checks and measured figures. Both widgets listen to the view model
 * and rebuild their whole content when it changes, so what they show follows from the model's
 * state at that moment. A click starts a detached coroutine on the model; the model's
 * notifications redraw the view, while the coroutine reports the outcome on the window. During a
 * scan, step rows derived from the connection test's phase show how far it has come.
 */
#include "app/features/device_care/ui/smart_care_surface.h"

#include "app/core/background_work.h"
#include "app/features/connection_test/connection_verdict.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/linear_progress.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"
#include "app/ui/kit/surfaces/tool_card.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace lanternwick {

namespace {

// Waits for the export, then shows how it ended, with the failure sentence taken from the model's
// last error. The window pointer comes by value because it must live in the coroutine's frame
// across the co_await; a reference to the caller's temporary would dangle by then. If the window
// has gone, the export still runs to its end and nothing is shown.
QCoro::Task<void> careEvidenceExport(DeviceCareViewModel* model, QPointer<QWidget> window) {
  auto exporting = model->exportEvidenceReport();
  const auto written = co_await std::move(exporting);
  // On the window: the view may have been rebuilt meanwhile.
  if (window)
    showSaveOutcome(window, written, userFailureText(*appStrings(window), model->lastError()));
}

// A scan from the card or the health-scan view; a failed one leaves the previous scan in place,
// so the sentence the application recorded is the only sign of it (on the window: the view is
// rebuilt while the scan runs).
QCoro::Task<void> careScanRun(DeviceCareViewModel* model, QPointer<QWidget> window) {
  // The button was built from an earlier state of the model, so the state is asked again at the
  // click. A second click, or a connection test begun meanwhile, ends here without a scan or a
  // message.
  if (model->isRunningSmartCare() || model->isTesting()) co_return;
  auto scanning = model->runSmartCare();
  co_await std::move(scanning);
  if (!window) co_return;
  if (const auto reason = model->lastError()) {
    showSnackBar(window, qs(userFailureText(*appStrings(window), *reason)), SnackBarTone::failure,
                 std::chrono::seconds(8));
  }
}

// Looks the window up at the click and not when the handler is made, so the message appears where
// the surface is by then. The context should be the surface itself, since a widget inside the page
// is replaced by a rebuild. If it has gone, a null window is passed and the scan runs without a
// message.
std::function<void()> careScanAction(DeviceCareViewModel& model, QWidget* context) {
  DeviceCareViewModel* vm = &model;
  QPointer<QWidget> place(context);
  return [vm, place] {
    startDetached(
        careScanRun(vm, place ? QPointer<QWidget>(place->window()) : QPointer<QWidget>()));
  };
}

// "Export this scan": the evidence report of the history, once a scan exists.
std::function<void()> careExportAction(DeviceCareViewModel& model, QWidget* context) {
  // Decided when the view is built, not at the click: the handler is empty until a scan exists and
  // the model allows the export, and a later rebuild supplies it.
  if (!model.lastSmartCareScan() || !model.canExportEvidenceReport()) return {};
  DeviceCareViewModel* vm = &model;
  QPointer<QWidget> place(context);
  return [vm, place] {
    startDetached(
        careEvidenceExport(vm, place ? QPointer<QWidget>(place->window()) : QPointer<QWidget>()));
  };
}

using CC = LanternwickColors;

// Unavailable and failed checks are both left out. careBody() derives the checks that did not run
// from this count, checksPanel() sets it against the total, and the card needs it above zero to
// show a result.
int careCompleted(const SmartCareScanResult& scan) {
  return static_cast<int>(std::count_if(scan.checks.begin(), scan.checks.end(), [](const auto& c) {
    return c.status == SmartCareCheckStatus::completed;
  }));
}

// A 15-pixel mark: hollow circle, ring, check circle, minus circle or error mark.
class CareMark : public QWidget {
 public:
  enum class Kind { pending, running, done, unavailable, failed };
  explicit CareMark(Kind kind, QWidget* parent = nullptr) : QWidget(parent), kind_(kind) {
    setFixedSize(15, 15);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Taking 1.5 off each side leaves a 12-pixel circle. The pen is 1.6 wide and reaches 0.8
    // beyond that line, so the stroke ends 0.7 inside the widget and is not cut off.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // Pending and unavailable both keep this colour; the line across the circle tells them apart.
    QColor color = lwColor(CC::textDisabled);
    if (kind_ == Kind::running) color = lwColor(CC::accent);
    if (kind_ == Kind::done) color = lwColor(CC::good);
    if (kind_ == Kind::failed) color = lwColor(CC::warning);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    if (kind_ == Kind::running) {
      // Qt counts arcs in sixteenths of a degree from three o'clock, and a negative span runs
      // clockwise. This one starts at twelve and covers 270 degrees to nine o'clock, leaving the
      // upper left quarter open. The return keeps the full circle below from closing it.
      p.drawArc(box, 90 * 16, -270 * 16);
      return;
    }
    p.drawEllipse(box);
    const QPointF c = box.center();
    if (kind_ == Kind::done) {
      p.drawPolyline(
          QPolygonF({c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -2.5)}));
    } else if (kind_ == Kind::unavailable) {
      p.drawLine(c + QPointF(-3.5, 0), c + QPointF(3.5, 0));
    } else if (kind_ == Kind::failed) {
      // An exclamation mark: the stroke ends 1 below the centre and the dot, as wide as the pen,
      // sits at 3.2, which leaves a gap between them.
      p.drawLine(c + QPointF(0, -3.5), c + QPointF(0, 1));
      p.drawPoint(c + QPointF(0, 3.2));
    }
  }

 private:
  Kind kind_;
};

// The label takes the spare width, so the values of stacked rows line up at the right edge.
// Without a colour the value keeps the one of its style.
QWidget* careValueRow(const QString& label, const QString& value,
                      std::optional<QColor> color = {}) {
  auto line = row();
  line.add(careText(label, LanternwickType::listRow(), {}, 1), 1);
  TextStyle style = LanternwickType::monoValue().withSize(10.5);
  if (color) style = style.withColor(*color);
  line.add(careText(value, style, {}, 1));
  return line.widget();
}

QWidget* checkRow(const SmartCareCheck& check) {
  auto line = row();
  // Whatever is neither completed nor unavailable gets the error mark, so a status added to the
  // enum would look like a failure until it has a case here.
  const auto kind = check.status == SmartCareCheckStatus::completed ? CareMark::Kind::done
                    : check.status == SmartCareCheckStatus::unavailable
                        ? CareMark::Kind::unavailable
                        : CareMark::Kind::failed;
  line.add(new CareMark(kind), 0, Qt::AlignTop);
  line.space(8);
  line.add(careText(qs(check.label), LanternwickType::listRow(), {}, 1));
  line.space(10);
  TextStyle style = LanternwickType::monoValue().withSize(10.5);
  if (check.status == SmartCareCheckStatus::unavailable) style = style.withColor(CC::textFaint);
  line.add(careText(qs(check.message), style, {}, 1), 1);
  return line.widget();
}

// Without a scan, or with one that has no checks, the panel keeps its title but shows a
// placeholder and no count. Otherwise 5 completed checks out of 7 hand 5 and 7 to the catalogue
// for the line beside the title.
QWidget* checksPanel(const AppLocalizations& s, const std::optional<SmartCareScanResult>& scan) {
  std::optional<QString> meta;
  QWidget* body = nullptr;
  if (!scan || scan->checks.empty()) {
    body = new DashedPlaceholder(120);
  } else {
    meta = upperFor(
        s, s.careChecksMeta(careCompleted(*scan), static_cast<std::int64_t>(scan->checks.size())));
    auto list = column();
    for (const auto& c : scan->checks) {
      list.add(checkRow(c));
      list.space(6);
    }
    body = list.widget();
  }
  auto* panel = new SurfacePanel(body, qs(s.careChecksTitle()), meta);
  panel->setObjectName(QStringLiteral("care-checks"));
  return panel;
}

// Critical is the one filled badge, with its text in the background colour; the others are an
// outline with text in the same colour. A severity that is neither critical nor advisory is shown
// as info.
QWidget* severityBadge(const AppLocalizations& s, SmartCareFindingSeverity severity) {
  QString label = severity == SmartCareFindingSeverity::critical   ? qs(s.careBadgeCritical())
                  : severity == SmartCareFindingSeverity::advisory ? qs(s.careBadgeAdvisory())
                                                                   : qs(s.careBadgeInfo());
  const QColor color = severity == SmartCareFindingSeverity::critical   ? lwColor(CC::warning)
                       : severity == SmartCareFindingSeverity::advisory ? lwColor(CC::accent)
                                                                        : lwColor(CC::textFaint);
  const bool filled = severity == SmartCareFindingSeverity::critical;
  auto* box = new FrameBox(filled ? color : QColor(Qt::transparent),
                           filled ? std::nullopt : std::optional<QColor>(color), 4);
  auto inner = row(box);
  inner.boxLayout()->setContentsMargins(6, 2, 6, 2);
  inner.add(careText(upperFor(s, label), LanternwickType::monoLabel().withWeight(600).withColor(
                                             filled ? lwColor(CC::background) : color)));
  // Keeps the badge no wider than its text, so the spare room of the line goes to the stretch
  // after it.
  box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return box;
}

// Gives null without a scan, so callers test the pointer before adding it. A scan without findings
// gives one sentence instead of columns.
QWidget* findingsRow(const AppLocalizations& s, const std::optional<SmartCareScanResult>& scan,
                     bool compact) {
  if (!scan) return nullptr;
  if (scan->findings.empty()) {
    return careText(qs(s.careNoFindings()), LanternwickType::body(),
                    QStringLiteral("care-no-findings"));
  }
  std::vector<QWidget*> columns;
  // Takes the first three in the scan's own order, without sorting by severity. The headline still
  // counts them all: five findings read as five above three columns.
  for (std::size_t i = 0; i < scan->findings.size() && i < 3; ++i) {
    const auto& f = scan->findings[i];
    auto col = column();
    col.widget()->setObjectName(QStringLiteral("care-finding-") + qs(f.id));
    auto badgeLine = row();
    badgeLine.add(severityBadge(s, f.severity));
    badgeLine.space(8);
    badgeLine.add(careText(upperFor(s, s.overviewMetaConfidence(f.confidence)),
                           LanternwickType::monoLabel()));
    badgeLine.stretch();
    col.add(badgeLine.widget());
    col.space(6);
    col.add(careText(qs(f.title), LanternwickType::figureCompact()));
    col.add(careText(qs(f.summary), LanternwickType::body()));
    if (!f.evidence.empty()) {
      col.space(6);
      col.add(careText(upperFor(s, s.careEvidenceLabel()), LanternwickType::monoLabel()));
      for (std::size_t e = 0; e < f.evidence.size(); ++e) {
        // The number is padded to two digits, "01" for the first item and "10" for the tenth. The
        // evidence is joined on after arg() has run, so a "%1" inside it stays plain text.
        col.add(
            careText(QStringLiteral("%1  ").arg(e + 1, 2, 10, QLatin1Char('0')) + qs(f.evidence[e]),
                     LanternwickType::monoValue().withColor(CC::textFaint)));
      }
    }
    col.space(6);
    const bool critical = f.severity == SmartCareFindingSeverity::critical;
    // The recommendation's frame takes the warning colour for a critical finding; advisory and
    // info share the plain border.
    auto* callout =
        new FrameBox(lwColor(CC::inset), lwColor(critical ? CC::warning : CC::border), 6);
    auto callCol = column(callout);
    callCol.boxLayout()->setContentsMargins(10, 8, 10, 8);
    callCol.add(careText(upperFor(s, s.overviewWhatToDoLabel()), LanternwickType::monoLabel()));
    callCol.add(careText(qs(f.recommendation), LanternwickType::body()));
    col.add(callout);
    // Takes up the height left over, so columns of unequal length all start at the top.
    col.stretch();
    columns.push_back(col.widget());
  }
  auto* detail = new DetailRow(std::move(columns), {}, compact);
  detail->setObjectName(QStringLiteral("care-findings"));
  return detail;
}

// One figure ready to draw. An empty value means not measured and is drawn as a dash without its
// unit. The unit is kept apart because the card joins it to the number with a space, while the
// page sets it smaller beside the figure.
struct CareMeasured {
  QString label;
  std::optional<QString> value;
  QString unit;
  std::optional<QColor> color;
};

// Gives the same six rows in the same order with or without a result, so the layout does not move
// when a measurement arrives. A null result leaves the six without a value.
std::vector<CareMeasured> careMeasuredRows(const AppLocalizations& s,
                                           const ConnectionTestResult* r) {
  // Turns a formatter's dash back into "no value", so that the drawing code can leave out the unit
  // and choose a fainter colour. The match is exact: it depends on the formatters using this same
  // character.
  auto valueOf = [](QString text) -> std::optional<QString> {
    if (text == QStringLiteral("—")) return std::nullopt;
    return text;
  };
  // An increase equal to the threshold already counts. It colours the loaded upload row alone, and
  // the null test comes first because r may be missing.
  const bool gap = r && r->latencyIncreaseMs() >= VerdictThresholds::gapMs;
  return {
      {qs(s.deskDownload()),
       valueOf(formatMbps(r ? std::optional<double>(r->downloadMbps) : std::nullopt)),
       qs(s.unitMbps()),
       {}},
      {qs(s.careUploadLabel()),
       valueOf(formatMbps(r ? std::optional<double>(r->uploadMbps) : std::nullopt)),
       qs(s.unitMbps()),
       {}},
      {qs(s.speedMetricIdle()),
       valueOf(formatMs(r ? std::optional<double>(r->idleLatencyMs) : std::nullopt)),
       qs(s.unitMilliseconds()),
       {}},
      {qs(s.speedMetricLoadedDown()),
       valueOf(formatMs(r ? std::optional<double>(r->loadedLatencyDownMs) : std::nullopt)),
       qs(s.unitMilliseconds()),
       {}},
      {qs(s.speedMetricLoadedUp()),
       valueOf(formatMs(r ? std::optional<double>(r->loadedLatencyUpMs) : std::nullopt)),
       qs(s.unitMilliseconds()), gap ? std::optional<QColor>(lwColor(CC::warning)) : std::nullopt},
      {qs(s.deskPacketLoss()),
       valueOf(formatPercent(r ? std::optional<double>(r->packetLossPercent) : std::nullopt)),
       QString(),
       {}},
  };
}

// Used by the full page, where the fixed width gives long and short figures the same room. A
// measured value without a unit, such as packet loss, gets no suffix and no gap for one.
QWidget* compactMetric(const AppLocalizations& s, const CareMeasured& m) {
  auto col = column();
  col.add(careText(upperFor(s, m.label), LanternwickType::monoLabel()));
  if (m.value) {
    auto line = row();
    TextStyle style = LanternwickType::figureCompact();
    if (m.color) style = style.withColor(*m.color);
    line.add(careText(*m.value, style));
    if (!m.unit.isEmpty()) {
      line.space(3);
      line.add(careText(m.unit, LanternwickType::unitSuffix().withSize(11)), 0, Qt::AlignBottom);
    }
    line.stretch();
    col.add(line.widget());
  } else {
    col.add(
        careText(QStringLiteral("—"), LanternwickType::figureCompact().withColor(CC::textFaint)));
  }
  col.widget()->setFixedWidth(130);
  return col.widget();
}

}  // namespace

// No scan and a scan without findings have different sentences. Two findings of which exactly one
// is critical have their own; two with none or both critical fall through to the counted sentence
// with 2. A single finding reads the same whatever its severity.
QString careHeadline(const AppLocalizations& s, const std::optional<SmartCareScanResult>& scan) {
  if (!scan) return qs(s.careHeadlineNotRun());
  const auto& f = scan->findings;
  if (f.empty()) return qs(s.careHeadlineClean());
  const auto critical = std::count_if(f.begin(), f.end(), [](const auto& x) {
    return x.severity == SmartCareFindingSeverity::critical;
  });
  if (f.size() == 2 && critical == 1) return qs(s.careHeadlineOneEach());
  if (f.size() == 1) return qs(s.careHeadlineOneFinding());
  return qs(s.careHeadlineManyFindings(static_cast<std::int64_t>(f.size())));
}

// Counts the checks that did not complete, whether unavailable or failed. Of 7 checks, 6 completed
// leave 1 and the sentence without a number; 5 completed leave 2, which goes into the last one.
QString careBody(const AppLocalizations& s, const SmartCareScanResult& scan) {
  const int notRun = static_cast<int>(scan.checks.size()) - careCompleted(scan);
  if (notRun == 0) return qs(s.careBodyAllRan());
  if (notRun == 1) return qs(s.careBodyOneCheckUnavailable());
  return qs(s.careBodyChecksUnavailable(notRun));
}

// The count becomes a phrase through careFindingCount() first, and that phrase, not the number,
// goes into the line with the confidence and the time of the scan.
QString careMeta(const AppLocalizations& s, const SmartCareScanResult& scan) {
  return qs(s.careHeroMeta(s.careFindingCount(static_cast<std::int64_t>(scan.findings.size())),
                           scan.overallConfidence, formatClock(scan.timestamp).toStdString()));
}

// Compares enum values, so the phases must be declared in the order they run. During the download,
// the latency row lies before the current phase and is done, the download row equals it and is
// running, and the upload row lies after it and is pending.
SmartCareStep careConnectionStep(ConnectionTestPhase current, ConnectionTestPhase rowPhase) {
  // Asked before the comparisons, so the place of the failed phase in the enum has no effect on
  // the rows. Done means over here, not successful: after a failure no connection row stays
  // running or pending.
  if (current == ConnectionTestPhase::failed) return SmartCareStep::done;
  if (rowPhase > current) return SmartCareStep::pending;
  if (rowPhase == current) return SmartCareStep::running;
  return SmartCareStep::done;
}

// Reads the progress once while building; the rows advance because the surfaces make a new widget
// when the model changes. A null progress counts as the idle phase and leaves the bar without a
// value.
SmartCareProgressSteps::SmartCareProgressSteps(const ConnectionTestProgress* progress,
                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("full-check-progress"));
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;
  auto box = column(this);
  box.add(careText(qs(s.deskSmartCareProgressHint()),
                   LanternwickType::interpretation().withColor(CC::textFaint)));
  box.space(6);
  const ConnectionTestPhase phase = progress ? progress->phase : ConnectionTestPhase::idle;
  auto* bar = new LinearProgress(std::nullopt);
  // The fraction belongs to the connection test, so the bar takes it only up to the upload phase.
  // While the diagnostics run afterwards it has no value. The clamp holds a fraction outside 0 to
  // 1 at the nearer end.
  if (progress && phase <= ConnectionTestPhase::measuringUpload) {
    bar->setValue(std::clamp(progress->progress, 0.0, 1.0));
  }
  box.add(bar);
  box.space(8);
  // The phase tells nothing about single diagnostics, so their four rows share one state: pending
  // during the connection test, running once it has completed or failed. They do not turn to done
  // here, as no phase reports it.
  const auto diagnosticsState =
      phase == ConnectionTestPhase::complete || phase == ConnectionTestPhase::failed
          ? SmartCareStep::running
          : SmartCareStep::pending;
  const std::vector<std::pair<QString, SmartCareStep>> steps = {
      {qs(s.careIdleLatencyLabel()),
       careConnectionStep(phase, ConnectionTestPhase::measuringLatency)},
      {qs(s.deskDownload()), careConnectionStep(phase, ConnectionTestPhase::measuringDownload)},
      {qs(s.careUploadLabel()), careConnectionStep(phase, ConnectionTestPhase::measuringUpload)},
      {qs(s.diagCheckDns()), diagnosticsState},
      {qs(s.diagCheckRouteTrace()), diagnosticsState},
      {qs(s.diagCheckPathMtu()), diagnosticsState},
      {qs(s.diagCheckDefaultRoute()), diagnosticsState},
  };
  for (const auto& [label, step] : steps) {
    auto line = row();
    line.add(new CareMark(step == SmartCareStep::done      ? CareMark::Kind::done
                          : step == SmartCareStep::running ? CareMark::Kind::running
                                                           : CareMark::Kind::pending));
    line.space(8);
    line.add(
        careText(label, LanternwickType::listRow().withColor(
                            step == SmartCareStep::pending ? CC::textFaint : CC::textSecondary)),
        1);
    box.add(line.widget());
    box.space(4);
  }
}

// The holder is made before the listener that calls it, and model_ is set before either, because
// build() reads it.
SmartCareFullCheck::SmartCareFullCheck(DeviceCareViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("home-full-check"));
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  holder_ = new RebuildingHolder([this] { return build(); }, this);
  layout->addWidget(holder_);
  listener_ = model_.addListener([this] { holder_->rebuild(); });
}

// Without this the model would go on calling a listener whose holder has been destroyed. The call
// is made without asking whether the model still exists, so the model has to outlive the widget;
// the same holds for SmartCareSurface.
SmartCareFullCheck::~SmartCareFullCheck() {
  model_.removeListener(listener_);
}

QWidget* SmartCareFullCheck::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto& scan = model_.lastSmartCareScan();
  ToolCardData data;
  data.title = qs(s.homeFullCheckTitle());
  data.description = qs(s.homeFullCheckQuestion());
  // Running is asked first, so a repeated scan shows its progress instead of the last result. A
  // scan in which no check completed counts as a low sample, and then neither result nor details
  // are built below.
  data.state = model_.isRunningSmartCare() ? ToolCardState::running
               : !scan                     ? ToolCardState::empty
               : careCompleted(*scan) > 0  ? ToolCardState::result
                                           : ToolCardState::lowSample;
  data.actionLabel = scan ? qs(s.homeFullCheckAgain()) : qs(s.homeFullCheckAction());
  // Empty during a connection test. It may still be set while the scan itself runs, and a call
  // then ends at the check in careScanRun().
  if (!model_.isTesting()) data.action = careScanAction(model_, this);
  data.emptyText = qs(s.homeFullCheckEmpty());
  data.lowSampleText = qs(s.homeFullCheckLowSample());
  data.runningLabel = qs(s.homeFullCheckRunning());
  data.progressSteps = new SmartCareProgressSteps(&model_.testProgress(), this);
  // The result state implies a scan, so the dereferences in this block need no test of their own.
  if (data.state == ToolCardState::result) {
    auto result = column();
    result.add(careText(careHeadline(s, scan), LanternwickType::verdict(),
                        QStringLiteral("home-full-check-headline")));
    result.add(careText(careMeta(s, *scan) + QStringLiteral(". ") + careBody(s, *scan),
                        LanternwickType::body(), QStringLiteral("home-full-check-summary")));
    result.space(10);
    if (QWidget* findings = findingsRow(s, scan, model_.compactLayout())) result.add(findings);
    auto* exportButton = new KitButton(KitButton::Kind::text, qs(s.careActionExport()), QIcon(),
                                       careExportAction(model_, this), 32);
    exportButton->setObjectName(QStringLiteral("care-export"));
    result.add(exportButton);
    data.result = result.widget();
    auto details = column();
    details.add(checksPanel(s, scan));
    // Shows only the test that belongs to this scan. Without one the panel is left out, whereas
    // the full page falls back on the model's last result.
    if (scan->connectionTest) {
      auto rows = column();
      for (const auto& m : careMeasuredRows(s, &*scan->connectionTest)) {
        // Adds the space only when there is a unit, so packet loss does not end in a blank.
        rows.add(careValueRow(
            m.label,
            m.value ? *m.value + (m.unit.isEmpty() ? QString() : QStringLiteral(" ") + m.unit)
                    : QStringLiteral("—"),
            m.color));
      }
      auto* panel = new SurfacePanel(rows.widget(), qs(s.careMeasuredTitle()));
      panel->setObjectName(QStringLiteral("home-full-check-measured"));
      details.space(8);
      details.add(panel);
    }
    if (scan->diagnostics) {
      auto rows = column();
      // Lists all the diagnostics, where the full page stops after seven.
      for (const auto& c : scan->diagnostics->checks)
        rows.add(careValueRow(qs(c.label), qs(c.message)));
      auto* panel = new SurfacePanel(rows.widget(), qs(s.careDiagnosticsTitle()));
      panel->setObjectName(QStringLiteral("home-full-check-diagnostics"));
      details.space(8);
      details.add(panel);
    }
    data.resultDetails = details.widget();
  }
  return new ToolCard(std::move(data));
}

SmartCareSurface::SmartCareSurface(DeviceCareViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("smart-care-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  holder_ = new RebuildingHolder([this] { return build(); }, this);
  layout->addWidget(holder_);
  listener_ = model_.addListener([this] { holder_->rebuild(); });
}

SmartCareSurface::~SmartCareSurface() {
  model_.removeListener(listener_);
}

// Stacks the rows from top to bottom: progress while a scan runs, the headline beside the checks,
// the findings, then figures and diagnostics. The previous scan stays in view under the progress
// steps, unlike on the card, where the running state replaces it.
QWidget* SmartCareSurface::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto& scan = model_.lastSmartCareScan();
  const bool compact = model_.compactLayout();
  std::vector<SurfaceRow> rows;
  if (model_.isRunningSmartCare())
    rows.push_back({new SmartCareProgressSteps(&model_.testProgress(), this)});

  auto hero = column();
  if (!scan) {
    hero.add(new StatusLine(SurfaceStatus::notMeasured, qs(s.overviewStatusNotChecked())));
  } else {
    // One finding of any severity, info included, is enough for "needs attention"; an empty list
    // alone gives "all clear".
    hero.add(new StatusLine(
        scan->findings.empty() ? SurfaceStatus::allClear : SurfaceStatus::needsAttention,
        scan->findings.empty() ? qs(s.overviewStatusAllClear())
                               : qs(s.overviewStatusNeedsAttention()),
        {careMeta(s, *scan)}));
  }
  hero.space(8);
  hero.add(
      careText(careHeadline(s, scan), LanternwickType::verdict(), QStringLiteral("care-headline")));
  if (scan) {
    hero.space(6);
    hero.add(careText(careBody(s, *scan), LanternwickType::body(), QStringLiteral("care-body")));
  }
  hero.space(14);
  auto actions = row();
  std::function<void()> run;
  // Left empty while a scan or a connection test runs; the rebuild after the model's next change
  // decides again.
  if (!model_.isRunningSmartCare() && !model_.isTesting()) run = careScanAction(model_, this);
  auto* primary = new PrimaryAction(qs(s.careActionRunAgain()), QIcon(), run);
  primary->setObjectName(QStringLiteral("care-run"));
  actions.add(primary);
  actions.space(10);
  auto* exportButton =
      new SecondaryAction(qs(s.careActionExport()), QIcon(), careExportAction(model_, this));
  exportButton->setObjectName(QStringLiteral("care-export"));
  actions.add(exportButton);
  actions.stretch();
  hero.add(actions.widget());
  rows.push_back({new HeroRow(hero.widget(), checksPanel(s, scan), compact, std::nullopt)});
  if (QWidget* findings = findingsRow(s, scan, compact)) rows.push_back({findings});

  // Held in a local because measured may point into it until the metric columns below are made.
  const auto newest = model_.lastResult();
  // The scan's own test goes first, so that the figures match the findings above them. Without it
  // the model's last result is shown, and with neither the pointer is null and the columns show
  // dashes.
  const ConnectionTestResult* measured =
      scan && scan->connectionTest ? &*scan->connectionTest : newest.get();
  auto metrics = row();
  for (const auto& m : careMeasuredRows(s, measured)) {
    metrics.add(compactMetric(s, m));
    metrics.space(28);
  }
  metrics.stretch();
  auto* measuredBlock =
      new DetailBlock(qs(s.careMeasuredTitle()), metrics.widget(), std::nullopt, std::nullopt,
                      careText(qs(s.careMeasuredFooter()), LanternwickType::interpretation()));
  QWidget* diagnosticsBody = nullptr;
  // No scan and a scan without diagnostics read the same here, as not measured.
  if (!scan || !scan->diagnostics) {
    diagnosticsBody = careText(qs(s.overviewInterpNotMeasured()), LanternwickType::body());
  } else {
    auto list = column();
    // Keeps the scan's order and leaves out whatever comes after the seventh check.
    for (std::size_t i = 0; i < scan->diagnostics->checks.size() && i < 7; ++i) {
      const auto& c = scan->diagnostics->checks[i];
      auto line = row();
      line.add(careText(qs(c.label), LanternwickType::monoLabel(), {}, 1));
      line.space(8);
      line.add(careText(qs(c.message), LanternwickType::monoValue().withSize(10.5), {}, 1), 1);
      list.add(line.widget());
    }
    diagnosticsBody = list.widget();
  }
  auto* diagnosticsBlock = new DetailBlock(qs(s.careDiagnosticsTitle()), diagnosticsBody);
  rows.push_back({new DetailRow({measuredBlock, diagnosticsBlock}, {}, compact), true, 170});
  return new SurfaceBody(std::move(rows), compact);
}

}  // namespace lanternwick
