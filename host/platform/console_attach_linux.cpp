#include "host/platform/console_attach.h"

namespace lanternwick {

// A Linux program keeps the standard streams of the terminal or service manager that started it.
bool attachConsole() {
  return true;
}

}  // namespace lanternwick
