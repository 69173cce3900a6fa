#include "app/net/tcp_acknowledged_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace lanternwick {
namespace {

// One reading of a connection's tcp_info while a request's body is sent, and what the request's
// meter makes of it.
struct AcknowledgedReading {
  const char* name;
  std::uint64_t bytesAcked;  // tcpi_bytes_acked
  std::uint32_t sacked;      // tcpi_sacked, in segments
  std::uint32_t mss;         // tcpi_snd_mss
  std::int64_t reported;     // the body bytes the meter reported before this reading
  std::int64_t before;       // what the connection had received when the request began
  std::int64_t handed;       // body bytes handed to the connection so far
  std::int64_t across;       // body bytes known to have crossed after this reading
};

class TcpAcknowledgedBytesTest : public ::testing::TestWithParam<AcknowledgedReading> {};

TEST_P(TcpAcknowledgedBytesTest, TurnsTheKernelsFiguresIntoBodyBytesAcross) {
  const AcknowledgedReading& r = GetParam();
  const std::int64_t arrived = tcpBytesArrived(r.bytesAcked, r.sacked, r.mss);
  EXPECT_EQ(bodyBytesAcrossFrom(r.reported, arrived, r.before, r.handed), r.across);
}

constexpr std::uint32_t kMss = 1'448;
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Readings, TcpAcknowledgedBytesTest,
    ::testing::Values(
        // The SYN counts one; the request's head went before the body (`before`).
        AcknowledgedReading{"NoLoss", 1 + 300 + 50'000, 0, kMss, 0, 301, 200'000, 50'000},
        // Segment 50'000.. is lost; the peer holds ten segments past it.
        AcknowledgedReading{"SelectivelyAcknowledgedPastAHole", 1 + 300 + 50'000, 10, kMss, 50'000,
                            301, 200'000, 50'000 + 10 * kMss},
        // The resend fills the hole: the cumulative count jumps over it and the ten segments
        // behind it, the selective ones are gone; the resent bytes count once.
        AcknowledgedReading{"AResendFillsTheHole", 1 + 300 + 50'000 + kMss + 10 * kMss, 0, kMss,
                            50'000 + 10 * kMss, 301, 200'000, 50'000 + 11 * kMss},
        // Never more than the body handed over, though the last segment counted whole.
        AcknowledgedReading{"NoMoreThanHandedOver", 1 + 300 + 99'500, 1, kMss, 98'000, 301, 100'000,
                            100'000},
        // The short last segment, counted whole while it was selective, is counted as it is
        // once acknowledged cumulatively: the sum goes back, the figure stays.
        AcknowledgedReading{"ACountGoingBackLeavesTheFigure", 1 + 300 + 99'800, 0, kMss, 100'000,
                            301, 100'000, 100'000},
        // A count below where the request began (another connection's counter) adds nothing.
        AcknowledgedReading{"ACountBelowTheStart", 500, 0, kMss, 0, 80'000, 100'000, 0},
        // A cumulative count beyond what a signed figure holds does not wrap to a negative one.
        AcknowledgedReading{"ACountBeyondTheSignedRange", std::numeric_limits<std::uint64_t>::max(),
                            4, kMss, 0, 0, kMost, kMost}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lanternwick
