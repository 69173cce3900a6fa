#include "app/features/connection_test/held_reply_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

using std::chrono::milliseconds;

// When the reply of a probe sent `sentMs` after the loop's start arrived.
std::chrono::steady_clock::time_point arrivalOf(int sentMs, double roundTrip) {
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  return start + milliseconds(sentMs) +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double, std::milli>(roundTrip));
}

// Samples of a probe loop on a 120 ms grid: each reply arrives at its send time plus its round
// trip, in the order they arrived.
std::vector<TimedSample> onGrid(const std::vector<double>& roundTrips) {
  std::vector<TimedSample> samples;
  for (std::size_t i = 0; i < roundTrips.size(); ++i) {
    samples.push_back(
        TimedSample{roundTrips[i], arrivalOf(120 * static_cast<int>(i), roundTrips[i])});
  }
  return samples;
}

struct HeldCase {
  std::string name;
  std::vector<double> roundTrips;
  std::vector<double> kept;
};

TEST(HeldReplyFilterTest, DropsOnlyRepliesHeldBehindALostPacket) {
  const std::vector<HeldCase> cases = {
      {"steady queue keeps everything", {195, 193, 207, 183, 195}, {195, 193, 207, 183, 195}},
      // A lost probe read its retransmission time-out; the two after it waited for it and
      // arrived in the same instant (490 = 370 + 120 = 250 + 240).
      {"burst after a retransmission", {174.5, 490, 370, 250, 198, 193}, {174.5, 198, 193}},
      {"two bursts", {190, 495, 375, 255, 192, 190, 500, 380, 260, 195}, {190, 192, 190, 195}},
      // Replies delayed together by less than a retransmission time-out: a hiccup of the link
      // that ICMP would see as well.
      {"short hiccup stays", {40, 150, 30, 41}, {40, 150, 30, 41}},
      {"burst at the very start has no reference", {400, 280, 160, 41}, {400, 280, 160, 41}},
      {"no samples", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withoutRepliesHeldBehindLoss(onGrid(c.roundTrips)), c.kept);
  }
}

// Bursts one after another, as a 1 Mbit/s uplink with a 400 ms queue gave them: the resend was
// lost again, so the second and third bursts waited behind the first. Sent times in ms, with the
// gaps of a loop that had four probes in flight.
TEST(HeldReplyFilterTest, DropsBurstsThatFollowAHeldBurst) {
  const std::vector<std::pair<int, double>> sentAndRoundTrip = {
      {0, 389},   {120, 387},  {330, 919},  {450, 799},  {570, 1069},
      {690, 951}, {1290, 749}, {1410, 629}, {1700, 398}, {1820, 396}};
  std::vector<TimedSample> samples;
  for (const auto& [sent, roundTrip] : sentAndRoundTrip) {
    samples.push_back(TimedSample{roundTrip, arrivalOf(sent, roundTrip)});
  }
  EXPECT_EQ(withoutRepliesHeldBehindLoss(samples), (std::vector<double>{389, 387, 398, 396}));
}

// A reply held alone by a resend of ours: no later probe waited behind it, so no burst shows;
// only the resend and the spike against the samples around it tell. Sent times and round trips in
// ms; "resent" when our end resent something while the probe waited.
TEST(HeldReplyFilterTest, DropsALoneReplyHeldByOurResend) {
  struct Probe {
    int sentMs;
    double roundTrip;
    bool resent = false;
    bool timedOut = false;
  };
  struct LoneCase {
    std::string name;
    std::vector<Probe> probes;  // in the order their replies arrived
    std::vector<double> kept;
  };
  const std::vector<LoneCase> cases = {
      {"held by a resend",
       {{0, 390}, {120, 395}, {240, 922, true}, {800, 398}, {920, 391}},
       {390, 395, 398, 391}},
      {"two held one after another",
       {{0, 390}, {120, 395}, {240, 922, true}, {400, 907, true}, {1500, 398}, {1620, 391}},
       {390, 395, 398, 391}},
      {"a resend that cost nothing stays",
       {{0, 390}, {120, 395, true}, {240, 401, true}, {360, 392}},
       {390, 395, 401, 392}},
      // The worker's resend or the link itself: nothing of ours tells it from the queue.
      {"a spike without a resend of ours stays",
       {{0, 390}, {120, 922}, {800, 398}},
       {390, 922, 398}},
      // Resends that cost nothing come while the queue fills (the round trip jumps past the
      // time-out the connection had learnt idle); the queue's level is no spike.
      {"the queue filling up stays",
       {{0, 24}, {120, 353, true}, {240, 345, true}, {360, 351, true}, {480, 388}, {600, 390}},
       {24, 353, 345, 351, 388, 390}},
      {"nothing clean after it stays", {{0, 390}, {120, 395}, {240, 922, true}}, {390, 395, 922}},
      {"nothing before it stays", {{0, 922, true}, {700, 390}, {820, 395}}, {922, 390, 395}},
      // A short round trip: the next request arrived out of order and the worker asked for the
      // lost one at once, so our resend came one probe gap later, far within a time-out; the
      // two replies arrived together (157.5 = 37.5 + 120).
      {"a burst held by our quick resend",
       {{0, 14}, {120, 18}, {240, 157.5, true}, {360, 37.5}, {480, 17}},
       {14, 18, 17}},
      {"a burst without a resend of ours stays",
       {{0, 14}, {120, 18}, {240, 157.5}, {360, 37.5}, {480, 17}},
       {14, 18, 157.5, 37.5, 17}},
      // A 1 Mbit/s uplink with a 1 s queue: the held reply passed the 2 s time-out and read
      // the ceiling; the three held behind it arrived together half a second later, the last
      // replies of the phase.
      {"a time-out held by our resend, and the burst behind it",
       {{0, 946},
        {120, 994},
        {240, 2000, true, true},
        {840, 1926, true},
        {1080, 1686, true},
        {1210, 1558, true}},
       {946, 994}},
      {"a time-out without a resend of ours stays",
       {{0, 946}, {120, 994}, {240, 2000, false, true}, {2400, 970}},
       {946, 994, 2000, 970}},
      // A queue as deep as the time-out: every probe times out, and the time-outs are its level.
      {"time-outs with nothing below them stay",
       {{0, 946}, {120, 2000, true, true}, {240, 2000, true, true}, {360, 1990, true}},
       {946, 2000, 2000, 1990}},
      {"a quick burst reading below the sample before it stays",
       {{0, 14}, {120, 160}, {240, 150, true}, {360, 30}, {480, 17}},
       {14, 160, 150, 30, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimedSample> samples;
    for (const auto& probe : c.probes) {
      samples.push_back(TimedSample{probe.roundTrip, arrivalOf(probe.sentMs, probe.roundTrip),
                                    probe.resent, probe.timedOut});
    }
    EXPECT_EQ(withoutRepliesHeldBehindLoss(samples), c.kept);
  }
}

// The probes of a phase spread over several connections, one probe waiting on each: only replies
// that arrived together on one connection waited for each other. Sent times and round trips in
// ms, listed in the order the replies arrived.
TEST(HeldReplyFilterTest, JudgesEachReplyByItsOwnConnection) {
  struct Probe {
    int sentMs;
    double roundTrip;
    int connection;
    bool resent = false;  // on its own connection, while it waited
  };
  struct SpreadCase {
    std::string name;
    std::vector<Probe> probes;
    std::vector<double> kept;
  };
  constexpr int kHttp = TimedSample::kConnectionOfItsOwn;
  const std::vector<SpreadCase> cases = {
      // The loop fell behind as the load started and sent three probes together; the queue had
      // filled by then, so their replies arrived within 5 ms, all far above the idle first one.
      // Two connections resent meanwhile, as a retransmission timer learnt on the idle line does.
      {"independent replies arriving together on a filling queue stay",
       {{0, 24, 0},
        {130, 400, 1, true},
        {132, 400.5, 2},
        {134, 401, 3, true},
        {600, 420, 0},
        {720, 430, 1},
        {840, 425, 2}},
       {24, 400, 400.5, 401, 420, 430, 425}},
      {"HTTP probes arriving together stay",
       {{0, 24, kHttp}, {130, 400, kHttp}, {132, 400.5, kHttp}, {600, 420, kHttp}},
       {24, 400, 400.5, 420}},
      // Two probes waited on connection 1 (922 = 802 + 120); connection 2's reply came a
      // millisecond later on its own.
      {"a burst on one connection goes, a reply on another beside it stays",
       {{0, 390, 0},
        {360, 395, 2},
        {600, 398, 3},
        {120, 922, 1, true},
        {240, 802, 1},
        {650, 393, 2},
        {900, 396, 0}},
       {390, 395, 398, 393, 396}},
      {"a quick burst behind its own connection's resend goes",
       {{0, 14, 0}, {120, 18, 1}, {240, 157.5, 2, true}, {360, 37.5, 2}, {480, 17, 3}},
       {14, 18, 17}},
      // Replies one after another on a connection, not together: each read the queue.
      {"replies on one connection far apart stay",
       {{0, 390, 0}, {400, 395, 0}, {800, 401, 0}},
       {390, 395, 401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TimedSample> samples;
    for (const auto& probe : c.probes) {
      samples.push_back(TimedSample{probe.roundTrip, arrivalOf(probe.sentMs, probe.roundTrip),
                                    probe.resent, false, probe.connection});
    }
    EXPECT_EQ(withoutRepliesHeldBehindLoss(samples), c.kept);
  }
}

TEST(HeldReplyFilterTest, KeepsOnlyProbesSentWhileTheLoadRan) {
  struct LoadEndCase {
    std::string name;
    std::vector<double> roundTrips;
    int loadEndMs;  // after the first probe left
    std::vector<double> kept;
  };
  // Probes leave every 120 ms; those sent after the load met a queue that drained.
  const std::vector<LoadEndCase> cases = {
      {"all sent under load", {390, 395, 401, 398}, 1'000, {390, 395, 401, 398}},
      {"drained after the load", {390, 395, 401, 265, 171}, 300, {390, 395, 401}},
      {"sent at the end still counts", {390, 395, 401, 265}, 360, {390, 395, 401, 265}},
      {"none in time keeps them all", {12, 10}, -50, {12, 10}},
      {"no samples", {}, 100, {}},
  };
  const auto firstSent = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> kept;
    for (const auto& sample :
         probesSentUnderLoad(onGrid(c.roundTrips), firstSent + milliseconds(c.loadEndMs))) {
      kept.push_back(sample.ms);
    }
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace lanternwick
