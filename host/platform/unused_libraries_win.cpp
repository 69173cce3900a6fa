#include "host/platform/unused_libraries.h"

namespace lanternwick {

// The Windows build's libraries set nothing up at load that the program does not use.
void quietUnusedLibraries() {}

}  // namespace lanternwick
