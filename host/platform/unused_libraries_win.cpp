#include "host/platform/unused_libraries.h"

namespace lanternwick {

// The Windows build's libraries set nothing up at load that the program does not use, and the
// application code's own come with it.
struct EarlyLibraries::Loading {};

EarlyLibraries::EarlyLibraries() = default;
EarlyLibraries::~EarlyLibraries() = default;
void EarlyLibraries::wait() {}

}  // namespace lanternwick
