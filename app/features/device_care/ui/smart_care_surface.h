#pragma once

#include "app/features/connection_test/connection_test_progress.h"
#include "app/features/device_care/smart_care_models.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace lanternwick {

class AppLocalizations;
class DeviceCareViewModel;
class RebuildingHolder;

enum class SmartCareStep { pending, running, done };

QString careHeadline(const AppLocalizations& strings,
                     const std::optional<SmartCareScanResult>& scan);
QString careBody(const AppLocalizations& strings, const SmartCareScanResult& scan);
QString careMeta(const AppLocalizations& strings, const SmartCareScanResult& scan);
// The state of the connection row of phase `row` while the test is at `current`.
SmartCareStep careConnectionStep(ConnectionTestPhase current, ConnectionTestPhase row);

// The seven steps of a running scan: the test's three phases and the four diagnostics.
class SmartCareProgressSteps : public QWidget {
 public:
  SmartCareProgressSteps(const ConnectionTestProgress* progress, QWidget* parent = nullptr);
};

// Home's "Full check" card: runs the scan and shows its headline, findings and checks.
class SmartCareFullCheck : public QWidget {
 public:
  explicit SmartCareFullCheck(DeviceCareViewModel& model, QWidget* parent = nullptr);
  ~SmartCareFullCheck() override;

 private:
  QWidget* build();
  DeviceCareViewModel& model_;
  RebuildingHolder* holder_ = nullptr;
  std::uint64_t listener_ = 0;
};

// The health scan's own view: hero with the checks run, the findings and what was measured.
class SmartCareSurface : public QWidget {
 public:
  explicit SmartCareSurface(DeviceCareViewModel& model, QWidget* parent = nullptr);
  ~SmartCareSurface() override;

 private:
  QWidget* build();
  DeviceCareViewModel& model_;
  RebuildingHolder* holder_ = nullptr;
  std::uint64_t listener_ = 0;
};

}  // namespace lanternwick
