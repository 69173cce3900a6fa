// The IP Helper side of the hop probe, run under Wine (or Windows): iphlpapi.dll's ICMP
// functions looked up at run time, one echo with a TTL, and the reading of its reply record.
#include "app/features/diagnostics/windows_icmp_reply.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(WindowsIcmpApiWin, FindsTheIcmpFunctionsAndOpensAHandle) {
  const WindowsIcmpApi api = systemWindowsIcmpApi();
  ASSERT_NE(api.available, nullptr);
  ASSERT_NE(api.exchange, nullptr);
  EXPECT_TRUE(api.available());
}

TEST(WindowsIcmpApiWin, EchoesTheLoopback) {
  const WindowsIcmpApi api = systemWindowsIcmpApi();
  const HopReply reply = api.exchange({127, 0, 0, 1}, 64, 1000);
  if (reply.kind == HopReplyKind::failed && reply.error == "icmp status 11050") {
    GTEST_SKIP() << "Wine cannot open an ICMP socket for IcmpSendEcho2 here";
  }
  EXPECT_EQ(reply.kind, HopReplyKind::echoReply) << reply.error.value_or("");
  EXPECT_EQ(reply.address, "127.0.0.1");
  ASSERT_TRUE(reply.rttMs);
  EXPECT_GE(*reply.rttMs, 0.0);
}

TEST(WindowsIcmpApiWin, ReadsTheReplyRecordAsWindowsWritesIt) {
  const std::uint32_t router = 192u | (168u << 8) | (1u << 16) | (1u << 24);
  const HopReply expired = interpretWindowsEchoReply(router, 11013, 4, 0.3);
  EXPECT_EQ(expired.kind, HopReplyKind::timeExceeded);
  EXPECT_EQ(expired.address, "192.168.1.1");
  EXPECT_EQ(expired.rttMs, 4.0);
  EXPECT_EQ(interpretWindowsEchoReply(router, 0, 0, 0.3).rttMs, 0.3);
  EXPECT_EQ(interpretWindowsEchoReply(router, 11010, 0, 0.3), HopReply::timeout());
}

}  // namespace
}  // namespace lanternwick
