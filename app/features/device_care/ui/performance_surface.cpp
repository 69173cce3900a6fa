/*
 * Shows a performance monitor's latest sample as four cards, its history as a bar chart, and
 * buttons that start, stop and copy a recording. The surface keeps no figures of its own: a change
 * reported by the monitor makes the holder call build(), which reads the monitor again and makes a
 * new page. Besides that listener, the surface holds the monitor through paired acquire() and
 * release() calls that follow the application to and from the foreground. A lifetime token guards
 * the calls that may come after the monitor has gone.
 */
#include "app/features/device_care/ui/performance_surface.h"
#include "app/l10n/number_text.h"

#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>

namespace lanternwick {

namespace {

using PC = LanternwickColors;

// A missing key and a value of another type, null included, both give nullopt. Whole numbers pass
// the test too and come back as doubles.
std::optional<double> performanceNumber(const Json& metrics, const std::string& key) {
  const auto it = metrics.find(key);
  if (it == metrics.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// One bar per sample with a numeric "selfRssBytes", scaled so the largest fills 80 pixels; a bar
// is at most 8 pixels wide with 3 between, so a few samples read as bars, not as blocks.
class ResidentMemoryChart : public QWidget {
 public:
  explicit ResidentMemoryChart(std::vector<std::pair<QString, double>> bars,
                               QWidget* parent = nullptr)
      : QWidget(parent), bars_(std::move(bars)) {
    setObjectName(QStringLiteral("performance-memory-chart"));
    setFixedHeight(80);
    setMouseTracking(true);
  }
  // A value of 50 beside a largest of 200 gives 20 pixels. The floor of 1 keeps the division
  // defined when the readings are all zero. The 80 here, the fixed height and the 80 in
  // paintEvent() have to change together.
  static double barHeight(double value, double largest) {
    return 80.0 * value / std::max(largest, 1.0);
  }
  // The room of one bar and its gap.
  double slot() const {
    // Up to 11 pixels a bar, less when they would not fit: 20 bars in 660 pixels take 11 each, 120
    // bars take 5.5. Both callers turn away an empty chart first, so the count is above zero here.
    return std::min(11.0, static_cast<double>(width()) / static_cast<double>(bars_.size()));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (bars_.empty()) return;
    double largest = 1;
    for (const auto& [label, value] : bars_) largest = std::max(largest, value);
    QPainter p(this);
    p.setPen(Qt::NoPen);
    p.setBrush(lwColor(PC::accent));
    const double width = slot();
    for (std::size_t i = 0; i < bars_.size(); ++i) {
      const double h = barHeight(bars_[i].second, largest);
      // Y grows downwards, so a bar starts at 80 − h to stand on the bottom edge. The bar takes
      // 8/11 of its slot: 8 pixels of 11, or 4 of 5.5, and at least 1 when the slots get very
      // narrow.
      p.drawRect(QRectF(i * width, 80 - h, std::max(1.0, width * 8.0 / 11.0), h));
    }
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip && !bars_.empty()) {
      auto* help = static_cast<QHelpEvent*>(e);
      // Turns the pointer's place into a bar: x = 40 with slots of 11 gives 3.6, so index 3. To
      // the right of the last bar the clamp picks the last one.
      const auto index = std::clamp<std::size_t>(static_cast<std::size_t>(help->pos().x() / slot()),
                                                 0, bars_.size() - 1);
      // Has to come before the base handler, which shows whatever tooltip text is set at that
      // moment.
      setToolTip(bars_[index].first);
    }
    return QWidget::event(e);
  }

 private:
  // Tooltip text and bytes of each bar, drawn from left to right in this order.
  std::vector<std::pair<QString, double>> bars_;
};

QString performanceMebibytes(double bytes, const AppLocalizations& s) {
  return localeDecimal(bytes / 1048576.0, 1) + QLatin1Char(' ') + qs(s.unitMebibytes());
}

QWidget* performanceCard(const QString& label, const QString& value, const QString& name) {
  auto card = column();
  card.add(careText(label, LanternwickType::monoLabel()));
  card.space(6);
  card.add(careText(value, LanternwickType::figure(), name));
  card.widget()->setFixedWidth(190);
  return card.widget();
}

}  // namespace

std::optional<QString> performanceCardValue(const Json& metrics, const std::string& key,
                                            const AppLocalizations& s) {
  const auto value = performanceNumber(metrics, key);
  if (!value) return std::nullopt;
  if (key == "selfRssBytes") return performanceMebibytes(*value, s);
  if (key == "frameWorkP95Ms") {
    return localeDecimal(*value, 1) + QLatin1Char(' ') + qs(s.unitMilliseconds());
  }
  // Each key not named above is taken as a percentage, so a metric in another unit needs its own
  // branch before this line.
  return localeDecimal(*value, 1) + QStringLiteral(" %");
}

// Writes each sample as one flat object, its metrics beside "time". The values stay as measured,
// in bytes and without rounding, and the time is in UTC, while the page shows local time.
QString performanceRecordingJson(const std::vector<PerformanceSample>& recording) {
  Json list = Json::array();
  for (const auto& sample : recording) {
    Json entry = Json::object();
    entry["time"] = formatIso8601(sample.time.toUtc());
    for (const auto& [key, value] : sample.metrics.items()) entry[key] = value;
    list.push_back(std::move(entry));
  }
  return qs(list.dump(2));
}

// The order matters: the holder exists before the listener that calls it, and monitor_ is set
// before build() can read it.
PerformanceSurface::PerformanceSurface(PerformanceMonitor& monitor, QWidget* parent)
    : QWidget(parent), monitor_(monitor), monitorAlive_(monitor.lifetime()) {
  setObjectName(QStringLiteral("performance-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  holder_ = new RebuildingHolder([this] { return build(); }, this);
  layout->addWidget(holder_);
  listener_ = monitor_.addListener([this] { holder_->rebuild(); });
  // Without a GUI application there are no state changes to follow, and the surface then holds the
  // monitor for its whole life.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycle_ = QObject::connect(app, &QGuiApplication::applicationStateChanged, this,
                                  [this](Qt::ApplicationState state) {
                                    // Active is the one state that counts as foreground; inactive,
                                    // hidden and suspended all let the monitor go.
                                    if (state == Qt::ApplicationActive) {
                                      observe();
                                    } else {
                                      stopObserving();
                                    }
                                  });
  }
  // The signal tells of changes only, so the first hold is taken here.
  observe();
}

// Cuts the state signal first, so that no observe() can follow the last release. The monitor is a
// plain reference, so the token is asked before it is touched.
PerformanceSurface::~PerformanceSurface() {
  QObject::disconnect(lifecycle_);
  stopObserving();
  if (!monitorAlive_.expired()) monitor_.removeListener(listener_);
}

// The flag makes repeated calls harmless: one surface has at most one acquire() open, and
// stopObserving() gives back exactly that one.
void PerformanceSurface::observe() {
  if (observing_) return;
  observing_ = true;
  monitor_.acquire();
}

void PerformanceSurface::stopObserving() {
  if (!observing_) return;
  observing_ = false;
  if (!monitorAlive_.expired()) monitor_.release();
}

QWidget* PerformanceSurface::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto latest = monitor_.latest();
  auto page = column();
  page.add(careText(qs(s.performanceTitle()), LanternwickType::sectionHeading()));
  page.space(6);
  page.add(careText(qs(s.performanceIntro()), LanternwickType::body()));
  page.space(12);
  page.add(careText(latest ? qs(s.performanceLastSample()) + QStringLiteral(": ") +
                                 formatClock(latest->time.toLocal())
                           : qs(s.performanceEmpty()),
                    LanternwickType::monoMeta(), QStringLiteral("performance-last-sample")));
  page.space(14);

  auto cards = row();
  const struct {
    std::string label;
    const char* key;
    const char* name;
  } cardList[] = {
      {s.performanceSystemCpu(), "systemCpuPercent", "performance-system-cpu"},
      {s.performanceSelfCpu(), "selfCpuPercent", "performance-self-cpu"},
      {s.performanceSelfMemory(), "selfRssBytes", "performance-self-memory"},
      {s.performanceFrame(), "frameWorkP95Ms", "performance-frame"},
  };
  for (const auto& card : cardList) {
    // With no sample yet, or a metric that is not a number, the card stays and shows the
    // unavailable text.
    const auto value = latest ? performanceCardValue(latest->metrics, card.key, s) : std::nullopt;
    cards.add(performanceCard(qs(card.label), value.value_or(qs(s.deskDiagnosticUnavailable())),
                              QString::fromLatin1(card.name)));
  }
  cards.stretch();
  page.add(cards.widget());
  page.space(18);

  page.add(careText(qs(s.performanceHistory()), LanternwickType::panelTitleSmall()));
  page.space(8);
  std::vector<std::pair<QString, double>> bars;
  // Samples without a numeric reading are left out, so neighbouring bars need not be neighbouring
  // samples.
  for (const auto& sample : monitor_.history()) {
    if (const auto rss = performanceNumber(sample.metrics, "selfRssBytes")) {
      bars.emplace_back(formatClock(sample.time.toLocal()) + QStringLiteral(" · ") +
                            performanceMebibytes(*rss, s),
                        *rss);
    }
  }
  page.add(new ResidentMemoryChart(std::move(bars)));
  page.space(12);
  page.add(careText(qs(s.performanceDetails()), LanternwickType::interpretation()));
  page.space(14);

  auto buttons = row();
  // The handlers capture the monitor and not the surface, as they need nothing else.
  PerformanceMonitor* monitor = &monitor_;
  const bool recording = monitor_.isRecording();
  auto* record = recording ? new KitButton(
                                 KitButton::Kind::filled, qs(s.performanceStop()), QIcon(),
                                 [monitor] { monitor->stopRecording(); }, 40)
                           : new KitButton(
                                 KitButton::Kind::filled, qs(s.performanceRecord()), QIcon(),
                                 [monitor] { monitor->startRecording(); }, 40);
  record->setObjectName(QStringLiteral("performance-record"));
  buttons.add(record);
  buttons.space(8);
  // Stays empty while a recording runs, so a second one cannot be started over it from here.
  std::function<void()> extended;
  if (!recording) extended = [monitor] { monitor->startExtendedRecording(); };
  auto* ten = new KitButton(KitButton::Kind::outlined, qs(s.performanceRecordExtended()), QIcon(),
                            extended, 40);
  ten->setObjectName(QStringLiteral("performance-record-extended"));
  buttons.add(ten);
  buttons.space(8);
  std::function<void()> copy;
  // Copying waits until the recording has stopped and holds at least one sample. The handler reads
  // the recording at the click, not when the page was built.
  if (!recording && !monitor_.recording().empty()) {
    copy = [monitor] {
      QGuiApplication::clipboard()->setText(performanceRecordingJson(monitor->recording()));
    };
  }
  auto* copyButton =
      new KitButton(KitButton::Kind::outlined, qs(s.performanceCopy()), QIcon(), copy, 40);
  copyButton->setObjectName(QStringLiteral("performance-copy"));
  buttons.add(copyButton);
  buttons.stretch();
  page.add(buttons.widget());
  if (recording) {
    page.space(8);
    page.add(careText(qs(s.performanceRecording()), LanternwickType::interpretation(),
                      QStringLiteral("performance-recording-note")));
  } else if (!monitor_.recording().empty()) {
    page.space(8);
    page.add(careText(qs(s.performanceRecorded()), LanternwickType::interpretation(),
                      QStringLiteral("performance-recording-note")));
  }
  return new SurfaceBody({SurfaceRow{page.widget(), true, std::nullopt}}, false);
}

}  // namespace lanternwick
