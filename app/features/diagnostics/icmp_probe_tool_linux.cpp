// The side of the ping tool probe for every system but Windows.
#include "app/features/diagnostics/icmp_probe.h"

namespace lanternwick {

// This ping reads "-w" as a deadline in seconds and may need privileges the program lacks; the
// program's own ICMP sockets time the hops here instead.
bool IcmpProbe::supported() {
  return false;
}

}  // namespace lanternwick
