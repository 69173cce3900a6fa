/*
 * Stands in for the helper port and the round-trip probe so that tests run with no service and no
 * network. Requests to the helper wait out an optional delay, are logged, and are then answered
 * from fields the test sets. Policy calls share one store, read whole by `load` and written whole
 * by `keep`, held in memory or in a JSON file when a path is given. A second instance on the same
 * file therefore sees the policies of the first, but not its request log or its counters.
 */
#pragma once

#include "app/core/atomic_file_writer.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/traffic_control/rtt_probe.h"
#include "app/features/traffic_control/traffic_helper_port.h"

#include <QCoroTask>
#include "app/core/signal_wait.h"

#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::test {

// Plays the helper service: a policy store that answers qos_list as the helper does, scripted
// traffic answers, and a record of every request. With a store file the policies outlive the
// process, for the kill trials.
class FakeTrafficHelper : public TrafficHelperPort {
 public:
  explicit FakeTrafficHelper(std::filesystem::path storeFile = {})
      : storeFile_(std::move(storeFile)) {}

  QCoro::Task<std::optional<HelperStatus>> status() override {
    // The wait comes before the log entry, so with a delay set a request shows up in `requests`
    // only once its reply is due. The answer is `statusAnswer` alone; `answering` has no effect
    // here.
    co_await replyLatency();
    requests.push_back("status");
    co_return statusAnswer;
  }
  QCoro::Task<bool> renewLease() override {
    co_await replyLatency();
    requests.push_back("lease");
    // Counts attempts, including those answered with false.
    ++leases;
    co_return answering;
  }
  QCoro::Task<std::optional<std::vector<ProgramTraffic>>> traffic(int seconds) override {
    co_await replyLatency();
    requests.push_back("traffic:" + std::to_string(seconds));
    if (!answering) co_return std::nullopt;
    if (trafficAnswers.empty()) co_return std::vector<ProgramTraffic>{};
    // The front answer is dropped only while another one follows it. With answers A and B queued,
    // successive calls give A, B, B, whatever `seconds` asks for.
    auto next = trafficAnswers.front();
    if (trafficAnswers.size() > 1) trafficAnswers.pop_front();
    co_return next;
  }
  QCoro::Task<std::optional<HelperFailure>> setPolicy(HelperPolicyRequest p) override {
    co_await replyLatency();
    requests.push_back("set:" + p.name);
    // Recorded before the two failure checks, so `sent` also holds policies that were refused and
    // never stored.
    sent.push_back(p);
    if (!answering) co_return HelperFailure{"not_running", WindowsHelperClient::kNotRunning};
    if (refuseSet) co_return *refuseSet;
    auto store = load();
    Json r = Json::object();
    r["name"] = p.name;
    r["executable"] = p.executable ? Json(*p.executable) : Json(nullptr);
    // Absent values are stored as numbers, not left out: -1 for no DSCP mark, 0 for no upload
    // limit.
    r["dscp"] = p.dscp.value_or(-1);
    r["uploadBitsPerSecond"] = p.uploadBitsPerSecond.value_or(0);
    r["precedence"] = p.precedence;
    // 6 and 17 are the IP protocol numbers of TCP and UDP; 0 covers both. Any text other than
    // "Both" or "TCP" ends up as 17.
    r["protocol"] = p.protocol == "Both" ? 0 : (p.protocol == "TCP" ? 6 : 17);
    r["network"] = 7;
    store[p.name] = r;
    keep(store);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<HelperFailure>> removePolicy(std::string name) override {
    co_await replyLatency();
    requests.push_back("remove:" + name);
    if (!answering) co_return HelperFailure{"not_running", WindowsHelperClient::kNotRunning};
    if (refuseRemove) co_return *refuseRemove;
    auto store = load();
    // Erasing a name that is not stored changes nothing and still counts as success.
    store.erase(name);
    keep(store);
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<std::vector<nlohmann::ordered_json>>> listPolicies() override {
    co_await replyLatency();
    requests.push_back("list");
    if (!answering) co_return std::nullopt;
    std::vector<nlohmann::ordered_json> out;
    for (const auto& [name, r] : load()) out.push_back(r);
    co_return out;
  }

  std::map<std::string, Json> policies() { return load(); }
  // Puts a record straight into the store without a logged request. It replaces a record of the
  // same name, and one without a name goes under the empty key.
  void putForeign(const Json& record) {
    auto store = load();
    store[record.value("name", std::string())] = record;
    keep(store);
  }
  int count(const std::string& prefix) {
    int n = 0;
    // `rfind` with position 0 matches only at the start, so "set:" counts policy requests of any
    // name and "set:x" also counts "set:xy".
    for (const auto& r : requests) n += r.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  // Every reply waits this long on the event loop, as the pipe's round trip does.
  std::chrono::milliseconds replyDelay{0};
  std::optional<HelperStatus> statusAnswer = HelperStatus{true};
  bool answering = true;
  std::optional<HelperFailure> refuseSet;
  std::optional<HelperFailure> refuseRemove;
  std::deque<std::vector<ProgramTraffic>> trafficAnswers;
  std::vector<std::string> requests;
  std::vector<HelperPolicyRequest> sent;
  int leases = 0;

 private:
  QCoro::Task<void> replyLatency() {
    if (replyDelay.count() > 0) co_await sleepFor(replyDelay);
  }
  // Hands out a copy. A caller that changes it must pass it to `keep`, or the change is lost. A
  // store file that cannot be read as a JSON object gives an empty store.
  std::map<std::string, Json> load() {
    if (storeFile_.empty()) return memory_;
    std::map<std::string, Json> out;
    if (const auto doc = readJsonObjectFileTolerant(storeFile_)) {
      for (const auto& [k, v] : doc->items()) out[k] = v;
    }
    return out;
  }
  void keep(const std::map<std::string, Json>& store) {
    if (storeFile_.empty()) {
      memory_ = store;
      return;
    }
    Json doc = Json::object();
    for (const auto& [k, v] : store) doc[k] = v;
    writeFileAtomically(storeFile_, doc.dump());
  }
  std::filesystem::path storeFile_;
  std::map<std::string, Json> memory_;
};

// Answers round trips from a list (none stands for a lost probe); the last value repeats.
class ScriptedProbe : public RttProbe {
 public:
  QCoro::Task<std::optional<double>> measure() override {
    ++calls;
    // Nothing is consumed: the same value comes back until the test assigns `next`, and an empty
    // one plays a lost probe.
    co_return next;
  }
  std::optional<double> next = 20.0;
  int calls = 0;
};

// Fills the totals only. A test that needs packet counts or per-second values sets them on the
// result, since they are not derived from the bytes.
inline ProgramTraffic programTraffic(std::string name, std::int64_t seconds, std::int64_t upBytes,
                                     std::int64_t downBytes,
                                     EndpointProtocol protocol = EndpointProtocol::tcp) {
  ProgramTraffic t;
  t.name = std::move(name);
  t.protocol = protocol;
  t.seconds = seconds;
  t.upBytes = upBytes;
  t.downBytes = downBytes;
  return t;
}

}  // namespace lanternwick::test
