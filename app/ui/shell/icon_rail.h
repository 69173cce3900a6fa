#pragma once

#include "app/ui/kit/desktop_target.h"
#include "app/ui/kit/shell_glyphs.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// One entry of the rail. The spacer is an entry with an empty label that the rail draws as a
// flexible gap.
struct RailDestination {
  DesktopSection section = DesktopSection::home;
  QString label;
  std::optional<QString> shortcut;  // "Ctrl+1" .. "Ctrl+8"
  ShellGlyph icon = ShellGlyph::house;
  bool attention = false;
  bool spacer = false;

  static RailDestination railSpacer() {
    RailDestination spacer;
    spacer.spacer = true;
    return spacer;
  }
};

// The rail's nine entries: the six working sections, the spacer, account and settings. The
// Watch entry carries the attention dot while an incident is open.
std::vector<RailDestination> railDestinations(const AppLocalizations& strings, bool incidentActive);

// The label a section shows in the rail and as the header's title.
QString sectionTitle(const AppLocalizations& strings, DesktopSection section);
// The header's one-line description of a section.
QString sectionDescription(const AppLocalizations& strings, DesktopSection section);

// A 46 × 42 tile of the rail: the glyph (filled when selected) on a cyan tint when selected, and
// an orange dot when the section needs attention.
class RailItem : public QAbstractButton {
 public:
  RailItem(RailDestination destination, bool selected, QWidget* parent = nullptr);

  const RailDestination& destination() const { return destination_; }
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  void setAttention(bool attention);
  // Takes the entry's texts anew (after a language change) and its attention mark.
  void setDestination(RailDestination destination);
  QSize sizeHint() const override { return {46, 42}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void applyTexts();

  RailDestination destination_;
  bool selected_;
};

// The vertical navigation rail: the application mark, then the entries; account and settings sit
// at the bottom. 68 wide on the rail colour with a rule at its right.
class IconRail : public QWidget {
 public:
  IconRail(std::vector<RailDestination> destinations, DesktopSection selected,
           std::function<void(DesktopSection)> onSelect, QWidget* parent = nullptr);

  void setSelected(DesktopSection section);
  void setDestinations(const std::vector<RailDestination>& destinations);
  RailItem* item(DesktopSection section) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<RailItem*> items_;
};

}  // namespace lanternwick
