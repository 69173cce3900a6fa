#pragma once

#include "app/features/system_settings/change_ledger.h"
#include "app/ui/shell/live_ping.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace lanternwick {

class GlyphButton;
class KitButton;
class StyledText;

// The count of Lanternwick's changes in place, in the header; a tap goes to the changes list.
class ChangesChip : public QAbstractButton {
 public:
  ChangesChip(ChangesChipState state, int count, bool compact, std::function<void()> onTap,
              QWidget* parent = nullptr);

  void setState(ChangesChipState state, int count, bool compact);
  ChangesChipState state() const { return state_; }
  QString fullText() const;
  QString shownText() const;
  QColor chipColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ChangesChipState state_;
  int count_;
  bool compact_;
};

// What the header shows; the shell refreshes it at every notification.
struct SurfaceHeaderState {
  QString title;
  QString description;
  bool compact = false;
  bool showAiButton = true;
  bool aiPanelOpen = false;
  ChangesChipState chipState = ChangesChipState::hidden;
  int chipCount = 0;
  bool showPingStrip = false;
  bool testing = false;
  bool refreshEnabled = true;
};

struct SurfaceHeaderActions {
  std::function<void()> markLag;  // none: the action is not offered by this build (disabled)
  std::function<void()> toggleAiPanel;
  std::function<void()> openChanges;
  std::function<void()> refresh;
  std::function<void()> exit;
  std::function<void(std::string)> setPingTarget;
};

// The bar above the section: title and description, then Mark lag, Ask AI Doctor, the changes
// chip, the live ping strip, refresh and the overflow menu. 58 high with a bottom rule.
class SurfaceHeader : public QWidget {
 public:
  SurfaceHeader(SurfaceHeaderActions actions, LivePingSource* pingSource, std::string pingTarget,
                QWidget* parent = nullptr);

  void setState(const SurfaceHeaderState& state);
  const SurfaceHeaderState& state() const { return state_; }

  KitButton* aiButton() const { return aiButton_; }
  LivePingStrip* pingStrip() const { return strip_; }
  ChangesChip* chip() const { return chip_; }
  StyledText* titleText() const { return title_; }
  // Opens the overflow menu (its one item exits the program).
  void openMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SurfaceHeaderActions actions_;
  LivePingSource* pingSource_;
  std::string pingTarget_;
  SurfaceHeaderState state_;
  StyledText* title_;
  StyledText* description_;
  KitButton* markLag_;
  KitButton* aiButton_;
  ChangesChip* chip_;
  QWidget* stripSlot_;
  LivePingStrip* strip_ = nullptr;
  GlyphButton* refresh_;
  GlyphButton* menu_;
};

}  // namespace lanternwick
