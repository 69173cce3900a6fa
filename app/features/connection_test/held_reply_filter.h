#pragma once

#include <chrono>
#include <vector>

namespace lanternwick {

// One latency sample under load and the moment its reply arrived.
struct TimedSample {
  // A probe that had its connection to itself while it waited (an HTTP request).
  static constexpr int kConnectionOfItsOwn = -1;

  double ms = 0;
  std::chrono::steady_clock::time_point arrivedAt;
  // Our end resent something on this probe's connection while it waited for its reply.
  bool resentWhileWaiting = false;
  // No reply came within the probe's time-out; `ms` is the ceiling a loaded phase counts.
  bool timedOut = false;
  // The probe connection that carried it (the phase's probes spread over several).
  int connection = 0;
};

// The round trips of a phase's probes in the order their replies arrived, less those held
// behind a lost packet. Probes that share a TCP connection wait for each other: when a packet of
// one is lost the replies of the next ones on that connection wait in order for its
// retransmission and then arrive together: the first of such a burst reads the retransmission
// time-out, the others the wait behind it, none the queue the test measures (an ICMP ping beside
// the test simply loses that one echo). Only replies on one connection, one after the other on
// it, make a burst: replies on different connections travel on their own, and arrive together
// when the queue rises as fast as the probes leave (or a late loop sent them together). A burst
// counts as held only when its first reply came at least a minimum retransmission time-out later
// than the last sample before it that was not itself held, so a short hiccup of the link that
// delays replies together stays in; or, by any amount above that sample, when our end resent
// something on that connection while its first probe waited (a short round trip recovers the
// loss as soon as the next probe's request arrives, long before a time-out). "Resent" is always
// on the probe's own connection: a resend on another one holds nothing of this probe.
// A reply held alone (no later probe was waiting behind it) shows no burst; it counts as held
// when our end resent something while it waited and it reads at least a minimum retransmission
// time-out above both the last sample kept before it and the next later sample whose wait saw no
// resend (with no such sample it stays): a spike, not the queue filling up, which is when
// resends that cost nothing happen.
// A probe that timed out while our end resent something counts as held when it jumped at least
// a minimum retransmission time-out above the last sample kept before it and a later reply reads
// at least that much below it (the queue itself is not that deep): its reply was held past the
// time-out behind the resend, and the replies held behind it are then measured against the
// sample before it.
// Never returns an empty list for a non-empty input.
std::vector<double> withoutRepliesHeldBehindLoss(const std::vector<TimedSample>& samples);

// The samples whose probes left while the phase's load ran (sent = arrived - round trip). A phase
// ends once its streams have reported, which on a slow uplink can be a while after the load's
// end; probes sent then meet a queue that drains and read far below the loaded queue (400, then
// 265, 171, 92 ms on a 1 Mbit/s uplink with a 400 ms queue). Keeps every sample when none left
// in time, so a phase never loses all of them.
std::vector<TimedSample> probesSentUnderLoad(const std::vector<TimedSample>& samples,
                                             std::chrono::steady_clock::time_point loadEnd);

}  // namespace lanternwick
