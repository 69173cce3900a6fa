/*
 * Checks how the text printed by netsh, and a JSON description of a network adapter, are turned
 * into a WifiObservation. Its fields are optional, so a value that cannot be read is absent rather
 * than zero. Fixture files and short inline strings go through parseWindows and
 * parseWindowsAdapter; the helpers that map percent to dBm, channel to band and placeholder text
 * to nothing are then checked directly at their edge values. The cases share no state and can run
 * in any order.
 */
#include "app/features/network_awareness/wifi_context.h"

#include "support/fixture_file.h"

#include <gtest/gtest.h>

#include <limits>

namespace lanternwick {
namespace {

std::string wifiFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

TEST(WifiContextParseWindows, ReadsTheEnglishNetshOutput) {
  const auto o = WifiContext::parseWindows(wifiFixture("netsh_wlan_interfaces_en.txt"));
  EXPECT_EQ(o.ssid, "Lantern Home 5G");
  EXPECT_EQ(o.bssid, "9c:53:22:aa:bb:cc");
  EXPECT_EQ(o.channel, 36);
  EXPECT_EQ(o.band, "5 GHz");
  // The percentage is halved and lowered by 100: 84 / 2 - 100 = -58.
  EXPECT_EQ(o.signalDbm, -58);   // 84 %
  EXPECT_EQ(o.txRateMbps, 867);  // the receive rate, 866.7, not the transmit rate
  // These three stay empty even for a connected network, so a reader of the observation has to
  // cope with their absence.
  EXPECT_FALSE(o.noiseDbm);
  EXPECT_FALSE(o.phyMode);
  EXPECT_FALSE(o.channelWidthMhz);
}

TEST(WifiContextParseWindows, TakesEachValueFromTheFirstInterfaceThatShowsIt) {
  // The first adapter is disconnected and shows no link lines; the second one's are read.
  const auto o = WifiContext::parseWindows(wifiFixture("netsh_wlan_interfaces_two_en.txt"));
  EXPECT_EQ(o.ssid, "Lantern Upstairs");
  EXPECT_EQ(o.bssid, "9c:53:22:aa:bb:cf");
  EXPECT_EQ(o.channel, 149);
  EXPECT_EQ(o.band, "5 GHz");
  EXPECT_EQ(o.signalDbm, -50);  // 99 %
  EXPECT_EQ(o.txRateMbps, 1201);
}

TEST(WifiContextParseWindows, GermanOutputGivesOnlyTheLabelsItSharesWithEnglish) {
  // SSID, BSSID and Signal are spelt alike; "Kanal" and "Empfangsrate" are not read.
  const auto o = WifiContext::parseWindows(wifiFixture("netsh_wlan_interfaces_de.txt"));
  EXPECT_EQ(o.ssid, "Lantern Küche");
  EXPECT_EQ(o.bssid, "9c:53:22:aa:bb:cd");
  EXPECT_EQ(o.signalDbm, -65);  // 70 %
  EXPECT_FALSE(o.channel);
  // The band is derived from the channel number, so a channel that was not read leaves the band
  // absent too.
  EXPECT_FALSE(o.band);
  EXPECT_FALSE(o.txRateMbps);
}

TEST(WifiContextParseWindows, NoWirelessInterfaceGivesTheEmptyObservation) {
  // Comparing with a default observation covers all its compared fields at once, so a stray match
  // in the error text would show.
  EXPECT_EQ(WifiContext::parseWindows(wifiFixture("netsh_wlan_no_interface_en.txt")),
            WifiObservation{});
  EXPECT_EQ(WifiContext::parseWindows(""), WifiObservation{});
}

TEST(WifiContextParseWindows, PlaceholderNamesAreAbsent) {
  const auto na = WifiContext::parseWindows("    SSID                   :   N/A  \r\n");
  EXPECT_FALSE(na.ssid);
  const auto off =
      WifiContext::parseWindows("    SSID : disconnected\r\n    BSSID : 00:11:22:33:44:55\r\n");
  EXPECT_FALSE(off.ssid);
  EXPECT_EQ(off.bssid, "00:11:22:33:44:55");  // the SSID pattern does not take the BSSID line
}

TEST(WifiContextParseWindows, AnEmptyValueDoesNotTakeTheNextLine) {
  // A hidden network prints its SSID label with nothing after the colon.
  const auto o = WifiContext::parseWindows(
      "    SSID                   : \r\n"
      "    BSSID                  : 9c:53:22:aa:bb:cc\r\n"
      "    Channel                :\r\n"
      "    Receive rate (Mbps)    : 300\r\n");
  // Blanks after the colon are skipped only up to the line end. If the match could cross it, the
  // BSSID line would become the network name and the receive rate line would be taken for the
  // channel.
  EXPECT_FALSE(o.ssid);
  EXPECT_EQ(o.bssid, "9c:53:22:aa:bb:cc");
  EXPECT_FALSE(o.channel);
  EXPECT_EQ(o.txRateMbps, 300);
}

TEST(WifiContextParseWindows, UnreadableNumbersStayAbsent) {
  const auto o = WifiContext::parseWindows(
      "Channel : auto\nSignal : strong\nReceive rate (Mbps) : n/a\nSSID : Cafe\n");
  EXPECT_FALSE(o.channel);
  EXPECT_FALSE(o.band);
  EXPECT_FALSE(o.signalDbm);
  EXPECT_FALSE(o.txRateMbps);
  EXPECT_EQ(o.ssid, "Cafe");
  // Labels are matched without regard to case.
  EXPECT_EQ(WifiContext::parseWindows("channel : 11\nsignal : 150 %\n").signalDbm, -50);
  EXPECT_EQ(WifiContext::parseWindows("CHANNEL : 11\n").band, "2.4 GHz");
}

// The result is percent / 2 - 100, with percent first held to 0 through 100. A half goes to the
// stronger value: 3 gives -98.5 and so -98, 99 gives -50.5 and so -50.
TEST(WifiContextSignal, PercentMapsLinearlyOntoDbm) {
  const std::pair<int, int> cases[] = {{0, -100},  {1, -99},   {50, -75},  {99, -50},
                                       {100, -50}, {150, -50}, {-5, -100}, {3, -98}};
  for (const auto& [percent, dbm] : cases) {
    EXPECT_EQ(WifiContext::signalPercentToDbm(percent), dbm) << percent;
  }
}

// Channels 1 to 14 are 2.4 GHz, 15 to 165 are 5 GHz and higher ones 6 GHz. Zero, negative and
// absent channels have no band.
TEST(WifiContextBand, FollowsTheChannelNumber) {
  const std::pair<std::optional<int>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {0, std::nullopt},
      {-3, std::nullopt},
      {1, "2.4 GHz"},
      {14, "2.4 GHz"},
      {15, "5 GHz"},
      {36, "5 GHz"},
      {165, "5 GHz"},
      {166, "6 GHz"},
      {233, "6 GHz"},
  };
  for (const auto& [channel, band] : cases) {
    EXPECT_EQ(WifiContext::bandForChannel(channel), band) << channel.value_or(-1);
  }
}

// Blanks are trimmed before the comparison, and the comparison respects case, so a network that is
// really called "Disconnected" or "n/a" keeps its name.
TEST(WifiContextNullIfEmpty, DropsNetshPlaceholdersExactly) {
  EXPECT_EQ(WifiContext::_nullIfEmpty("  Home  "), "Home");
  EXPECT_FALSE(WifiContext::_nullIfEmpty(""));
  EXPECT_FALSE(WifiContext::_nullIfEmpty("   "));
  EXPECT_FALSE(WifiContext::_nullIfEmpty(" N/A "));
  EXPECT_FALSE(WifiContext::_nullIfEmpty("disconnected"));
  EXPECT_EQ(WifiContext::_nullIfEmpty("n/a"), "n/a");
  EXPECT_EQ(WifiContext::_nullIfEmpty("Disconnected"), "Disconnected");
}

TEST(WifiContextParseWindowsAdapter, OnlyANative80211MediumWithASpeedGivesARate) {
  const auto wifi = WifiContext::parseWindowsAdapter(wifiFixture("link_adapter_wifi.json"));
  WifiObservation expected;
  expected.txRateMbps = 867;  // 866,700,000 bit/s
  EXPECT_EQ(wifi, expected);

  // Each text breaks one condition: it must be a JSON object, medium must be the number 9 and not
  // the string, and speedBps must be a number above zero. A failure yields the empty observation,
  // not an exception.
  for (const char* text : {"", "not json", "[9, 1000]", R"({"medium":9,"speedBps":0})",
                           R"({"medium":"9","speedBps":866700000})",
                           R"({"medium":9,"speedBps":"866700000"})", R"({"medium":9})"}) {
    EXPECT_EQ(WifiContext::parseWindowsAdapter(text), WifiObservation{}) << text;
  }
  EXPECT_EQ(WifiContext::parseWindowsAdapter(wifiFixture("link_adapter_ethernet.json")),
            WifiObservation{});
  // A speed beyond any real link saturates instead of overflowing the rate.
  EXPECT_EQ(WifiContext::parseWindowsAdapter(R"({"medium":9,"speedBps":1e300})").txRateMbps,
            std::optional<int>(std::numeric_limits<int>::max()));
}

}  // namespace
}  // namespace lanternwick
