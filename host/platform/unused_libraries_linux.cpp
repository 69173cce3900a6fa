#include "host/platform/unused_libraries.h"

#include <dlfcn.h>
#include <cstdlib>

namespace lanternwick {

void quietUnusedLibraries() {
  constexpr const char* kNoImplicitInit = "GNUTLS_NO_IMPLICIT_INIT";
  // The user's own choice stands, and then there is nothing to take back.
  if (std::getenv(kNoImplicitInit) != nullptr) return;
  ::setenv(kNoImplicitInit, "1", 0);
  // Already loaded as a dependency, or absent on this system: either way nothing is lost. Never
  // unloaded: the application code's libcurl links it.
  (void)::dlopen("libgnutls.so.30", RTLD_NOW | RTLD_GLOBAL);
  // Out of the environment again before anything else runs, so the programs Lanternwick starts
  // do not inherit it.
  ::unsetenv(kNoImplicitInit);
}

}  // namespace lanternwick
