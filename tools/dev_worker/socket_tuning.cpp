#include "tools/dev_worker/socket_tuning.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>

namespace lanternwick {

void preferCubicCongestionControl(qintptr descriptor) {
#ifdef TCP_CONGESTION
  static constexpr char kCubic[] = "cubic";
  // Failure (no such module, or not a TCP socket) leaves the kernel's default, which is fine.
  (void)::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_CONGESTION, kCubic,
                     sizeof(kCubic) - 1);
#else
  (void)descriptor;
#endif
}

void paceSends(qintptr descriptor) {
#ifdef SO_MAX_PACING_RATE
  // Any ceiling short of "unlimited" switches the kernel's own TCP pacing on; this one never
  // binds, so the rate stays the congestion control's. Failure leaves the socket unpaced.
  const std::uint64_t ceiling = ~std::uint64_t(0) - 1;
  (void)::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_MAX_PACING_RATE, &ceiling,
                     sizeof ceiling);
#else
  (void)descriptor;
#endif
}

}  // namespace lanternwick
