#pragma once

namespace lanternwick {

// Administrator rights: the stored always-run-as-administrator choice (it takes effect at the
// next start), whether the process has the rights, whether the user refused the last prompt, and
// whether the last relaunch stopped because the selection could not be saved.
struct ElevationState {
  bool alwaysRunAsAdmin = false;
  bool elevated = false;
  bool cancelled = false;
  bool saveFailed = false;
};

}  // namespace lanternwick
