/*
 * Lists the storage diagnostics of the model's last insight as expandable entries, each with a
 * rule-based assessment, an explanation, its items and a guide link where these exist. The panel
 * is filled once in its constructor and does not follow the model, so new results need a new
 * panel. What the user opened or closed survives this in a process-wide map keyed by diagnostic
 * id. The label functions and the guide lookup are plain mappings from enum values, while
 * explaining and revealing go back to the model as detached tasks.
 */
#include "app/features/device_care/ui/storage_diagnostics_panel.h"

#include "app/core/background_work.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/ui/kit/kit_glyphs.h"
#include "app/ui/kit/snack_bar.h"
#include "app/ui/kit/styled_text.h"
#include "app/ui/kit/surfaces/surface_actions.h"

#include <QDesktopServices>

#include <chrono>
#include <map>

namespace lanternwick {

namespace {

// Expanded entries by id, kept while the process runs (the storage view is rebuilt on every
// notification).
std::map<std::string, bool>& diagnosticExpansion() {
  // Built on first use and shared by all panels. There is no lock, so it has to be used from the
  // UI thread alone.
  static std::map<std::string, bool> expanded;
  return expanded;
}

// A stored choice wins over the default, including a stored false: once the user closes
// "mac.updateStaging", it stays closed in the next panel. Ids with no stored choice start closed,
// apart from the two named here.
bool diagnosticExpanded(const std::string& id) {
  const auto& map = diagnosticExpansion();
  const auto it = map.find(id);
  if (it != map.end()) return it->second;
  return id == "mac.updateStaging" || id == "mac.unavailableSimulators";
}

}  // namespace

// `unknown` breaks out to the last return, so a value outside the listed cases also reads as
// unknown.
QString storageRiskLabel(const AppLocalizations& s, StorageRisk risk) {
  switch (risk) {
    case StorageRisk::safeWithConditions:
      return qs(s.storageRiskSafe());
    case StorageRisk::reviewFirst:
      return qs(s.storageRiskReview());
    case StorageRisk::doNotDelete:
      return qs(s.storageRiskProtected());
    case StorageRisk::unknown:
      break;
  }
  return qs(s.storageRiskUnknown());
}

QString storageConfidenceLabel(const AppLocalizations& s, StorageConfidence confidence) {
  switch (confidence) {
    case StorageConfidence::low:
      return qs(s.storageConfidenceLow());
    case StorageConfidence::medium:
      return qs(s.storageConfidenceMedium());
    case StorageConfidence::high:
      break;
  }
  return qs(s.storageConfidenceHigh());
}

// Gives the help page for an action, or nothing for `none`, in which case the panel leaves out the
// guide button. A new action needs a case that sets `address`, because the URL is built from it
// after the switch.
std::optional<QUrl> storageGuideFor(StorageDiagnosticAction action) {
  const char* address = nullptr;
  switch (action) {
    case StorageDiagnosticAction::none:
      return std::nullopt;
    case StorageDiagnosticAction::softwareUpdate:
      address = "https://support.apple.com/guide/mac-help/get-macos-updates-mchlpx1065/mac";
      break;
    case StorageDiagnosticAction::simulators:
      address =
          "https://developer.apple.com/documentation/xcode/"
          "downloading-and-installing-additional-xcode-components";
      break;
    case StorageDiagnosticAction::storage:
      address = "https://support.apple.com/en-us/102624";
      break;
    case StorageDiagnosticAction::externalApps:
      address = "https://support.apple.com/guide/app-store/welcome/mac";
      break;
    case StorageDiagnosticAction::docker:
      address = "https://docs.docker.com/desktop/troubleshoot-and-support/faqs/macfaqs/";
      break;
    case StorageDiagnosticAction::deviceBackups:
      address = "https://support.apple.com/en-us/108809";
      break;
    case StorageDiagnosticAction::adobeMediaCache:
      address = "https://helpx.adobe.com/premiere-pro/using/manage-media-cache-files.html";
      break;
    case StorageDiagnosticAction::androidDevices:
      address = "https://developer.android.com/studio/run/managing-avds";
      break;
    case StorageDiagnosticAction::ollamaModels:
      address = "https://github.com/ollama/ollama/blob/main/docs/faq.md";
      break;
    case StorageDiagnosticAction::huggingFace:
      address = "https://huggingface.co/docs/huggingface_hub/guides/manage-cache";
      break;
    case StorageDiagnosticAction::parallels:
      address =
          "https://download.parallels.com/desktop/v19/docs/en_US/"
          "Parallels%20Desktop%20User's%20Guide/";
      break;
  }
  return QUrl(QString::fromLatin1(address));
}

StorageDiagnosticsPanel::StorageDiagnosticsPanel(DeviceCareViewModel& model, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("storage-diagnostics"));
  const auto strings = appStrings(parent ? static_cast<QObject*>(parent) : this);
  const auto& s = *strings;
  auto box = column(this);
  box.add(careText(qs(s.storageDiagTitle()), LanternwickType::sectionHeading()));
  box.space(4);
  box.add(careText(qs(s.storageDiagIntro()), LanternwickType::body()));
  box.add(careText(qs(s.storageDiagDefaultLocations()), LanternwickType::interpretation()));
  // Before the first scan result there is no insight, and the panel ends after its title and
  // introduction.
  if (!model.lastStorageInsight()) return;
  // Taken once, so all entries judge whether an explanation is still current against the same
  // moment.
  const auto now = std::chrono::system_clock::now();
  // The button callbacks keep this pointer, so the model has to outlive the panel and the tasks
  // they start.
  DeviceCareViewModel* vm = &model;
  for (const StorageDiagnostic& d : model.lastStorageInsight()->diagnostics) {
    box.space(10);
    QStringList subtitle;
    if (d.bytes) subtitle << formatBytes(*d.bytes, s);
    if (d.isPartial) subtitle << qs(s.storageDiagPartial());
    const bool expanded = diagnosticExpanded(d.id);
    const std::string id = d.id;
    auto entry = column();
    QPointer<QWidget> entryWidget(entry.widget());
    auto* header = new InlineRowAction(
        qs(d.title), QIcon(), QIcon(),
        subtitle.isEmpty() ? std::nullopt
                           : std::optional<QString>(subtitle.join(QStringLiteral(" · "))),
        [id, entryWidget] {
          if (!entryWidget) return;
          // `isHidden` reports the widget's own hidden state, whereas `isVisible` would also be
          // false when a parent is hidden. A closed entry gives true here, which becomes both the
          // new visibility and the remembered choice.
          const bool open = entryWidget->isHidden();
          diagnosticExpansion()[id] = open;
          entryWidget->setVisible(open);
        });
    header->setObjectName(QStringLiteral("storage-diagnostic-") + qs(d.id));
    box.add(header);
    // An explicit hide is needed because Qt otherwise shows a child together with its parent. An
    // expanded entry needs no call for the same reason.
    if (!expanded) entry.widget()->setVisible(false);
    entry.boxLayout()->setContentsMargins(12, 6, 0, 0);
    // Diagnostics without a kind get neither the rule's verdict nor the explain button further
    // down, though an explanation that is current is still shown.
    const auto kind = StorageAssessmentPolicy::kind(d);
    if (kind) {
      const auto a = StorageAssessmentPolicy::evaluate(d);
      entry.add(careText(qs(s.storageAssessmentRule()) + QStringLiteral(": ") +
                             storageRiskLabel(s, a.risk) + QStringLiteral(" · ") +
                             storageConfidenceLabel(s, a.confidence),
                         LanternwickType::monoValue(), QStringLiteral("storage-assessment")));
      entry.space(6);
    }
    entry.add(careText(qs(d.explanation), LanternwickType::body()));
    // A current explanation takes the place of the explain button. The button returns in a later
    // panel when no explanation counts as current any more and the diagnostic has a kind.
    if (const auto current = StorageAssessmentPolicy::currentExplanation(d, now)) {
      entry.space(6);
      const QString source =
          current->reviewed ? qs(s.storageAssessmentReviewed()) : qs(s.storageAssessmentAi());
      entry.add(careText(source + QStringLiteral(": ") + storageRiskLabel(s, current->risk) +
                             QStringLiteral(" · ") + storageConfidenceLabel(s, current->confidence),
                         LanternwickType::monoValue()));
      entry.add(careText(qs(current->explanation), LanternwickType::body(),
                         QStringLiteral("storage-explanation")));
      entry.add(careText(qs(s.storageAssessmentAdvisory()), LanternwickType::interpretation()));
    } else if (kind) {
      // While a request for this id is running, the button shows the loading text and has no
      // callback, so it cannot start the same request twice.
      const bool loading = model.explainingStorageDiagnostics().count(d.id) > 0;
      std::function<void()> explain;
      // The diagnostic is captured by value, since the callback runs long after the loop's
      // reference has ended and the insight may have been replaced by then.
      if (!loading) explain = [vm, d] { startDetached(vm->explainStorageDiagnostic(d)); };
      auto* button = new KitButton(
          KitButton::Kind::text,
          loading ? qs(s.storageAssessmentLoading()) : qs(s.storageAssessmentExplain()),
          glyphIcon(KitGlyph::sparkle), explain, 32);
      button->setObjectName(QStringLiteral("storage-explain"));
      entry.add(button);
      entry.add(careText(qs(s.storageAssessmentCost()), LanternwickType::interpretation()));
    }
    const auto& errors = model.storageExplanationErrors();
    // Errors are looked up apart from the branches above, so a failed request appears below the
    // explain button, which remains there for another try.
    if (const auto it = errors.find(d.id); it != errors.end()) {
      entry.add(careText(qs(userFailureText(s, it->second)),
                         LanternwickType::body().withColor(LanternwickColors::bad),
                         QStringLiteral("storage-explanation-error")));
    }
    for (const auto& item : d.items) {
      auto line = row();
      auto left = column();
      left.add(careText(qs(item.name), LanternwickType::listRow(), {}, 1));
      if (!item.path.empty())
        left.add(careText(qs(item.path), LanternwickType::monoLabel(), {}, 1));
      line.add(left.widget(), 1);
      line.add(careText(formatBytes(item.bytes, s), LanternwickType::monoValue()));
      // An item without a path, such as one that is only a name and a size, has nothing to reveal
      // and gets no button.
      if (!item.path.empty()) {
        const std::string path = item.path;
        auto* reveal = new KitButton(
            KitButton::Kind::text, QString(), glyphIcon(KitGlyph::openInNew),
            [vm, path] { startDetached(vm->revealStoragePath(path)); }, 28);
        reveal->setToolTip(qs(s.storageActionReveal()));
        line.add(reveal);
      }
      entry.add(line.widget());
    }
    // The guide button depends on the action alone, so it can appear on an entry that has no
    // assessment.
    if (const auto guide = storageGuideFor(d.action)) {
      QPointer<StorageDiagnosticsPanel> self(this);
      const QUrl url = *guide;
      auto* guideButton = new KitButton(
          KitButton::Kind::text, qs(s.storageDiagGuide()), glyphIcon(KitGlyph::openInNew),
          [self, url] {
            // The page is opened first and `self` is tested only if that fails: opening does not
            // need the panel, but the failure message needs a live widget to appear on.
            if (!QDesktopServices::openUrl(url) && self) {
              const auto st = appStrings(self);
              showSnackBar(self, qs(st->storageDiagGuideFailed()), SnackBarTone::failure);
            }
          },
          32);
      guideButton->setObjectName(QStringLiteral("storage-guide"));
      entry.add(guideButton);
    }
    // The body is added after its header, and therefore sits below it, once all of its parts are
    // in place.
    box.add(entry.widget());
  }
}

}  // namespace lanternwick
