/*
 * Checks IcmpPacket's address parsing, address classes, echo building and reply reading on fixed
 * strings and byte vectors, without opening a socket. The address tests call the functions
 * directly. The echo test builds a request and reads it back byte by byte. For replies, two
 * helpers lay out whole IPv4 packets: icmpTestError puts an error message around a quoted echo and
 * passes it to icmpTestPacket, which adds the outer header. The classify and quotedTos tests
 * depend on the offsets those helpers produce, so a change of layout there moves the bytes read
 * here.
 */
#include "app/features/diagnostics/icmp_packet.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

TEST(IcmpPacketAddress, ParsesOnlyFourOctetsInRange) {
  EXPECT_EQ(IcmpPacket::parseIpv4("192.168.1.1"), (IcmpPacket::Octets{192, 168, 1, 1}));
  // The parser itself trims nothing: a leading or a trailing space is enough to reject an address.
  for (const char* bad : {"256.1.1.1", "1.1.1", "1.1.1.1.1", "a.b.c.d", " 1.1.1.1", "1..1.1", "",
                          "-1.1.1.1", "1.1.1.1 "}) {
    EXPECT_FALSE(IcmpPacket::parseIpv4(bad)) << bad;
  }
  EXPECT_EQ(IcmpPacket::dottedQuad({10, 0, 0, 138}), "10.0.0.138");
}

TEST(IcmpPacketAddress, ClassesFollowTheRanges) {
  struct Case {
    std::optional<std::string> address;
    bool home;
    bool carrierNat;
    bool customer;
  };
  const Case cases[] = {
      {"100.64.0.1", true, true, false},   {"172.31.255.255", true, false, true},
      {"169.254.1.1", true, false, true},  {"127.0.0.1", true, false, true},
      {"192.168.1.1", true, false, true},  {" 10.0.0.1 ", true, false, true},
      {"172.15.0.1", false, false, false}, {"100.128.0.1", false, false, false},
      {"8.8.8.8", false, false, false},    {"256.1.1.1", false, false, false},
      {"10.0.0", false, false, false},     {std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    const auto name = c.address.value_or("none");
    EXPECT_EQ(IcmpPacket::isHomeAddress(c.address), c.home) << name;
    EXPECT_EQ(IcmpPacket::isCarrierNat(c.address), c.carrierNat) << name;
    EXPECT_EQ(IcmpPacket::isCustomerAddress(c.address), c.customer) << name;
  }
  // The carrier range also counts as home, so the carrier answer has to win over the home one
  // here.
  EXPECT_EQ(IcmpPacket::placeOf("100.70.1.1"), "the provider's carrier NAT");
  EXPECT_EQ(IcmpPacket::placeOf("10.0.0.138"), "inside the home network");
  EXPECT_EQ(IcmpPacket::placeOf("1.1.1.1"), "public");
}

TEST(IcmpPacketEcho, RequestCarriesIdSequencePayloadAndAValidChecksum) {
  const auto packet = IcmpPacket::echoRequest(0x1234, 1);
  // 8 bytes of ICMP header and 32 of payload.
  ASSERT_EQ(packet.size(), 40u);
  EXPECT_EQ(packet[0], 8);
  EXPECT_EQ(packet[1], 0);
  EXPECT_EQ(packet[4], 0x12);
  EXPECT_EQ(packet[5], 0x34);
  EXPECT_EQ(packet[6], 0);
  EXPECT_EQ(packet[7], 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(packet[8 + i], i + 1) << i;
  // Summing a message that already holds its checksum gives 0xffff, whose complement is 0.
  EXPECT_EQ(IcmpPacket::checksum(packet), 0);
  // An odd last byte counts as the high byte of a final word.
  const std::vector<std::uint8_t> odd{0x01};
  // The lone 0x01 is summed as 0x0100, and its complement is 0xfeff.
  EXPECT_EQ(IcmpPacket::checksum(odd), 0xfeff);
}

// An IPv4 header of 20 bytes with the given TOS, then the ICMP message.
std::vector<std::uint8_t> icmpTestPacket(std::vector<std::uint8_t> icmp, std::uint8_t tos = 0) {
  std::vector<std::uint8_t> packet(20, 0);
  // Version 4 and a header of 5 words, 20 bytes. Length, protocol and checksum stay zero, so a
  // reader that starts to check them needs them filled in here.
  packet[0] = 0x45;
  packet[1] = tos;
  packet.insert(packet.end(), icmp.begin(), icmp.end());
  return packet;
}

// A time-exceeded (11) or unreachable (3) message quoting our echo with `sequence` and
// `quotedTos`.
std::vector<std::uint8_t> icmpTestError(std::uint8_t type, std::uint16_t sequence,
                                        std::uint8_t quotedTos = 0) {
  std::vector<std::uint8_t> icmp{type, 0, 0, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> quoted(20, 0);
  quoted[0] = 0x45;
  quoted[1] = quotedTos;
  icmp.insert(icmp.end(), quoted.begin(), quoted.end());
  // In the finished packet the quoted IPv4 header starts at byte 28 and this echo at byte 48,
  // which puts the sequence in bytes 54 and 55, high byte first.
  const std::vector<std::uint8_t> echo{8,
                                       0,
                                       0,
                                       0,
                                       0x12,
                                       0x34,
                                       static_cast<std::uint8_t>(sequence >> 8),
                                       static_cast<std::uint8_t>(sequence & 0xff)};
  icmp.insert(icmp.end(), echo.begin(), echo.end());
  return icmpTestPacket(icmp);
}

TEST(IcmpPacketClassify, ReadsKindAndOwnershipFromTheQuotedEcho) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    HopReplyKind kind;
    bool ours;
  };
  // Sequence 7 is the one asked for. A reply to another sequence keeps its kind and only loses
  // ownership, while input too short to judge, or of a type not handled such as redirect, reads as
  // a timeout.
  const Case cases[] = {
      {"empty", {}, HopReplyKind::timeout, false},
      {"20 bytes", std::vector<std::uint8_t>(20, 0x45), HopReplyKind::timeout, false},
      {"echo reply", icmpTestPacket({0, 0, 0, 0, 0x12, 0x34, 0, 7}), HopReplyKind::echoReply, true},
      {"echo reply, other sequence", icmpTestPacket({0, 0, 0, 0, 0x12, 0x34, 0, 8}),
       HopReplyKind::echoReply, false},
      {"time exceeded", icmpTestError(11, 7), HopReplyKind::timeExceeded, true},
      {"time exceeded, other sequence", icmpTestError(11, 9), HopReplyKind::timeExceeded, false},
      {"unreachable", icmpTestError(3, 7), HopReplyKind::unreachable, true},
      {"quote cut short", icmpTestPacket({11, 0, 0, 0, 0, 0, 0, 0, 0x45}), HopReplyKind::timeout,
       false},
      {"redirect", icmpTestPacket({5, 0, 0, 0, 0, 0, 0, 0}), HopReplyKind::timeout, false},
  };
  for (const auto& c : cases) {
    const auto [kind, ours] = IcmpPacket::classify(c.packet, 7);
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(ours, c.ours) << c.name;
  }
}

TEST(IcmpPacketClassify, QuotedTosComesFromTheQuotedHeaderOfErrorsOnly) {
  EXPECT_EQ(IcmpPacket::quotedTos(icmpTestError(11, 1, 0x02)), 0x02);
  EXPECT_EQ(IcmpPacket::quotedTos(icmpTestError(3, 1, 0xb8)), 0xb8);
  // Bytes 28 and 29 look like the start of a quoted header, but type 0 is an echo reply, so they
  // are payload and give no TOS.
  EXPECT_EQ(IcmpPacket::quotedTos(icmpTestPacket({0, 0, 0, 0, 0, 0, 0, 1, 0x45, 0x02})),
            std::nullopt);
  auto notV4 = icmpTestError(11, 1, 0x02);
  // Byte 28 opens the quoted header; 0x65 changes the version to 6 and leaves the length at 5
  // words.
  notV4[28] = 0x65;
  EXPECT_EQ(IcmpPacket::quotedTos(notV4), std::nullopt);
}

}  // namespace
}  // namespace lanternwick
