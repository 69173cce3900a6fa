#pragma once

#include "app/features/updates/updates_view_model.h"

namespace lanternwick {

class AppController;

// The update install flow's view of the application: the program's end, through the controller
// that holds the main program's tray channel.
class UpdatesView final : public UpdatesViewModel {
 public:
  explicit UpdatesView(AppController& app) : app_(app) {}

  QCoro::Task<void> exitDesktopApp() override;

 private:
  AppController& app_;
};

}  // namespace lanternwick
