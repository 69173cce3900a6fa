#pragma once

#include "app/features/settings/settings_view_model.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QVBoxLayout;

namespace lanternwick {
class AppLocalizations;
class Stack;
class ToggleWithConsequence;
}  // namespace lanternwick

namespace lanternwick {

// The Settings section: three columns of preferences grouped by what they change (testing and
// start-up; privacy and the application; the look of a test, the user's data, the build), each a
// switch with a one-sentence consequence. Rebuilt whole on every change of the model; the only
// state it keeps is whether an update check started here is running.
class SettingsSurface : public QWidget {
 public:
  explicit SettingsSurface(SettingsViewModel& model, QWidget* parent = nullptr);
  ~SettingsSurface() override;

  // Stops listening to the model; the owner calls it before the model may go.
  void retire();
  void rebuild();

 private:
  QWidget* build();
  QWidget* columnOne(const AppLocalizations& s, bool compact);
  QWidget* columnTwo(const AppLocalizations& s, bool compact);
  // The helper service's switch, its start button and the start failure (Windows only).
  void helperRow(Stack& stack, const AppLocalizations& s, bool compact);
  QWidget* columnThree(const AppLocalizations& s, bool compact);
  QWidget* yourData(const AppLocalizations& s);
  QWidget* about(const AppLocalizations& s);
  QWidget* capabilities(const AppLocalizations& s);
  QCoro::Task<void> exportSupportBundle();
  QCoro::Task<void> deleteAppData();
  QCoro::Task<void> checkForUpdates();
  QCoro::Task<void> setBetaFeatures(bool on);

  SettingsViewModel& model_;
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  std::uint64_t listener_ = 0;
  std::uint64_t performanceListener_ = 0;
  QPointer<ToggleWithConsequence> performanceSwitch_;
  bool updateCheckRunning_ = false;
};

}  // namespace lanternwick
