// The Windows side of the ping tool probe.
#include "app/features/diagnostics/icmp_probe.h"

namespace lanternwick {

// Windows' ping takes "-n <count>" and "-w <milliseconds>".
bool IcmpProbe::supported() {
  return true;
}

}  // namespace lanternwick
