#include "host/platform/font_list_warm_up.h"

namespace lanternwick {

// Qt lists Windows' fonts through the system's own font service, which has no set-up of its own
// to read ahead.
FontListWarmUp::FontListWarmUp() = default;

}  // namespace lanternwick
