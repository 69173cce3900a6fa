/*
 * Checks how the details of the current link are read from Windows tools through a fake command
 * runner. The reader asks `netsh` first and turns to a PowerShell adapter query only if that
 * command fails; whatever goes wrong, the caller gets an empty detail and no exception.
 * `fromObservation` is also tested directly, as is the merge of a detail into a connection
 * context. One test uses the real runner, and only where neither tool is installed.
 */
#include "app/features/network_awareness/link_detail_reader.h"

#include "app/platform/process_desktop_command_runner.h"
#include "fake_command_runner.h"
#include "support/fixture_file.h"
#include "support/run_task.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

std::string fixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}

// What the adapter query can contribute: the type and the rate, with band and signal left absent.
LinkDetail wifiRateOnly(int mbps) {
  LinkDetail detail;
  detail.interfaceType = "wifi";
  detail.txRateMbps = mbps;
  return detail;
}

TEST(LinkDetailReader, ReadsTheWifiFiguresFromNetsh) {
  test::FakeCommandRunner runner;
  runner.answer("netsh", 0, fixture("netsh_wlan_interfaces_en.txt"));
  LinkDetailReader reader(runner, std::chrono::seconds(15));
  const LinkDetail detail = test::runTask(reader.read());

  LinkDetail expected;
  expected.interfaceType = "wifi";
  expected.band = "5 GHz";
  expected.signalDbm = -58;
  expected.txRateMbps = 867;
  EXPECT_EQ(detail, expected);

  ASSERT_EQ(runner.calls().size(), 1u);  // no adapter query after a good netsh answer
  EXPECT_EQ(runner.calls()[0].executable, "netsh");
  EXPECT_EQ(runner.calls()[0].arguments, (std::vector<std::string>{"wlan", "show", "interfaces"}));
  EXPECT_EQ(runner.calls()[0].timeout, std::chrono::seconds(15));
}

TEST(LinkDetailReader, FallsBackToTheDefaultRouteAdapterWhenNetshFails) {
  test::FakeCommandRunner runner;
  // The exit code 1 is what sends the reader on to the second command.
  runner.answer("netsh", 1, "The Wireless AutoConfig Service (wlansvc) is not running.\r\n");
  runner.answer("powershell", 0, fixture("link_adapter_wifi.json"));
  LinkDetailReader reader(runner, std::chrono::milliseconds(2500));
  EXPECT_EQ(test::runTask(reader.read()), wifiRateOnly(867));

  ASSERT_EQ(runner.calls().size(), 2u);
  const auto& query = runner.calls()[1];
  EXPECT_EQ(query.executable, "powershell");
  EXPECT_EQ(query.arguments, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                       LinkDetailReader::adapterScript()}));
  // The second command gets the full limit given to the constructor, not what the first one left
  // over, so a read in which both hang can take twice that time.
  EXPECT_EQ(query.timeout, std::chrono::milliseconds(2500));
  // The script is passed as one argument, and the command-line parsing of powershell.exe drops
  // double quotes, so the script has to do without them.
  EXPECT_EQ(query.arguments[3].find('"'), std::string::npos);
}

TEST(LinkDetailReader, AnythingButAWifiAdapterGivesTheEmptyDetail) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; one that
    // captured a variable would not convert.
    void (*script)(test::FakeCommandRunner&);
  };
  const Case cases[] = {
      {"both tools missing", [](test::FakeCommandRunner&) {}},
      {"ethernet adapter",
       [](test::FakeCommandRunner& r) {
         // A time-out of `netsh` is handled like a failure, so the reader goes on to the adapter
         // query, which then finds Ethernet.
         r.fail("netsh", DesktopCommandTimeout("netsh", std::chrono::seconds(15)));
         r.answer("powershell", 0, fixture("link_adapter_ethernet.json"));
       }},
      {"adapter query fails",
       [](test::FakeCommandRunner& r) {
         r.answer("netsh", 1, "");
         // The output is the same JSON that gives 867 Mbps in the fallback test. Only the exit
         // code differs, so it alone must make the reader reject the answer.
         r.answer("powershell", 1, fixture("link_adapter_wifi.json"));
       }},
      {"adapter speed 0",
       [](test::FakeCommandRunner& r) {
         // `netsh` has no script here and so counts as missing, which brings the reader to this
         // answer. A speed of 0 is no usable rate and must not come out as a Wi-Fi link of 0 Mbps.
         r.answer("powershell", 0, R"({"medium":9,"speedBps":0})");
       }},
      // netsh answered (exit 0), so its answer stands and no adapter query runs.
      {"no wireless interface",
       [](test::FakeCommandRunner& r) {
         r.answer("netsh", 0, fixture("netsh_wlan_no_interface_en.txt"));
         // If this answer were ever used, the detail would hold a rate and the comparison with the
         // empty detail would fail.
         r.answer("powershell", 0, fixture("link_adapter_wifi.json"));
       }},
  };
  for (const auto& c : cases) {
    // A new runner for each case keeps answers that were scripted but not used out of the next
    // one.
    test::FakeCommandRunner runner;
    c.script(runner);
    LinkDetailReader reader(runner);
    EXPECT_EQ(test::runTask(reader.read()), LinkDetail::empty()) << c.name;
  }
}

TEST(LinkDetailReader, ABssidAloneMakesTheLinkWifi) {
  WifiObservation observation;
  observation.bssid = "9c:53:22:aa:bb:cc";
  const LinkDetail detail = LinkDetailReader::fromObservation(observation);
  EXPECT_EQ(detail.interfaceType, "wifi");
  EXPECT_FALSE(detail.band);
  EXPECT_FALSE(detail.signalDbm);

  WifiObservation bandOnly;  // a band is derived, never seen on its own
  bandOnly.band = "5 GHz";
  EXPECT_EQ(LinkDetailReader::fromObservation(bandOnly), LinkDetail::empty());
}

TEST(LinkDetailReader, GermanNetshGivesTheSignalOnly) {
  test::FakeCommandRunner runner;
  runner.answer("netsh", 0, fixture("netsh_wlan_interfaces_de.txt"));
  LinkDetailReader reader(runner);
  // From the German text only the signal is expected; band and rate stay absent, and the adapter
  // query does not fill them in, because `netsh` itself succeeded.
  LinkDetail expected;
  expected.interfaceType = "wifi";
  expected.signalDbm = -65;
  EXPECT_EQ(test::runTask(reader.read()), expected);
}

TEST(LinkDetail, MapsOntoTheConnectionContext) {
  LinkDetail detail;
  detail.interfaceType = "wifi";
  detail.band = "2.4 GHz";
  detail.signalDbm = -61;
  detail.txRateMbps = 144;
  ConnectionContext context;
  context.city = "Leeds";
  context.wifiNoiseDbm = -92;  // an absent field keeps what the context had
  // The city and the noise value are set only in the context and the other link values only in the
  // detail, so the checks below show that the merge neither loses nor overwrites anything. A value
  // absent on both sides stays absent.
  const ConnectionContext merged = context.withLink(detail.toLinkFields());
  EXPECT_EQ(merged.city, "Leeds");
  EXPECT_EQ(merged.interfaceType, "wifi");
  EXPECT_EQ(merged.wifiBand, "2.4 GHz");
  EXPECT_EQ(merged.wifiSignalDbm, -61);
  EXPECT_EQ(merged.wifiTxRateMbps, 144);
  EXPECT_EQ(merged.wifiNoiseDbm, -92);
  EXPECT_FALSE(merged.wifiPhyMode);
  EXPECT_FALSE(merged.wifiChannelWidthMhz);
}

TEST(LinkDetailReader, WithoutTheWindowsToolsTheRealRunnerGivesTheEmptyDetail) {
  // If either tool is found, the result would depend on the machine's own network, so the test is
  // skipped.
  if (!QStandardPaths::findExecutable(QStringLiteral("netsh")).isEmpty() ||
      !QStandardPaths::findExecutable(QStringLiteral("powershell")).isEmpty()) {
    GTEST_SKIP() << "a Windows tool is installed here";
  }
  LinkDetailReader reader(ProcessDesktopCommandRunner::shared());
  EXPECT_EQ(test::runTask(reader.read()), LinkDetail::empty());
}

}  // namespace
}  // namespace lanternwick
