#pragma once

#include "app/features/traffic_control/usage_profile.h"
#include "app/l10n/app_strings.h"
#include "app/ui/kit/lanternwick_tokens.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QVBoxLayout;

namespace lanternwick {

class KitButton;
class StyledText;

// Bits per second as Mbit/s: one decimal below 10, none from 10 upward (9,960,000 → "10.0").
QString trafficMbps(double bitsPerSecond);
// The same in the catalogue's number format ("10,0" in German).
QString trafficMbps(double bitsPerSecond, const AppLocalizations& strings);
// A round trip rounded to whole milliseconds, "—" when unknown.
QString trafficWholeMs(std::optional<double> ms);
QString usageLabel(const AppLocalizations& strings, UsageProfile profile);
QString joinedNames(const std::vector<std::string>& names);

StyledText* trafficText(const QString& text, const TextStyle& style, const QString& name = {});
KitButton* trafficButton(int kind, const QString& label, std::function<void()> onPressed,
                         const QString& name = {});
// The five profiles in the panel's order, the current one selected; disabled without a callback.
QComboBox* profileChooser(const AppLocalizations& strings, UsageProfile current,
                          std::function<void(UsageProfile)> onChanged, int width = 220);

// A panel that rebuilds its content whenever its view model tells of a change: content is a
// fresh widget each time, so nothing of an old build lingers.
class RebuildingPanel : public QWidget {
 public:
  explicit RebuildingPanel(QWidget* parent = nullptr);
  void rebuild();

 protected:
  virtual QWidget* build() = 0;
  // A new parent may bring another catalogue (the window's language): build again.
  bool event(QEvent* event) override;

 private:
  QVBoxLayout* layout_;
  QPointer<QWidget> content_;
  bool rebuilding_ = false;
};

}  // namespace lanternwick
