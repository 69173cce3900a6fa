#pragma once

#include <QCoroTask>

namespace lanternwick {

// What the update install flow needs of the application: ending the program so the installer
// can replace it.
class UpdatesViewModel {
 public:
  virtual QCoro::Task<void> exitDesktopApp() = 0;

 protected:
  ~UpdatesViewModel() = default;
};

}  // namespace lanternwick
