#pragma once

#include <QtGlobal>

namespace lanternwick {

// Prefers the "cubic" congestion control on a TCP socket where the kernel offers it; silently
// keeps the default elsewhere.
void preferCubicCongestionControl(qintptr descriptor);

// Has the kernel pace what the socket sends at the rate its congestion control works out, as
// the servers a speed test meets do (fq or BBR), instead of sending whatever a batch of
// acknowledgements allows at once. Unpaced, the acknowledgements of a fast download that arrive
// together put hundreds of kilobytes into the bottleneck in one go; a probe's reply written a
// moment later then waited behind all of it while an ICMP echo, answered within the kernel's
// pass over the same batch, went ahead (0.6–1.0 ms at 1 Gbit/s with 5 ms queues). Only for
// sockets that send bulk data: a paced socket's small replies may wait for the pacing timer.
void paceSends(qintptr descriptor);

}  // namespace lanternwick
