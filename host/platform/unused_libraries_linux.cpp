#include "host/platform/unused_libraries.h"

#include <dlfcn.h>
#include <cstdlib>
#include <thread>

namespace lanternwick {
namespace {

constexpr const char* kNoImplicitInit = "GNUTLS_NO_IMPLICIT_INIT";

void loadEarly() {
  // Absent on this system, or already loaded: either way nothing is lost. Never unloaded: the
  // application code links them. GnuTLS first, while its implicit set-up is off.
  (void)::dlopen("libgnutls.so.30", RTLD_NOW | RTLD_GLOBAL);
  (void)::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
}

}  // namespace

struct EarlyLibraries::Loading {
  std::thread thread;
  // The user's own choice stands, and then there is nothing to take back.
  bool setVariable = false;
};

EarlyLibraries::EarlyLibraries() : loading_(std::make_unique<Loading>()) {
  loading_->setVariable = std::getenv(kNoImplicitInit) == nullptr;
  if (loading_->setVariable) ::setenv(kNoImplicitInit, "1", 0);
  try {
    loading_->thread = std::thread(loadEarly);
  } catch (...) {
    loadEarly();  // no thread to be had: here, then
  }
}

EarlyLibraries::~EarlyLibraries() {
  wait();
}

void EarlyLibraries::wait() {
  if (loading_->thread.joinable()) loading_->thread.join();
  // Out of the environment again, so the programs Lanternwick starts do not inherit it.
  if (loading_->setVariable) ::unsetenv(kNoImplicitInit);
  loading_->setVariable = false;
}

}  // namespace lanternwick
