/*
 * Turns the model's stored storage scan into a page of widgets and runs the user's actions on it.
 * The free functions derive drive, reveal path, byte totals and bar weights from the insight, and
 * build() reads them together with the model to lay out hero, breakdown, figures, folder rows and
 * app data. A model notification makes the holder call build() again, so the page keeps no scan
 * data of its own between rebuilds. Buttons start model tasks detached. The two coroutines can
 * outlive the surface while suspended, so they hold a QPointer and test it after a wait before
 * touching the widget again.
 */
#include "app/features/device_care/ui/storage_surface.h"

#include "app/core/background_work.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/features/device_care/ui/storage_actions.h"
#include "app/features/device_care/ui/storage_diagnostics_panel.h"
#include "app/ui/kit/desktop_ui_support.h"
#include "app/ui/kit/hero_row.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/detail_row.h"
#include "app/ui/kit/surfaces/metric_column.h"
#include "app/ui/kit/surfaces/metric_row.h"
#include "app/ui/kit/surfaces/status_line.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "app/ui/kit/surfaces/surface_body.h"
#include "app/ui/kit/surfaces/surface_format.h"
#include "app/ui/kit/surfaces/surface_panel.h"
#include "app/ui/kit/surfaces/surface_placeholders.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace lanternwick {

namespace {

using SC = LanternwickColors;
// The bar and its legend both pick a colour by position in this table, so segment i and legend dot
// i match as long as both use the same order and the same modulo.
constexpr QRgb kBreakdownPalette[] = {0xFFFB923C, 0xFFA78BFA, 0xFFFACC15,
                                      0xFF22D3EE, 0xFF4ADE80, 0xFFF87171};

// Paints one horizontal strip split into coloured segments, left to right in the order of the
// weights. The weights are fixed at construction; new data means a new bar.
class BreakdownBar : public QWidget {
 public:
  explicit BreakdownBar(std::vector<int> weights, QWidget* parent = nullptr)
      : QWidget(parent), weights_(std::move(weights)) {
    setObjectName(QStringLiteral("storage-breakdown-bar"));
    setFixedHeight(12);
  }

 protected:
  // Widths are shares of the weights' own sum, so the weights need not add up to 1000. With
  // weights 600, 300 and 100 on a bar 200 pixels wide, the segments are 120, 60 and 20 pixels.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Clipping to one rounded shape rounds the outer ends of the strip while the joints between
    // segments stay straight.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    p.setClipPath(clip);
    // Kept as a double so that the division below yields fractional widths; neighbouring segments
    // then meet without gaps from rounding.
    double total = 0;
    for (int w : weights_) total += w;
    double x = 0;
    for (std::size_t i = 0; i < weights_.size(); ++i) {
      const double w = total > 0 ? width() * weights_[i] / total : 0;
      p.fillRect(QRectF(x, 0, w, height()), lwColor(kBreakdownPalette[i % 6]));
      x += w;
    }
  }

 private:
  std::vector<int> weights_;
};

// The label takes the stretch, which pushes the count to the right edge. The name is given to the
// count's text, not to the row.
QWidget* storageRowCount(const QString& label, int count, const QString& name) {
  auto line = row();
  line.add(careText(label, LanternwickType::listRow()), 1);
  line.add(careText(QString::number(count), LanternwickType::monoValue(), name));
  return line.widget();
}

}  // namespace

// Prefers the first drive flagged as the system's and falls back to the first one listed. The
// result is empty without a scan or with an empty drive list, which build() treats as "no capacity
// known".
std::optional<StorageDrive> storageSystemDrive(const std::optional<StorageInsight>& insight) {
  if (!insight || insight->drives.empty()) return std::nullopt;
  for (const auto& d : insight->drives) {
    if (d.isSystem) return d;
  }
  return insight->drives.front();
}

// The drive comes first: "C:" becomes "C:\", while "/home" is returned as it is. If there is no
// drive, or its letter is empty, the path of the largest finding is used. With neither, the result
// is empty and build() gives the reveal button no handler.
std::optional<std::string> storageRevealTarget(const std::optional<StorageInsight>& insight) {
  const auto drive = storageSystemDrive(insight);
  if (drive && !drive->letter.empty()) {
    // A drive letter ("C:") takes a backslash; a mount point on Linux is a folder already.
    return drive->letter.back() == ':' ? drive->letter + "\\" : drive->letter;
  }
  if (!insight || insight->findings.empty()) return std::nullopt;
  // The emptiness check above is what makes front() valid here.
  return insight->largestFirst().front().path;
}

// Skips findings without a positive size and those the model refuses to reclaim. A finding of 500
// bytes with 120 in use adds 380.
std::int64_t clearableBytes(const StorageInsight& insight, const DeviceCareViewModel& model) {
  std::int64_t total = 0;
  for (const auto& finding : insight.findings) {
    if (finding.bytes > 0 && !model.reclaimRefusalFor(finding)) {
      // The floor of zero applies per finding: one of 100 bytes with 130 reported in use adds 0
      // instead of taking 30 away from the other folders' total.
      total += std::max<std::int64_t>(0, finding.bytes - model.inUseBytesFor(finding));
    }
  }
  return total;
}

// Uses the same filter as clearableBytes, so both figures describe the same set of folders. Change
// the two conditions together, or the reclaimable card will mix different sets.
std::int64_t inUseBytes(const StorageInsight& insight, const DeviceCareViewModel& model) {
  std::int64_t total = 0;
  for (const auto& finding : insight.findings) {
    if (finding.bytes > 0 && !model.reclaimRefusalFor(finding))
      total += model.inUseBytesFor(finding);
  }
  return total;
}

// Returns one weight per finding in the given order, which keeps bar and legend aligned. Sizes
// 9996, 3 and 1 total 10000 and give 999, 0 and 0, which the clamp raises to 999, 1 and 1. Tiny
// folders thus keep a sliver of the bar, and the sum may differ from 1000.
std::vector<int> storageBreakdownWeights(const std::vector<StorageFinding>& shown) {
  std::int64_t total = 0;
  for (const auto& f : shown) total += f.bytes;
  std::vector<int> weights;
  for (const auto& f : shown) {
    if (total <= 0) {
      // Without a positive total there is nothing to divide by, so the findings share the bar
      // equally.
      weights.push_back(1);
    } else {
      // Multiplying before dividing matters: in integer arithmetic, size / total would be 0 for
      // nearly every folder.
      const std::int64_t w = f.bytes * 1000 / total;
      weights.push_back(static_cast<int>(std::clamp<std::int64_t>(w, 1, 1000)));
    }
  }
  return weights;
}

// The model is held by reference and used again in the destructor, so it must outlive this widget.
// model_ and backToHome_ are set in the initialiser list, before the holder receives a callback to
// build(), which reads both.
StorageSurface::StorageSurface(DeviceCareViewModel& model, std::function<void()> backToHome,
                               QWidget* parent)
    : QWidget(parent), model_(model), backToHome_(std::move(backToHome)) {
  setObjectName(QStringLiteral("storage-surface"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  holder_ = new RebuildingHolder([this] { return build(); }, this);
  layout->addWidget(holder_);
  // Registered after holder_ exists, because the callback dereferences it. The returned id is kept
  // for the destructor.
  listener_ = model_.addListener([this] { holder_->rebuild(); });
}

// The listener captures this; left registered, a later notification would call into a destroyed
// widget.
StorageSurface::~StorageSurface() {
  model_.removeListener(listener_);
}

// Builds a complete new widget tree from the model's current state. Sections are collected in rows
// in display order and handed to SurfaceBody at the end. Nothing here waits: scans and other long
// work are started from button handlers, and their results show up through a later rebuild.
QWidget* StorageSurface::build() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const auto& insight = model_.lastStorageInsight();
  const bool busy = model_.isStorageBusy();
  const bool compact = model_.compactLayout();
  const bool supported = model_.supportsStorageInsight();
  const auto drive = storageSystemDrive(insight);
  // Button handlers copy this pointer, so those that need just the model do not capture the
  // surface.
  DeviceCareViewModel* vm = &model_;
  std::vector<SurfaceRow> rows;

  // Hero text.
  auto hero = column();
  QString meta;
  if (!insight) {
    meta = busy ? qs(s.deskSmartCareScanning()) : qs(s.overviewStatusNotChecked());
  } else {
    meta = qs(s.deskStorageScanSummary(
        formatClock(insight->scannedAt).toStdString(),
        insight->isDeepScan ? s.deskStorageDeepScanLabel() : s.deskStorageQuickScanLabel()));
  }
  hero.add(careText(upperFor(s, meta), LanternwickType::monoLabelWide(),
                    QStringLiteral("storage-meta")));
  hero.space(8);
  QString headline;
  // The order of the cases matters. Missing scan and unseen filesystem come first, since figures
  // would mean nothing there. Without a drive, diagnostics take precedence over findings, then
  // "nothing worth clearing", then the clearable total. Free and total space appear once a drive
  // is known.
  if (!insight) {
    headline = qs(s.deskStorageFindOutWhatIsUsingDisk());
  } else if (!insight->sawFilesystem) {
    headline = qs(s.deskStorageSandboxedNote());
  } else if (!drive && !insight->diagnostics.empty()) {
    headline = qs(s.storageDiagNoCapacity());
  } else if (!drive && insight->findings.empty()) {
    headline = qs(s.deskStorageNothingWorthClearing());
  } else if (!drive) {
    headline =
        qs(s.storageHeadlineNoDrive(formatBytes(clearableBytes(*insight, *vm), s).toStdString()));
  } else {
    headline = qs(s.storageHeadlineMeasured(formatBytes(drive->freeBytes, s).toStdString(),
                                            formatBytes(drive->totalBytes, s).toStdString()));
  }
  hero.add(careText(headline, LanternwickType::verdict(), QStringLiteral("storage-headline")));
  if (!insight || insight->sawFilesystem) {
    hero.space(8);
    hero.add(careText(qs(s.storageBodyReadOnly()), LanternwickType::body()));
  }
  hero.space(14);
  auto actions = row();
  std::function<void()> scan;
  // While a scan runs or where scanning is unsupported, the handler stays empty. The argument
  // false asks for the quick scan; the deep scan button passes true.
  if (!busy && supported) scan = [vm] { startDetached(vm->inspectStorage(false)); };
  auto* primary = new PrimaryAction(
      insight ? qs(s.storageActionScanAgain()) : qs(s.storageActionScanNow()), QIcon(), scan);
  primary->setObjectName(QStringLiteral("storage-scan"));
  actions.add(primary);
  actions.space(10);
  // Cancel takes the place of the deep scan button during a scan, so the row keeps the same number
  // of buttons.
  if (busy) {
    auto* cancel =
        new SecondaryAction(qs(s.deskCancelScan()), QIcon(), [vm] { vm->cancelStorageScan(); });
    cancel->setObjectName(QStringLiteral("storage-cancel"));
    actions.add(cancel);
  } else {
    std::function<void()> deep;
    if (supported) deep = [vm] { startDetached(vm->inspectStorage(true)); };
    auto* deepButton = new SecondaryAction(qs(s.deskDeepScan()), QIcon(), deep);
    deepButton->setObjectName(QStringLiteral("storage-deep-scan"));
    actions.add(deepButton);
  }
  actions.space(10);
  std::function<void()> reveal;
  if (const auto target = storageRevealTarget(insight)) {
    // Copied into a string that the handler captures by value, because target ends with this block
    // and the click comes later.
    const std::string path = *target;
    reveal = [vm, path] { startDetached(vm->revealStoragePath(path)); };
  }
  auto* revealButton = new SecondaryAction(qs(s.storageActionReveal()), QIcon(), reveal, 44, true);
  revealButton->setObjectName(QStringLiteral("storage-reveal"));
  actions.add(revealButton);
  actions.stretch();
  hero.add(actions.widget());

  // Breakdown panel.
  QWidget* breakdown = nullptr;
  // One sorted list feeds both the breakdown and the folder rows, so their order agrees. It is
  // empty both without a scan and after a scan with no findings.
  std::vector<StorageFinding> largest =
      insight ? insight->largestFirst() : std::vector<StorageFinding>{};
  if (largest.empty()) {
    breakdown = new DashedPlaceholder(140);
  } else {
    // At most five findings are drawn; with three, the bound is three. The weights are therefore
    // shares of these findings together, not of the whole disk.
    std::vector<StorageFinding> shown(largest.begin(),
                                      largest.begin() + std::min<std::size_t>(5, largest.size()));
    auto box = column();
    box.add(new BreakdownBar(storageBreakdownWeights(shown)));
    box.space(10);
    for (std::size_t i = 0; i < shown.size(); ++i) {
      auto line = row();
      line.add(StatusDot::bare(lwColor(kBreakdownPalette[i % 6]), 7), 0, Qt::AlignVCenter);
      line.space(8);
      // In the language shown now, not the one the scan ran in.
      line.add(careText(qs(storageFindingIn(shown[i], s).title), LanternwickType::listRow(),
                        QStringLiteral("storage-legend-%1").arg(i), 1),
               1);
      line.add(careText(formatBytes(shown[i].bytes, s), LanternwickType::monoValue()));
      box.add(line.widget());
    }
    breakdown = box.widget();
  }
  auto* panel = new SurfacePanel(breakdown, qs(s.storagePanelTitle()));
  panel->setObjectName(QStringLiteral("storage-breakdown"));
  rows.push_back({new HeroRow(hero.widget(), panel, compact, std::nullopt)});

  if (insight && !insight->diagnostics.empty())
    rows.push_back({new StorageDiagnosticsPanel(model_, this)});

  // Metrics.
  // A flag and a plain value: g++ 12 at -O2 takes an optional<double> here for uninitialised.
  const bool freeKnown = drive && drive->totalBytes > 0;
  // The casts avoid integer division, which would give 0 for any partly used drive. 40 GB free of
  // 500 GB is 0.08 and counts as low; 50 GB of 500 GB is 0.1 and does not, as the test is strictly
  // less. freeKnown guards against a total of 0.
  const double freeFraction =
      freeKnown ? static_cast<double>(drive->freeBytes) / static_cast<double>(drive->totalBytes)
                : 0.0;
  // Separates "measured as zero" from "not measured": the cards below set a value only when this
  // holds, so an unread disk does not show up as 0 bytes.
  const bool readable = insight && insight->sawFilesystem;
  std::vector<QWidget*> metrics;
  {
    MetricColumnData d;
    d.label = qs(s.storageMetricFreeSpace());
    if (drive) d.value = formatBytes(drive->freeBytes, s);
    d.interpretation = !freeKnown           ? qs(s.overviewInterpNotMeasured())
                       : freeFraction < 0.1 ? qs(s.storageInterpFreeLow())
                                            : qs(s.storageInterpFreeComfortable());
    if (freeKnown && freeFraction < 0.1) d.color = lwColor(SC::warning);
    d.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
    metrics.push_back(new MetricColumn(d));
  }
  // What the rows offer to clear: a folder without a Clear counts for nothing here.
  const std::int64_t reclaimable = readable ? clearableBytes(*insight, *vm) : 0;
  // Files in use stay through a clear: they are counted apart, never promised.
  const std::int64_t inUse = readable ? inUseBytes(*insight, *vm) : 0;
  {
    MetricColumnData d;
    d.label = qs(s.storageMetricReclaimable());
    if (readable) d.value = formatBytes(reclaimable, s);
    // Four cases: something clearable with part in use, something clearable with nothing in use,
    // nothing clearable but files in use, and neither. With 0 clearable and 50 bytes in use, the
    // third text explains why no space is offered.
    d.interpretation =
        reclaimable >= 1 && inUse >= 1
            ? qs(s.deskStorageCanBeClearedInUse(formatBytes(reclaimable, s).toStdString(),
                                                formatBytes(inUse, s).toStdString()))
        : reclaimable >= 1
            ? qs(s.deskStorageCanBeClearedSafely(formatBytes(reclaimable, s).toStdString()))
        : inUse >= 1 ? qs(s.deskStorageAllInUse(formatBytes(inUse, s).toStdString()))
                     : qs(s.storageInterpNoneReclaimable());
    if (reclaimable >= 1) d.color = lwColor(SC::caution);
    d.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
    auto* card = new MetricColumn(d);
    card->setObjectName(QStringLiteral("storage-reclaimable"));
    metrics.push_back(card);
  }
  {
    const std::int64_t review = readable ? insight->reviewableBytes() : 0;
    MetricColumnData d;
    d.label = qs(s.storageMetricReviewFirst());
    if (readable) d.value = formatBytes(review, s);
    d.interpretation = review < 1
                           ? qs(s.storageInterpNothingToReview())
                           : qs(s.deskStorageReviewableBytes(formatBytes(review, s).toStdString()));
    d.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
    metrics.push_back(new MetricColumn(d));
  }
  {
    const std::int64_t relocatable = readable ? insight->relocatableBytes() : 0;
    MetricColumnData d;
    d.label = qs(s.storageMetricRelocatable());
    if (readable) d.value = formatBytes(relocatable, s);
    d.interpretation =
        relocatable < 1 ? qs(s.storageInterpNoneRelocatable()) : qs(s.storageInterpRelocatable());
    d.notMeasuredInterpretation = qs(s.overviewInterpNotMeasured());
    metrics.push_back(new MetricColumn(d));
  }
  // Index 1 is the position of the reclaimable card, pushed second above. Reordering the cards
  // means changing this number too.
  auto* metricRow = new MetricRow(std::move(metrics), compact,
                                  reclaimable >= 1 ? std::optional<int>(1) : std::nullopt);
  metricRow->setObjectName(QStringLiteral("storage-metrics"));
  rows.push_back({metricRow});

  // Detail row: folders, why here, your data.
  auto folders = column();
  if (largest.empty()) {
    folders.add(careText(qs(s.overviewInterpNotMeasured()), LanternwickType::body()));
  }
  // Up to six folders are listed here against five in the bar, so the last one may have no segment
  // or legend entry.
  for (std::size_t i = 0; i < largest.size() && i < 6; ++i) {
    const auto& f = largest[i];
    auto line = row();
    // A finding without a path is shown by its title in the current language.
    line.add(careText(qs(f.path.empty() ? storageFindingIn(f, s).title : f.path),
                      LanternwickType::monoValue(), {}, 1),
             1);
    line.add(careText(formatBytes(f.bytes, s), LanternwickType::monoValue()));
    folders.add(line.widget());
    auto* actionsRow = new StorageActions(model_, f, this);
    actionsRow->setObjectName(QStringLiteral("storage-folder-%1").arg(i));
    folders.add(actionsRow);
    folders.space(8);
  }
  auto* foldersBlock = new DetailBlock(
      qs(s.storageBiggestFoldersTitle()), folders.widget(), std::nullopt, std::nullopt,
      careText(qs(s.storageSizesOnlyNote()), LanternwickType::interpretation()));
  foldersBlock->setObjectName(QStringLiteral("storage-folders"));

  // An unset callback is replaced by an empty one, so the link always has something callable.
  std::function<void()> back = backToHome_ ? backToHome_ : std::function<void()>([] {});
  auto* whyBody =
      column().add(careText(qs(s.storageWhyHereBody()), LanternwickType::body())).widget();
  auto* whyBlock = new DetailBlock(
      qs(s.storageWhyHereTitle()), whyBody, std::nullopt, std::nullopt,
      new InlineRowAction(qs(s.storageBackToOverview()), QIcon(), QIcon(), std::nullopt, back));

  // These counts come straight from the model and do not depend on a scan having run.
  auto data = column();
  data.add(storageRowCount(qs(s.accountRowSavedTests()), model_.savedTestCount(),
                           QStringLiteral("storage-saved-tests")));
  data.add(storageRowCount(qs(s.storageRowGamingSessions()), model_.gamingSessionCount(),
                           QStringLiteral("storage-gaming-sessions")));
  data.add(storageRowCount(qs(s.storageRowTimelineEntries()), model_.timelineEntryCount(),
                           QStringLiteral("storage-timeline-entries")));
  auto footer = column();
  // The handlers below start coroutines on the surface itself, so they hold a guarded pointer that
  // becomes null once the surface is destroyed.
  QPointer<StorageSurface> self(this);
  auto* exportButton = new SecondaryAction(qs(s.deskExportSupportBundle()), QIcon(), [self] {
    if (self) startDetached(self->exportSupportBundle());
  });
  exportButton->setObjectName(QStringLiteral("storage-export-bundle"));
  footer.add(exportButton);
  footer.space(8);
  auto* deleteAction =
      new InlineRowAction(qs(s.storageDeleteAppData()), QIcon(), QIcon(), std::nullopt, [self] {
        if (self) startDetached(self->confirmDelete());
      });
  deleteAction->setObjectName(QStringLiteral("storage-delete-app-data"));
  footer.add(deleteAction);
  auto* dataBlock = new DetailBlock(qs(s.storageYourDataTitle()), data.widget(), std::nullopt,
                                    std::nullopt, footer.widget());
  auto* detail = new DetailRow({foldersBlock, whyBlock, dataBlock}, {1.4, 1.0, 1.0}, compact);
  rows.push_back({detail, true, 200});
  return new SurfaceBody(std::move(rows), compact);
}

// The surface may be destroyed while the export runs. Everything after the wait, including model_,
// is reached only once self is known to be alive.
QCoro::Task<void> StorageSurface::exportSupportBundle() {
  QPointer<StorageSurface> self(this);
  auto exporting = model_.exportSupportBundle();
  const auto path = co_await std::move(exporting);
  if (!self) co_return;
  const auto s = appStrings(self);
  showSupportBundleOutcome(self, *s, path, model_.lastError());
}

// Shows the counts at stake, waits for the answer, clears the local history and reports the
// outcome. The model pointer is copied into a local before the first wait.
QCoro::Task<void> StorageSurface::confirmDelete() {
  QPointer<StorageSurface> self(this);
  DeviceCareViewModel* vm = &model_;
  const auto s = appStrings(self);
  // Read once, when the dialog is put together; the dialog's texts do not follow later changes.
  const int tests = vm->savedTestCount();
  const int sessions = vm->gamingSessionCount();
  const int entries = vm->timelineEntryCount();
  auto content = column();
  content.add(careText(qs(s->storageDeleteAppDataBody()), LanternwickType::body()));
  content.space(10);
  content.add(careText(QString::number(tests) + QLatin1Char(' ') + qs(s->accountRowSavedTests()),
                       LanternwickType::monoValue()));
  content.add(
      careText(QString::number(sessions) + QLatin1Char(' ') + qs(s->storageRowGamingSessions()),
               LanternwickType::monoValue()));
  content.add(
      careText(QString::number(entries) + QLatin1Char(' ') + qs(s->storageRowTimelineEntries()),
               LanternwickType::monoValue()));
  content.space(10);
  content.add(careText(qs(s->storageDeleteAppDataFooter()), LanternwickType::interpretation()));
  std::vector<ShellDialog::Button> buttons = {
      careDialogButton(qs(s->deskCancelScan()), false, false,
                       QStringLiteral("storage-delete-cancel")),
      careDialogButton(qs(s->deskClear()), true, true, QStringLiteral("storage-delete-confirm")),
  };
  QPointer<ShellDialog> dialog =
      new ShellDialog(self, qs(s->storageDeleteAppData()), content.widget(), std::move(buttons));
  dialog->setObjectName(QStringLiteral("storage-delete-dialog"));
  const bool yes = co_await dialogAnswer(dialog);
  // Nothing has been deleted up to here. A refusal ends the task, and so does the loss of the
  // surface while the dialog was open, even after a yes.
  if (!yes || !self) co_return;
  auto clearing = vm->clearLocalHistory();
  const bool cleared = co_await std::move(clearing);
  // The clearing has finished by now; without a surface, just the message is dropped.
  if (!self) co_return;
  // Fetched again because the language may have changed during the waits.
  const auto after = appStrings(self);
  // "Cleared" only when the history really went; otherwise the reason the controller recorded.
  if (cleared) {
    showSnackBar(self, qs(after->deskLocalHistoryCleared()), SnackBarTone::success);
  } else {
    // If no failure text is available, a dash stands in for the reason, so the message is still
    // shown.
    const std::string reason = userFailureText(*after, vm->lastError()).value_or("—");
    showSnackBar(self, qs(after->settingsDeleteAppDataFailed(reason)), SnackBarTone::failure,
                 std::chrono::seconds(8));
  }
}

}  // namespace lanternwick
