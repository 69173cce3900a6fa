/*
 * Shows one of three views under a row of tab buttons. The choice is kept in two places: whether
 * memory is chosen lives in the view model, while performance is a flag of this widget. showChosen
 * reads both through selected, builds a new button row and a new view, and then replaces the old
 * pair, so no button or view is updated in place.
 */
#include "app/features/device_care/ui/device_care_surface.h"

#include "app/features/device_care/device_care_view_model.h"
#include "app/features/device_care/ui/device_care_ui_support.h"
#include "app/features/device_care/ui/memory_surface.h"
#include "app/features/device_care/ui/performance_surface.h"
#include "app/features/device_care/ui/storage_surface.h"
#include "app/ui/kit/surfaces/surface_actions.h"

namespace lanternwick {

DeviceCareSurface::DeviceCareSurface(DeviceCareViewModel& model, std::function<void()> backToHome,
                                     QWidget* parent)
    : QWidget(parent),
      model_(model),
      backToHome_(std::move(backToHome)),
      layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("this-pc-surface"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  showChosen();
}

// The performance flag wins over the model, which can only tell memory from storage.
DeviceCareSurface::Tab DeviceCareSurface::selected() const {
  if (performance_) return Tab::performance;
  return model_.thisPcMemoryTab() ? Tab::memory : Tab::storage;
}

// Choosing performance also clears the model's memory flag, so a surface created afterwards opens
// on storage. Choosing the tab already on view rebuilds it too.
void DeviceCareSurface::choose(Tab tab) {
  performance_ = tab == Tab::performance;
  model_.setThisPcMemoryTab(tab == Tab::memory);
  showChosen();
}

void DeviceCareSurface::showChosen() {
  const auto strings = appStrings(this);
  const auto& s = *strings;
  const Tab tab = selected();
  auto tabs = row();
  tabs.widget()->setObjectName(QStringLiteral("this-pc-switch"));
  const int padding = LanternwickSpacing::pagePadding(model_.compactLayout());
  tabs.boxLayout()->setContentsMargins(padding, 12, padding, 0);
  const struct {
    Tab tab;
    std::string label;
    const char* name;
  } entries[] = {{Tab::storage, s.memoryStorageTab(), "this-pc-tab-storage"},
                 {Tab::memory, s.memoryTitle(), "this-pc-tab-memory"},
                 {Tab::performance, s.performanceTitle(), "this-pc-tab-performance"}};
  for (const auto& entry : entries) {
    // Copied for the click handler, which runs long after `entries` and the loop variable are
    // gone.
    const Tab target = entry.tab;
    auto* button = new KitButton(
        entry.tab == tab ? KitButton::Kind::filled : KitButton::Kind::outlined, qs(entry.label),
        QIcon(), [this, target] { choose(target); }, 36);
    button->setObjectName(QString::fromLatin1(entry.name));
    button->setCheckable(true);
    button->setChecked(entry.tab == tab);
    tabs.add(button);
    tabs.space(6);
  }
  tabs.stretch();
  QWidget* view = nullptr;
  switch (tab) {
    case Tab::storage:
      view = new StorageSurface(model_, backToHome_, this);
      break;
    case Tab::memory:
      view = new MemorySurface(model_.memoryMonitor(), false, {}, this);
      break;
    case Tab::performance:
      view = new PerformanceSurface(model_.performanceMonitor(), this);
      break;
  }
  // The old views go at once, so a monitor is released before the next view holds it.
  if (switch_) {
    // The pressed button is part of the switch: it goes once its press has been handled.
    layout_->removeWidget(switch_);
    switch_->hide();
    switch_->deleteLater();
  }
  // On the first call, from the constructor, there is no old switch or view to take out.
  if (view_) {
    layout_->removeWidget(view_);
    delete view_;
  }
  switch_ = tabs.widget();
  view_ = view;
  layout_->addWidget(switch_);
  // The stretch gives the view the height that the switch leaves over.
  layout_->addWidget(view_, 1);
}

}  // namespace lanternwick
