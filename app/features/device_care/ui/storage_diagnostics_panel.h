#pragma once

#include "app/features/device_care/storage_assessment_policy.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;
class DeviceCareViewModel;

QString storageRiskLabel(const AppLocalizations& strings, StorageRisk risk);
QString storageConfidenceLabel(const AppLocalizations& strings, StorageConfidence confidence);
// The vendor's guide of a diagnostic's action; none for `none`.
std::optional<QUrl> storageGuideFor(StorageDiagnosticAction action);

// The storage diagnostics of the stored scan: each contributor with its items, the rule-based
// assessment, an explanation fetched on request and the vendor's guide.
class StorageDiagnosticsPanel : public QWidget {
 public:
  StorageDiagnosticsPanel(DeviceCareViewModel& model, QWidget* parent = nullptr);
};

}  // namespace lanternwick
