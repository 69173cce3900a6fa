#include "host/platform/font_list_warm_up.h"

#include <fontconfig/fontconfig.h>

#include <clocale>

namespace lanternwick {

FontListWarmUp::FontListWarmUp() {
  // fontconfig reads numbers in its configuration through the C locale's decimal point. The
  // application sets the user's locale as it starts (QCoreApplication does, with these same
  // arguments); set here first, the thread never reads the locale while it is being switched.
  std::setlocale(LC_ALL, "");
  thread_ = std::thread([] { FcInit(); });
}

}  // namespace lanternwick
