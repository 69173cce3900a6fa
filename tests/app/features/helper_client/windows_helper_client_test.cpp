/*
 * Drives the helper client against a scripted transport, so that the JSON lines it writes and its
 * reading of the replies can be checked without a running helper. A Rig pairs one client with one
 * FixedTransport, whose single reply answers each request, and runTask turns an operation's task
 * into a plain value. Tests of replies look at what an operation returns; tests of requests look
 * at the lines the transport kept. The last test leaves the client aside and checks which host and
 * port texts become a game endpoint.
 */
#include "app/features/helper_client/windows_helper_client.h"
#include "support/run_task.h"

#include <QFuture>
#include <QPromise>

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// Answers every request with one fixed reply line (or none), and keeps the requests.
class FixedTransport : public HelperTransport {
 public:
  explicit FixedTransport(std::optional<std::string> reply) : reply_(std::move(reply)) {}
  // The line is kept before the silent branch is taken, so a request that never gets an answer is
  // still recorded.
  QFuture<std::optional<std::string>> send(std::string line) override {
    lines.push_back(std::move(line));
    if (silent) {
      // A helper that never answers: the promise is kept but never fulfilled.
      pending_.emplace_back();
      // The promise has to stay alive in pending_: destroying an unfinished QPromise cancels its
      // future, and the client would then see an end instead of silence.
      pending_.back().start();
      return pending_.back().future();
    }
    return QtFuture::makeReadyFuture(reply_);
  }
  std::vector<std::string> lines;
  bool silent = false;

 private:
  std::optional<std::string> reply_;
  std::vector<QPromise<std::optional<std::string>>> pending_;
};

// transport must stay declared before client, because members are initialised in declaration order
// and client is built from transport. The shared pointer lets a test set silent or read lines
// after the client has been built. The 200 ms limit keeps the silent case short.
struct Rig {
  explicit Rig(std::optional<std::string> reply, bool enabled = true)
      : transport(std::make_shared<FixedTransport>(std::move(reply))),
        client(transport, enabled, 200ms) {}
  std::shared_ptr<FixedTransport> transport;
  WindowsHelperClient client;
};

// Runs every operation and describes the outcomes in one text, so a table can compare them.
std::string allOutcomes(WindowsHelperClient& c) {
  std::string out;
  const auto status = runTask(c.status());
  // Status has three outcomes, not two: on, off, and "-" when no status could be read at all.
  out += status ? (status->enabled ? "status:on " : "status:off ") : "status:- ";
  out += runTask(c.setEnabled(true)) ? "set:true " : "set:false ";
  out += runTask(c.renewLease()) ? "lease:true " : "lease:false ";
  out += runTask(c.traffic(3)) ? "traffic:list " : "traffic:- ";
  out += runTask(c.endpoints(4)) ? "endpoints:list " : "endpoints:- ";
  HelperPolicyRequest p;
  p.name = "lanternwick-shaper-00000000000000000000000000000000";
  // Commands return an empty optional on success, so an absent failure becomes "ok" and a present
  // one shows its sentence.
  const auto said = [](const std::optional<HelperFailure>& failure) {
    return failure ? failure->message : std::string("ok");
  };
  out += "policy:" + said(runTask(c.setPolicy(p))) + " ";
  out += "remove:" + said(runTask(c.removePolicy(p.name))) + " ";
  out += runTask(c.listPolicies()) ? "list:list " : "list:- ";
  out += "metric:" + said(runTask(c.setInterfaceMetric(3))) + " ";
  out += "restore:" + said(runTask(c.restoreInterfaceMetrics())) + " ";
  out += runTask(c.changedInterfaceMetrics()) ? "changed:list" : "changed:-";
  return out;
}

// The text allOutcomes gives when nothing usable came back: false for the yes-or-no operations,
// "-" for those that return an optional value, and the not-running sentence for each command.
const std::string kNoAnswer =
    "status:- set:false lease:false traffic:- endpoints:- policy:Lanternwick Helper is not "
    "running. "
    "remove:Lanternwick Helper is not running. list:- metric:Lanternwick Helper is not running. "
    "restore:Lanternwick Helper is not running. changed:-";

// A refusal carries the helper's code beside its sentence; a helper from before codes gives
// the sentence alone, and a code that is not a plain text is not taken.
TEST(WindowsHelperClient, ARefusalCarriesTheHelpersCodeWhenItGivesOne) {
  // The third reply has a number as its code, so the code stays empty while the sentence is kept.
  // The fourth has a code but no sentence, and "Refused." fills the gap without losing the code.
  const std::vector<std::pair<std::string, HelperFailure>> cases = {
      {R"({"ok":false,"error":"That adapter is no longer present.","code":"adapter_missing"})",
       {"adapter_missing", "That adapter is no longer present."}},
      {R"({"ok":false,"error":"That adapter is no longer present."})",
       {"", "That adapter is no longer present."}},
      {R"({"ok":false,"error":"Refused by Windows.","code":7})", {"", "Refused by Windows."}},
      {R"({"ok":false,"code":"restore_refused"})", {"restore_refused", "Refused."}},
  };
  for (const auto& [reply, failure] : cases) {
    Rig rig(reply);
    EXPECT_EQ(runTask(rig.client.setInterfaceMetric(3)), failure) << reply;
  }
}

TEST(WindowsHelperClient, EveryFormOfNoAnswerMapsToEachOperationsDefault) {
  // The replies are no line at all, valid JSON that is not an object, broken JSON, an empty line
  // and one refusal. That refusal is well formed, yet it has to read like no answer: its own
  // sentence must not appear, unlike the refusals in the tests of single commands.
  const std::optional<std::string> replies[] = {
      std::nullopt, "[1,2]", "5",
      "{not json",  "",      R"({"ok":false,"error":"This client is not allowed."})"};
  for (const auto& reply : replies) {
    Rig rig(reply);
    EXPECT_EQ(allOutcomes(rig.client), kNoAnswer) << reply.value_or("(none)");
  }
  // The reply here would be a success, so the defaults can come only from the client being
  // disabled. The empty list of lines shows that it did not even send a request.
  Rig disabled(R"({"ok":true,"version":"1"})", false);
  EXPECT_EQ(allOutcomes(disabled.client), kNoAnswer);
  EXPECT_TRUE(disabled.transport->lines.empty());
}

TEST(WindowsHelperClient, ASilentHelperIsAbandonedAfterTheTimeOut) {
  Rig rig(std::nullopt);
  rig.transport->silent = true;
  const auto began = std::chrono::steady_clock::now();
  // An answer that never comes is reported with the code "not_running", which lets a caller tell
  // it from a refusal by the helper.
  EXPECT_EQ(runTask(rig.client.setPolicy({})),
            (HelperFailure{"not_running", "Lanternwick Helper is not running."}));
  // The bound lies 10 ms under the client's 200 ms limit, which leaves room for a timer that fires
  // slightly early. There is no upper bound, so a slow machine cannot fail this line.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 190ms);
}

TEST(WindowsHelperClient, CommandsGiveTheHelpersOwnSentenceAndCode) {
  // Success needs a JSON true: the text "true" still counts as a refusal. A null error reads like
  // a missing one and gives "Refused.", while the number 5 is turned into the text "5". That
  // differs from the code, where a number is dropped.
  const std::pair<std::string, std::optional<HelperFailure>> cases[] = {
      {R"({"ok":true,"version":"1","policy":"x"})", std::nullopt},
      {R"({"ok":false})", HelperFailure{"", "Refused."}},
      {R"({"ok":false,"error":null})", HelperFailure{"", "Refused."}},
      {R"({"ok":false,"error":5})", HelperFailure{"", "5"}},
      {R"({"ok":"true","error":"Lanternwick Helper is turned off."})",
       HelperFailure{"", "Lanternwick Helper is turned off."}},
      {R"({"ok":false,"error":"DSCP must be 0-63.","code":"bad_request"})",
       HelperFailure{"bad_request", "DSCP must be 0-63."}},
      {R"({"ok":false,"error":"Windows did not confirm the policy, so it is not in place.","code":"not_confirmed"})",
       HelperFailure{"not_confirmed",
                     "Windows did not confirm the policy, so it is not in place."}},
  };
  for (const auto& [reply, result] : cases) {
    Rig rig(reply);
    EXPECT_EQ(runTask(rig.client.removePolicy("n")), result) << reply;
  }
  Rig ok(R"({"ok":true})");
  EXPECT_TRUE(runTask(ok.client.renewLease()));
  // The number 1 is not accepted as true, so the lease counts as not renewed.
  Rig notOk(R"({"ok":1})");
  EXPECT_FALSE(runTask(notOk.client.renewLease()));
}

TEST(WindowsHelperClient, WritesRequestsWithCmdFirstAndOptionalKeysOnlyWhenGiven) {
  Rig rig(R"({"ok":true})");
  HelperPolicyRequest p;
  p.name = "lanternwick-adaptive-00000000000000000000000000000000";
  p.precedence = 200;
  p.uploadBitsPerSecond = 64000;
  // Executable, DSCP and ports are unset here, and their keys must be absent from the line rather
  // than null or 0. The protocol is not set either, but it is written, as "Both".
  runTask(rig.client.setPolicy(p));
  // The same request is filled in further, so the precedence and upload limit from above must
  // appear again in the second line.
  p.executable = "game.exe";
  p.protocol = "UDP";
  p.dscp = 46;
  p.dstPortStart = 3074;
  p.dstPortEnd = 3075;
  runTask(rig.client.setPolicy(p));
  runTask(rig.client.endpoints(42));
  runTask(rig.client.setInterfaceMetric(7));
  runTask(rig.client.setEnabled(false));
  // An assertion rather than an expectation, since the lines below index into the list.
  ASSERT_EQ(rig.transport->lines.size(), 5u);
  EXPECT_EQ(
      rig.transport->lines[0],
      R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000","protocol":"Both","precedence":200,"uploadBitsPerSecond":64000})");
  // Whole lines are compared, so the order of the keys is fixed too: the new keys take their
  // places between the old ones instead of being added at the end.
  EXPECT_EQ(
      rig.transport->lines[1],
      R"({"cmd":"qos_set","name":"lanternwick-adaptive-00000000000000000000000000000000","executable":"game.exe","protocol":"UDP","precedence":200,"dscp":46,"uploadBitsPerSecond":64000,"dstPortStart":3074,"dstPortEnd":3075})");
  // The caller passed only the process number; the client adds the 60 seconds itself, just as it
  // adds the metric of 5 in the next line.
  EXPECT_EQ(rig.transport->lines[2], R"({"cmd":"endpoints","pid":42,"seconds":60})");
  EXPECT_EQ(rig.transport->lines[3], R"({"cmd":"metric_set","index":7,"metric":5})");
  EXPECT_EQ(rig.transport->lines[4], R"({"cmd":"set_enabled","enabled":false})");
}

TEST(WindowsHelperClient, ReadsStatusAndInterfaceMetricsTolerantly) {
  // Of these values only a JSON false turns the status off: null, a missing key and the text
  // "false" all read as enabled. The status object is used even when "ok" is false or missing.
  const std::pair<std::string, bool> statuses[] = {
      {R"({"status":{"enabled":null}})", true},
      {R"({"status":{"enabled":false}})", false},
      {R"({"status":{}})", true},
      {R"({"ok":false,"status":{"enabled":"false"}})", true}};
  for (const auto& [reply, enabled] : statuses) {
    Rig rig(reply);
    const auto s = runTask(rig.client.status());
    ASSERT_TRUE(s) << reply;
    EXPECT_EQ(s->enabled, enabled) << reply;
  }
  Rig notObject(R"({"status":[]})");
  EXPECT_FALSE(runTask(notObject.client.status()));
  // Only the first entry has a whole number as its index. The text "8", the bare 9 and the
  // fraction 2.5 are skipped one by one, without failing the list.
  Rig metrics(R"({"ok":true,"metrics":[{"index":7,"metric":5},{"index":"8"},9,{"index":2.5}]})");
  EXPECT_EQ(runTask(metrics.client.changedInterfaceMetrics()), (std::vector<std::int64_t>{7}));
  Rig policies(R"({"ok":true,"policies":[{"name":"a"},3,"x",{"name":"b"}]})");
  const auto list = runTask(policies.client.listPolicies());
  ASSERT_TRUE(list);
  // Entries that are not objects are skipped and the order is kept, so "b", fourth in the reply,
  // ends up at index 1.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["name"], "b");
}

TEST(WindowsHelperClient, ReadsTrafficWithItsWindowAndTolerantCounters) {
  Rig rig(
      R"({"ok":true,"traffic":{"programs":[{"name":"game.exe","protocol":"udp","upBytes":"12",)"
      R"("downBytes":7.9,"upPackets":3,"upPerSecond":["x",5,null],"remotePorts":"443"},7,{}]}})");
  const auto t = runTask(rig.client.traffic(3));
  ASSERT_TRUE(t);
  // The bare 7 is skipped, but the empty object stays as a program whose fields all take their
  // defaults.
  ASSERT_EQ(t->size(), 2u);
  const ProgramTraffic& p = (*t)[0];
  EXPECT_EQ(p.name, "game.exe");
  EXPECT_EQ(p.protocol, EndpointProtocol::udp);
  // The reply names no window, so the 3 seconds that were asked for apply.
  EXPECT_EQ(p.seconds, 3);
  // A number written as text is not converted: "12" counts as 0. A fraction loses its decimals, so
  // 7.9 becomes 7 below.
  EXPECT_EQ(p.upBytes, 0);
  EXPECT_EQ(p.downBytes, 7);
  EXPECT_EQ(p.upPackets, 3);
  // Unreadable samples become 0 instead of being removed, so the ones after them keep their place
  // in the series.
  EXPECT_EQ(p.upPerSecond, (std::vector<std::int64_t>{0, 5, 0}));
  EXPECT_TRUE(p.remotePorts.empty());
  EXPECT_EQ((*t)[1].name, "");
  EXPECT_EQ((*t)[1].protocol, EndpointProtocol::tcp);
  const std::pair<std::string, std::int64_t> windows[] = {
      {R"({"traffic":{"seconds":2.0,"programs":[{}]}})", 2},
      // A window that is not a number does not fail the caller: the asked length applies.
      {R"({"traffic":{"seconds":"2","programs":[{}]}})", 3}};
  for (const auto& [reply, seconds] : windows) {
    Rig w(reply);
    EXPECT_EQ(runTask(w.client.traffic(3)).value().at(0).seconds, seconds) << reply;
  }
  // A "programs" that is not a list, a "traffic" that is not an object and a missing "traffic"
  // each give no result, even where "ok" is true. An empty list would wrongly say that there was
  // no traffic.
  for (const std::string reply :
       {R"({"traffic":{"programs":{}}})", R"({"traffic":[]})", R"({"ok":true})"}) {
    Rig bad(reply);
    EXPECT_FALSE(runTask(bad.client.traffic(3))) << reply;
  }
}

TEST(WindowsHelperClient, ReadsEndpointsMostPacketsFirst) {
  Rig rig(R"({"ok":true,"endpoints":{"pid":4,"endpoints":[)"
          R"({"address":"8.8.8.8","port":443,"protocol":"tcp","upPackets":1,"downPackets":1},)"
          R"({"address":"2A01:4F8::5%3","port":"3074","protocol":"udp","upPackets":10},)"
          R"({"address":"192.168.1.1","port":53,"upPackets":99},)"
          R"({"address":"1.1.1.1","port":0,"upPackets":99},)"
          R"({"address":"9.9.9.9","port":53,"upPackets":"many","downPackets":4},)"
          R"("junk"]}})");
  const auto e = runTask(rig.client.endpoints(4));
  ASSERT_TRUE(e);
  // Of six entries three remain: the private address, port 0 and the bare text are dropped,
  // however many packets they claim. The order follows upload and download packets together: 10 +
  // 0, then 0 + 4, then 1 + 1.
  ASSERT_EQ(e->size(), 3u);
  // The address is written in lower case and loses its zone suffix, and a port given as text is
  // accepted.
  EXPECT_EQ((*e)[0].endpoint.toString(), "UDP [2a01:4f8::5]:3074");
  EXPECT_EQ((*e)[0].upPackets, 10);
  EXPECT_EQ((*e)[0].downPackets, 0);
  // Counters that are not numbers count as 0 rather than failing the caller.
  EXPECT_EQ((*e)[1].endpoint.toString(), "TCP 9.9.9.9:53");
  EXPECT_EQ((*e)[1].upPackets, 0);
  EXPECT_EQ((*e)[2].endpoint.toString(), "TCP 8.8.8.8:443");
}

TEST(GameEndpoint, OnlyPublicAddressesAndValidPortsBuildEndpoints) {
  // Several rows sit just outside a reserved range, such as 172.32 after the private block that
  // ends at 172.31, and 100.128 after the shared block that ends at 100.127. An IPv4 address
  // mapped into IPv6 is judged by the IPv4 part. Brackets around the host and spaces around the
  // port are tolerated; ports run from 1 to 65535.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"[2606:4700::1]", "443", "[2606:4700::1]:443"},
      {"::ffff:8.8.8.8", "1", "[::ffff:8.8.8.8]:1"},
      {"::ffff:10.0.0.1", "1", std::nullopt},
      {"100.128.0.1", "65535", "100.128.0.1:65535"},
      {"172.32.0.1", " 80 ", "172.32.0.1:80"},
      {"192.0.2.1", "80", std::nullopt},
      {"100.64.0.1", "80", std::nullopt},
      {"fe80::1", "80", std::nullopt},
      {"fc00::1", "80", std::nullopt},
      {"ff02::1", "80", std::nullopt},
      {"224.0.0.1", "80", std::nullopt},
      {"8.8.8.8", "0", std::nullopt},
      {"8.8.8.8", "65536", std::nullopt},
      {"8.8.8", "80", std::nullopt}};
  for (const auto& [host, port, display] : cases) {
    const auto e = buildEndpoint(host, port, EndpointProtocol::tcp);
    EXPECT_EQ(e ? std::optional<std::string>(e->display()) : std::nullopt, display)
        << host << " " << port;
  }
}

}  // namespace
}  // namespace lanternwick
