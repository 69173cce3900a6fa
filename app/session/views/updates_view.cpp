/*
 * Passes the update flow's exit request to the application controller and returns its task.
 */
#include "app/session/views/updates_view.h"

#include "app/session/app_controller.h"

namespace lanternwick {

QCoro::Task<void> UpdatesView::exitDesktopApp() {
  return app_.exitDesktopApp();
}

}  // namespace lanternwick
