#pragma once

namespace lanternwick {

// Administrator rights: the stored always-run-as-administrator choice (it takes effect at the
// next start), whether the process has the rights, and whether the user refused the last prompt.
struct ElevationState {
  bool alwaysRunAsAdmin = false;
  bool elevated = false;
  bool cancelled = false;
};

}  // namespace lanternwick
