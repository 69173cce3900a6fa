// The network-stack evidence: the Windows transfer read (recorded English and German output),
// the Linux egress queue read (recorded tc JSON, and tc run for real in a namespace), their
// evidence lines, and the controller group's consent rules.
#include "app/core/async_signal.h"
#include "app/core/clock.h"
#include "app/features/diagnostics/linux_qdisc_reader.h"
#include "app/features/diagnostics/network_stack_controller.h"
#include "app/features/diagnostics/windows_transfer_activity.h"
#include "app/platform/process_desktop_command_runner.h"
#include "support/fixture_file.h"
#include "support/run_task.h"
#include "support/scripted_command_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace lanternwick {
namespace {

using test::ScriptedCommandRunner;
using test::ScriptedStep;

// Two fixed times a day apart: the read at day 20000 and the test it followed at day 19999. The
// read time also serves as the time of a newer test, which must break the tie between read and
// test.
const DateTime kStackAt =
    DateTime::local(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 20000));
const DateTime kTestAt =
    DateTime::local(std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 19999));

std::string stackWindowsFixture(const char* name) {
  return test::readFixture(std::string(WINDOWS_FIXTURES) + "/" + name);
}
std::string stackLinuxFixture(const char* name) {
  return test::readFixture(std::string(LINUX_FIXTURES) + "/" + name);
}

TEST(WindowsTransferActivity, ParsesTheScriptsOutput) {
  struct Case {
    const char* name;
    std::string text;
    // The first flag says that a JSON object was found at all. The other two say which parts of it
    // could be read, so an object full of nulls is available with nothing read.
    bool available, doRead, bitsRead;
    int downloading, foreground, bits;
    // An empty optional means not known, which has to stay apart from a rate of zero, a connection
    // that is not metered or a count of none.
    std::optional<double> down, up;
    std::optional<bool> metered;
    std::optional<int> servers, doh;
  };
  // The edge cases follow from small inputs. Status words are trimmed and compared without regard
  // to case, and a lone object counts as a list of one. Of Connecting, Suspended and transferring,
  // two count as BITS transfers. The cost text needs four parts: "Unknown|False|True|False" means
  // metered, while three parts leave it unknown. A server count of 3.9 is cut to 3, and a count
  // given as text is not taken.
  const Case cases[] = {
      {"English recording: warning first, a lone BITS job printed bare",
       stackWindowsFixture("transfer_activity_en.txt"), true, true, true, 2, 1, 1, 24.512, 0.048,
       false, 2, 1},
      {"German recording: empty lists, rates as text, fixed cost",
       stackWindowsFixture("transfer_activity_de.txt"), true, true, true, 0, 0, 0, 0.0, 0.0, true,
       1, 1},
      {"every step failed",
       R"({"do":null,"perf":null,"bits":null,"cost":null,"dns":null})",
       true,
       false,
       false,
       0,
       0,
       0,
       {},
       {},
       {},
       {},
       {}},
      {"perf alone counts as read; a negative rate is none",
       R"({"perf":{"DownlinkUsageBps":-5,"UplinkUsageBps":"x"},"cost":"Unknown|False|True|False"})",
       true,
       true,
       false,
       0,
       0,
       0,
       {},
       {},
       true,
       {},
       {}},
      {"no internet profile",
       R"({"do":{"Status":"downloading ","Priority":" FOREGROUND"},"cost":"none"})",
       true,
       true,
       false,
       1,
       1,
       0,
       {},
       {},
       {},
       {},
       {}},
      {"three cost parts, counts truncated",
       R"({"bits":["Connecting","Suspended","transferring"],"cost":"Unrestricted|False|False","dns":{"servers":3.9,"doh":"1"}})",
       true,
       false,
       true,
       0,
       0,
       2,
       {},
       {},
       {},
       3,
       {}},
      {"no object at all",
       "Get-DeliveryOptimizationStatus : access denied",
       false,
       false,
       false,
       0,
       0,
       0,
       {},
       {},
       {},
       {},
       {}},
      {"broken JSON", "{\"do\":[", false, false, false, 0, 0, 0, {}, {}, {}, {}, {}},
      {"a list, not an object", "[{\"do\":[]}]", false, false, false, 0, 0, 0, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = parseWindowsTransferActivity(c.text, kStackAt);
    EXPECT_EQ(a.at, kStackAt);
    EXPECT_EQ(a.available, c.available);
    EXPECT_EQ(a.deliveryOptimizationRead, c.doRead);
    EXPECT_EQ(a.bitsRead, c.bitsRead);
    EXPECT_EQ(a.doDownloading, c.downloading);
    EXPECT_EQ(a.doForegroundDownloading, c.foreground);
    EXPECT_EQ(a.bitsTransferring, c.bits);
    // Presence is compared first and the value after that. A missing rate is then reported as a
    // failed check and an empty optional is not dereferenced.
    EXPECT_EQ(a.doDownlinkUsageMbps.has_value(), c.down.has_value());
    if (a.doDownlinkUsageMbps && c.down) {
      // Rates are converted from bits per second to megabits, so they are compared with a small
      // tolerance and not for exact equality.
      EXPECT_NEAR(*a.doDownlinkUsageMbps, *c.down, 1e-9);
    }
    EXPECT_EQ(a.doUplinkUsageMbps.has_value(), c.up.has_value());
    if (a.doUplinkUsageMbps && c.up) {
      EXPECT_NEAR(*a.doUplinkUsageMbps, *c.up, 1e-9);
    }
    EXPECT_EQ(a.metered, c.metered);
    EXPECT_EQ(a.dnsServerCount, c.servers);
    EXPECT_EQ(a.dohCapableServerCount, c.doh);
  }
}

TEST(WindowsTransferActivity, EvidenceLinesSayWhatWasRunningAndWhetherItOverlappedTheTest) {
  const std::string untied = "Windows background transfers (read on request, not tied to a test): ";
  const std::string tied =
      "Windows background transfers (read as the latest Lanternwick test finished): ";
  // Expected only when the read is tied to the newest test and a download was in progress. The
  // same recording without the tie must lose this sentence.
  const std::string wuSentence =
      "A Windows Update download was likely active during the test, so its throughput and loaded "
      "latency may include that traffic; a retest once it finishes would confirm.";
  const std::string idle =
      "none in progress (Delivery Optimization idle; no BITS jobs for this user; other users' "
      "BITS jobs need admin to see).";
  struct Case {
    const char* name;
    std::string text;
    // A read is tied when the test it followed is still the newest one, that is, when these two
    // times are equal. With either missing, the expected lines use the untied opening.
    std::optional<DateTime> afterTest;
    std::optional<DateTime> newest;
    std::vector<std::string> lines;
  };
  // Rates are shown with one decimal and halves go up: 150000 bit/s is 0.15 and becomes 0.2,
  // 250000 is 0.25 and becomes 0.3. Plain printf rounding would typically give 0.1 and 0.2. A rate
  // of 50000 bit/s, 0.05 Mbit/s, is under the limit of 0.1 and left out, as is the 0.048 up in the
  // English recording. A DNS server count of zero gives no settings line.
  const Case cases[] = {
      {"English recording, read after the newest test",
       stackWindowsFixture("transfer_activity_en.txt"),
       kTestAt,
       kTestAt,
       {tied +
            "Delivery Optimization (Windows Update/Store) had 2 downloads in progress (1 at "
            "foreground priority); Delivery Optimization was using 24.5 Mbps down; 1 BITS job "
            "of this user transferring. " +
            wuSentence,
        "Windows network settings: connection not metered; 1 of 2 configured DNS servers have a "
        "DNS-over-HTTPS template (DoH available; per-adapter use not read)."}},
      {"a newer test unties the read",
       stackWindowsFixture("transfer_activity_en.txt"),
       kTestAt,
       kStackAt,
       {untied + "Delivery Optimization (Windows Update/Store) had 2 downloads in progress (1 at "
                 "foreground priority); Delivery Optimization was using 24.5 Mbps down; 1 BITS "
                 "job of this user transferring.",
        "Windows network settings: connection not metered; 1 of 2 configured DNS servers have a "
        "DNS-over-HTTPS template (DoH available; per-adapter use not read)."}},
      {"German recording, idle: no Windows Update sentence even when tied",
       stackWindowsFixture("transfer_activity_de.txt"),
       kTestAt,
       kTestAt,
       {tied + idle,
        "Windows network settings: Windows marks this connection as metered; 1 of 1 configured "
        "DNS server have a DNS-over-HTTPS template (DoH available; per-adapter use not read)."}},
      {"a rate under 0.1 Mbit/s is neither named nor activity",
       R"({"perf":{"DownlinkUsageBps":50000,"UplinkUsageBps":150000},"dns":{"servers":0,"doh":0}})",
       {},
       {},
       {untied + "Delivery Optimization was using 0.2 Mbps up."}},
      {"one download, up and down rates, no DNS servers",
       R"({"do":[{"Status":"Downloading","Priority":"Background"}],"perf":{"DownlinkUsageBps":1000000,"UplinkUsageBps":250000}})",
       {},
       {},
       {untied + "Delivery Optimization (Windows Update/Store) had 1 download in progress; "
                 "Delivery Optimization was using 1.0 Mbps down and 0.3 Mbps up."}},
      {"nothing readable but the settings",
       R"({"cost":"Variable|False|False|False"})",
       {},
       {},
       {"Windows network settings: Windows marks this connection as metered."}},
      {"an unread activity", "no json", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto activity = parseWindowsTransferActivity(c.text, kStackAt);
    // Records which test the read followed. Without this step the activity stays untied whatever
    // the newest test is.
    if (c.afterTest) activity = activity.copyWith(*c.afterTest);
    // Lines past 360 characters are cut (the tied English line is one of them).
    std::vector<std::string> expected;
    // The expected text goes through the same cut as the real one, so this test checks the wording
    // and the one below checks the cutting.
    for (const auto& line : c.lines) expected.push_back(capEvidenceLine(line));
    EXPECT_EQ(windowsTransferAiEvidenceLines(activity, c.newest), expected);
  }
  EXPECT_TRUE(windowsTransferAiEvidenceLines(std::nullopt, kTestAt).empty());
}

TEST(WindowsTransferActivity, LongLinesAreCutAt360Characters) {
  const std::string exact(360, 'a');
  // A line of exactly 360 characters is still whole, and the cut starts at 361.
  EXPECT_EQ(capEvidenceLine(exact), exact);
  const std::string longer = exact + "b";
  // The three dots count towards the limit: 357 letters and the dots make 360 again.
  EXPECT_EQ(capEvidenceLine(longer), std::string(357, 'a') + "...");
  // 356 letters and an emoji (two UTF-16 units) at the cut: the pair is not split.
  const std::string emoji = std::string(356, 'a') + "\xF0\x9F\x98\x80" + std::string(10, 'c');
  // The line has 356 + 2 + 10 = 368 units. A cut after 357 would fall between the two halves of
  // the emoji, so it moves back to 356 and the result is 359 long.
  EXPECT_EQ(capEvidenceLine(emoji), std::string(356, 'a') + "...");
}

TEST(WindowsTransferActivityReader, RunsTheHiddenScriptAndNeverFails) {
  ManualClock clock(std::chrono::system_clock::time_point{} + std::chrono::hours(1000));
  struct Case {
    const char* name;
    ScriptedStep step;
    bool available;
  };
  // The non-zero exit comes with a recording that would parse well, so its expected result proves
  // that the exit code is judged before the text. A time-out and a missing tool must end in an
  // unavailable result too, not in an exception.
  const Case cases[] = {
      {"recorded output", ScriptedStep::answer(0, stackWindowsFixture("transfer_activity_de.txt")),
       true},
      {"non-zero exit", ScriptedStep::answer(1, stackWindowsFixture("transfer_activity_en.txt")),
       false},
      {"time-out", ScriptedStep::timedOut(), false},
      {"no PowerShell", ScriptedStep::missingTool(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedCommandRunner runner;
    runner.then(c.step);
    WindowsTransferActivityReader reader(runner, clock);
    const auto activity = test::runTask(reader.read());
    EXPECT_EQ(activity.available, c.available);
    // The time is set even when nothing could be read, so a failed attempt still says when it was
    // made.
    EXPECT_EQ(activity.at, DateTime::local(clock.now()));
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].executable, "powershell.exe");
    // The order matters: PowerShell takes what follows -Command as the command, so the options
    // have to stand before it.
    const std::vector<std::string> head{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                        "-Command"};
    // The sixth argument is the script itself. It is counted here but its text is not compared, so
    // the script may change without touching this test.
    ASSERT_EQ(runner.calls[0].arguments.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(runner.calls[0].arguments.begin(),
                                       runner.calls[0].arguments.begin() + 5),
              head);
    EXPECT_EQ(runner.calls[0].timeout, std::chrono::seconds(15));
  }
}

TEST(LinuxQdisc, ClassifiesKinds) {
  // Containers only hold other disciplines, so the evidence line looks to their leaves for the
  // verdict. A kind that is not recognised is unknown and is not taken for a plain queue.
  const std::pair<const char*, QdiscClass> cases[] = {
      {"fq_codel", QdiscClass::aqm},
      {"cake", QdiscClass::aqm},
      {"dualpi2", QdiscClass::aqm},
      {"fq", QdiscClass::fairQueue},
      {"sfq", QdiscClass::fairQueue},
      {"pfifo_fast", QdiscClass::fifo},
      {"pfifo_head_drop", QdiscClass::fifo},
      {"noqueue", QdiscClass::none},
      {"mq", QdiscClass::container},
      {"htb", QdiscClass::container},
      {"ets", QdiscClass::container},
      {"netem", QdiscClass::unknown},
      {"", QdiscClass::unknown},
  };
  for (const auto& [kind, expected] : cases) EXPECT_EQ(classifyQdisc(kind), expected) << kind;
}

// Builds a snapshot from recorded JSON without running a tool. The second argument stands in for
// the interface that the default route would have named, and is empty where the route could not be
// read.
QdiscSnapshot stackSnapshotOf(const std::string& json, std::optional<std::string> preferred) {
  QdiscSnapshot s;
  s.at = kStackAt;
  auto entries = parseTcQdiscJson(json);
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded here
  // and the entries are left empty by the test below it.
  EXPECT_TRUE(entries.has_value());
  if (entries) s.entries = *entries;
  s.preferredInterface = std::move(preferred);
  return s;
}

TEST(LinuxQdisc, EvidenceLineDescribesTheEgressQueue) {
  const std::string head =
      "Linux queue discipline on this computer's default-route interface (tc): ";
  // Part of each expected line, so that a reader does not take the verdict for one about the whole
  // connection.
  const std::string tail = ". This covers only this computer's own egress, not the router or ISP.";
  const std::string aqm =
      "active queue management, so this computer's own upload queue is kept short";
  struct Case {
    const char* name;
    QdiscSnapshot snapshot;
    std::vector<std::string> lines;
  };
  // One recording serves three cases: the wired card by name, the same card found without a route,
  // and the Wi-Fi card.
  const std::string mq = stackLinuxFixture("tc_qdisc_mq_fq_codel.json");
  // The counters come from the leaves and not from the container above them: htb reports 9 drops
  // and its pfifo 1, and the line says 1 drop. A counter absent from the JSON is shown as 0.
  // Leaves of different kinds are joined with a slash and get no verdict on their delay. Without a
  // preferred interface, loopback is passed over, so a snapshot with nothing else gives no line.
  const Case cases[] = {
      {"multi-queue card with fq_codel leaves",
       stackSnapshotOf(mq, "enp3s0"),
       {head + "fq_codel across 4 transmit queues, " + aqm +
        ". Counters since the qdisc was created: 3 drops, 3 ECN marks, backlog now 1514 bytes" +
        tail}},
      {"without the route: the first real root that is not lo",
       stackSnapshotOf(mq, std::nullopt),
       {head + "fq_codel across 4 transmit queues, " + aqm +
        ". Counters since the qdisc was created: 3 drops, 3 ECN marks, backlog now 1514 bytes" +
        tail}},
      {"Wi-Fi without a qdisc",
       stackSnapshotOf(mq, "wlp2s0"),
       {head +
        "noqueue, no qdisc; for Wi-Fi the driver may still manage the queue internally, which "
        "tc cannot see. Counters since the qdisc was created: 0 drops, 0 ECN marks, backlog "
        "now 0 bytes" +
        tail}},
      {"CAKE shaping",
       stackSnapshotOf(stackLinuxFixture("tc_qdisc_cake.json"), "eth0"),
       {head + "cake, " + aqm +
        ". Counters since the qdisc was created: 12 drops, 5 ECN marks, backlog now 3028 bytes; "
        "CAKE shaping to 20.0 Mbit/s; 3 tins, worst peak delay 18.3 ms" +
        tail}},
      {"plain fifo under a shaper",
       stackSnapshotOf(R"([{"kind":"htb","dev":"eth0","root":true,"drops":9},
                      {"kind":"pfifo","dev":"eth0","parent":"1:1","drops":1,"backlog":0}])",
                       "eth0"),
       {head +
        "pfifo under htb, a plain first-in-first-out queue with no active queue management, so "
        "this computer's own upload queue can add delay under load (fq_codel or cake would "
        "fix that; changing it needs root). Counters since the qdisc was created: 1 drop, 0 "
        "ECN marks, backlog now 0 bytes" +
        tail}},
      {"mixed leaves",
       stackSnapshotOf(R"([{"kind":"mq","dev":"eth0","root":true},
                      {"kind":"fq","dev":"eth0"},{"kind":"pfifo_fast","dev":"eth0"}])",
                       "eth0"),
       {head +
        "fq/pfifo_fast, a mix of disciplines. Counters since the qdisc was created: 0 drops, "
        "0 ECN marks, backlog now 0 bytes" +
        tail}},
      {"only loopback",
       stackSnapshotOf(R"([{"kind":"noqueue","dev":"lo","root":true}])", std::nullopt),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const auto& line : c.lines) expected.push_back(capEvidenceLine(line));
    EXPECT_EQ(qdiscAiEvidenceLines(c.snapshot), expected);
  }
  QdiscSnapshot failed;
  // A failed read gives no evidence line, so the reader sees nothing about queues instead of a
  // line of zeros.
  failed.failure = QdiscReadFailure::unavailable;
  EXPECT_TRUE(qdiscAiEvidenceLines(failed).empty());
  EXPECT_TRUE(qdiscAiEvidenceLines(std::nullopt).empty());
  // The plain text form of tc is refused as a whole, which keeps a read without JSON support apart
  // from a machine with no queues.
  EXPECT_FALSE(parseTcQdiscJson("qdisc noqueue 0: dev lo root refcnt 2").has_value());
  EXPECT_EQ(parseDefaultRouteInterface(R"([{"dst":"default","gateway":"192.0.2.1","dev":"eth0"}])"),
            "eth0");
  // An empty route list is a valid answer that names no interface, not an error.
  EXPECT_EQ(parseDefaultRouteInterface("[]"), std::nullopt);
}

TEST(LinuxQdiscReader, ReadsThisMachinesQueuesWithTheRealTools) {
  ProcessDesktopCommandRunner runner;
  const QdiscSnapshot s = test::runTask(LinuxQdiscReader(runner, SystemClock::instance()).read());
  // A missing tc is the one failure that skips the test. Another failure stops it at the assertion
  // below.
  if (s.failure == QdiscReadFailure::unavailable) GTEST_SKIP() << "tc is not installed";
  ASSERT_EQ(s.failure, QdiscReadFailure::none);
  bool loopback = false;
  // The machine's other interfaces are unknown to the test, so it looks for loopback, which a
  // Linux system has in any case.
  for (const auto& e : s.entries) loopback |= e.interface == "lo" && e.root;
  EXPECT_TRUE(loopback);
}

// Runs every command inside one network namespace, so the real tc and ip read it.
class NamespaceCommandRunner final : public DesktopCommandRunner {
 public:
  using DesktopCommandRunner::run;
  explicit NamespaceCommandRunner(std::string ns) : ns_(std::move(ns)) {}
  QCoro::Task<DesktopCommandResult> run(std::string executable, std::vector<std::string> arguments,
                                        std::chrono::milliseconds timeout) override {
    // The command becomes "ip netns exec <namespace> tc ...", with the tool's name moved into the
    // arguments and ip as the program that is started.
    std::vector<std::string> wrapped{"netns", "exec", ns_, std::move(executable)};
    for (auto& a : arguments) wrapped.push_back(std::move(a));
    // The time-out covers ip and the tool it starts together.
    co_return co_await inner_.run("ip", std::move(wrapped), timeout);
  }

 private:
  std::string ns_;
  ProcessDesktopCommandRunner inner_;
};

bool stackBedRun(const std::string& command) {
  // The command goes through the shell with its output thrown away, so a failed setup step shows
  // as false without its message.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(LinuxQdiscReader, NamesAFifoUnderAShaperOnTheDefaultRouteInANamespace) {
  // Creating a namespace needs root, and the trial listing finds out whether ip supports it here.
  if (::geteuid() != 0 || !stackBedRun("ip netns list")) GTEST_SKIP() << "needs root and ip netns";
  // The process id keeps the names of parallel runs apart. It is cut to its last five digits:
  // 4123456 gives lwqd23456a and lwqd23456b.
  const std::string tag = std::to_string(::getpid() % 100000);
  const std::string a = "lwqd" + tag + "a", b = "lwqd" + tag + "b";
  // An ASSERT that fails returns from the test at once, so the namespaces are removed in a
  // destructor. It is set up before they are created, and deleting one that does not exist merely
  // returns false, which is ignored here.
  struct Cleanup {
    std::string a, b;
    ~Cleanup() {
      stackBedRun("ip netns del " + a);
      stackBedRun("ip netns del " + b);
    }
  } cleanup{a, b};
  const std::string q = "tc -n " + a + " ";
  ASSERT_TRUE(stackBedRun("ip netns add " + a) && stackBedRun("ip netns add " + b));
  // A veth device comes as a pair, so the second namespace is there to hold the other end.
  // Deleting the namespaces takes the devices with them.
  ASSERT_TRUE(stackBedRun("ip link add qd0 netns " + a + " type veth peer name qd1 netns " + b));
  ASSERT_TRUE(stackBedRun("ip -n " + a + " link set qd0 up") &&
              stackBedRun("ip -n " + a + " addr add 10.231.0.2/24 dev qd0") &&
              stackBedRun("ip -n " + a + " route add default via 10.231.0.1 dev qd0"));
  // Each step hangs on the one before: the class needs the htb root 1:, and the pfifo needs the
  // class 1:1 as its parent. Traffic without a class goes to 1:1 because of "default 1".
  ASSERT_TRUE(stackBedRun(q + "qdisc replace dev qd0 root handle 1: htb default 1") &&
              stackBedRun(q + "class add dev qd0 parent 1: classid 1:1 htb rate 10mbit") &&
              stackBedRun(q + "qdisc add dev qd0 parent 1:1 handle 10: pfifo limit 50"));
  NamespaceCommandRunner runner(a);
  const QdiscSnapshot s = test::runTask(LinuxQdiscReader(runner, SystemClock::instance()).read());
  ASSERT_EQ(s.failure, QdiscReadFailure::none);
  // Shows that the interface was found through the default route inside the namespace, not on the
  // host.
  EXPECT_EQ(s.preferredInterface, "qd0");
  const auto lines = qdiscAiEvidenceLines(s);
  ASSERT_EQ(lines.size(), 1u);
  // Only the opening is compared, because the counters that follow come from a live queue and can
  // differ between runs.
  EXPECT_NE(lines[0].find("(tc): pfifo under htb, a plain first-in-first-out queue"),
            std::string::npos)
      << lines[0];
}

// A reader that answers when the test lets it, so a consent can change while it runs.
class HeldTransferReader final : public WindowsTransferActivityReader {
 public:
  HeldTransferReader(DesktopCommandRunner& r, const Clock& c)
      : WindowsTransferActivityReader(r, c) {}
  QCoro::Task<WindowsTransferActivity> read() override {
    // Counted before the wait, so a read that has begun but not finished is already visible to the
    // test.
    ++reads;
    co_await release.wait();
    // The text is parsed after the release, so a test may replace it up to that moment. The result
    // carries the fixed time and not the clock's.
    co_return parseWindowsTransferActivity(text, kStackAt);
  }
  // One block below fires this before its read begins, and so relies on the signal staying fired
  // for a later wait.
  AsyncSignal<> release;
  std::string text = stackWindowsFixture("transfer_activity_en.txt");
  int reads = 0;
};

// The group's callbacks hold a pointer to this object, so it must stay where it was built and not
// be copied or moved. The runner and clock come first because the readers take them, and the
// readers come before the group for the same reason.
struct StackGroupFixture {
  ScriptedCommandRunner runner;
  ManualClock clock{std::chrono::system_clock::time_point{}};
  HeldTransferReader windowsReader{runner, clock};
  LinuxQdiscReader linuxReader{runner, clock};
  // Asked through a callback, not handed over as a value, so a test can change it while a read is
  // waiting.
  bool consent = true;
  std::optional<DateTime> newest;
  int notifications = 0;
  // With the leading flag true, the group reads through the Windows reader in these tests. The
  // Linux reader fills its place but its runner has no scripted steps.
  NetworkStackController group{
      windowsReader,
      linuxReader,
      {true, [this] { return consent; }, [this] { return newest; }, [this] { ++notifications; }}};
};

TEST(NetworkStackController, ReadsOnlyWithConsentOneAtATimeAndDropsAReadWhoseConsentWasWithdrawn) {
  {
    SCOPED_TRACE("tied to the test it followed; a second request while reading does nothing");
    StackGroupFixture f;
    f.newest = kTestAt;
    // Tasks start at once and run up to their first wait.
    auto firstRun = f.group.read(kTestAt);
    EXPECT_TRUE(f.group.isReading());
    // This request has to end at once, although the first is still held. If it started a read of
    // its own, it would wait for a signal that is fired further down.
    test::runTask(f.group.read(std::nullopt));
    EXPECT_EQ(f.windowsReader.reads, 1);
    f.windowsReader.release.fire();
    test::runTask(std::move(firstRun));
    EXPECT_FALSE(f.group.isReading());
    ASSERT_TRUE(f.group.transferActivity());
    EXPECT_EQ(f.group.transferActivity()->afterTestAt, kTestAt);
    // One notification as the read starts and one as it ends. The request that was turned away
    // adds none.
    EXPECT_EQ(f.notifications, 2);
    // One line for the transfers and one for the network settings. The size is asserted because
    // the first line is used next.
    ASSERT_EQ(f.group.evidenceLines().size(), 2u);
    EXPECT_NE(f.group.evidenceLines()[0].find("read as the latest Lanternwick test finished"),
              std::string::npos);
    EXPECT_FALSE(f.group.readFailed());
  }
  {
    SCOPED_TRACE("consent withdrawn while the read runs");
    StackGroupFixture f;
    auto run = f.group.read(std::nullopt);
    // The read has already passed its check at the start, so what drops the result is a second
    // look at the consent after the wait.
    f.consent = false;
    f.windowsReader.release.fire();
    test::runTask(std::move(run));
    EXPECT_FALSE(f.group.transferActivity());
    // A read dropped for lack of consent is not a failure, so nobody is told that something went
    // wrong.
    EXPECT_FALSE(f.group.readFailed());
  }
  {
    SCOPED_TRACE("no consent: nothing is read");
    StackGroupFixture f;
    f.consent = false;
    test::runTask(f.group.read(std::nullopt));
    EXPECT_EQ(f.windowsReader.reads, 0);
    // Consent is checked before the reading state changes, so listeners are not told about a read
    // that does not happen.
    EXPECT_EQ(f.notifications, 0);
  }
  {
    SCOPED_TRACE("an unread result is a failed read; a denial drops it");
    StackGroupFixture f;
    f.windowsReader.text = "not json";
    // Fired before the read, since the next line waits for the task and would leave no chance to
    // release it.
    f.windowsReader.release.fire();
    test::runTask(f.group.read(std::nullopt));
    // The reader did return, but text without a JSON object gives an unavailable activity, and
    // that counts as a failed read.
    EXPECT_TRUE(f.group.readFailed());
    f.group.dropReads();
    // Dropping the reads clears the failure mark as well as the results, so nothing of the earlier
    // read remains to be shown.
    EXPECT_FALSE(f.group.readFailed());
    EXPECT_TRUE(f.group.evidenceLines().empty());
  }
}

}  // namespace
}  // namespace lanternwick
