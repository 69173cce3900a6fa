/*
 * Turns typed calls into one-line JSON requests, each named by its "cmd", and reads the helper's
 * replies without trusting their shape. All calls pass through _request, which yields a parsed
 * reply object or nothing. On top of it switchRequest reduces a reply to yes or no, commandFailure
 * to a refusal or success, and the readers pick out a payload and skip the entries they cannot
 * use. The readers judge a reply by whether its payload has the expected shape, not by its "ok"
 * field.
 */
#include "app/features/helper_client/windows_helper_client.h"

#include "app/core/signal_wait.h"
#include "app/core/tolerant_json_reader.h"

#include <QFutureWatcher>

#include <algorithm>

namespace lanternwick {
namespace {

using Json = nlohmann::ordered_json;

// The text form of a value: a text as it is, anything else as JSON.
std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Bytes that are not valid UTF-8 are replaced; the strict handler of dump would throw on them.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Gives null for an absent key and also when the value is not an object, as find then returns
// end(). The pointer refers into the given object, so it must not outlive the reply.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Only the JSON boolean true counts; 1, "true" or a missing "ok" reads as a refusal.
bool okIsTrue(const Json& reply) {
  const Json* ok = member(reply, "ok");
  return ok && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

WindowsHelperClient::WindowsHelperClient(std::shared_ptr<HelperTransport> transport, bool enabled,
                                         std::chrono::milliseconds answerTimeout)
    : transport_(std::move(transport)), enabled_(enabled), answerTimeout_(answerTimeout) {}

// Gives the reply object, refusals included, so callers must still check "ok". A disabled client,
// a missing transport, a time-out, an exception or a reply that is not an object all end as
// nothing.
QCoro::Task<std::optional<Json>> WindowsHelperClient::_request(Json request) {
  if (!enabled_ || !transport_) co_return std::nullopt;
  try {
    // The indent of -1 keeps the JSON on one line, and line breaks inside texts are escaped, so
    // one request stays one line for the transport.
    const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace);
    QFuture<std::optional<std::string>> future = transport_->send(line);
    // The answer or the time-out ends the wait, whichever comes first.
    QFutureWatcher<std::optional<std::string>> watcher;
    SignalWait answered(answerTimeout_);
    // Connected before setFuture, so that a future that is already finished cannot signal before
    // anything listens.
    answered.wakeOn(&watcher, &QFutureWatcherBase::finished);
    watcher.setFuture(future);
    co_await answered;
    // A late answer is dropped; its worker ends on its own.
    if (!future.isFinished() || future.isCanceled() || future.resultCount() == 0)
      co_return std::nullopt;
    // The check above leaves only a finished future that holds a result, so result() cannot block
    // here, as it would after a time-out.
    const std::optional<std::string> replyLine = future.result();
    if (!replyLine) co_return std::nullopt;
    // Whatever answers on the pipe is read through the guarded reader like any outside reply.
    std::optional<Json> parsed = parseJsonTolerant(*replyLine);
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    Json reply = std::move(*parsed);
    if (!okIsTrue(reply)) {
      const Json* error = member(reply, "error");
      // The error may be an object: its JSON text is searched too. Without an error the text is
      // "null", which does not match, and the refusal goes on to the caller.
      const std::string text = error ? textOf(*error) : std::string("null");
      // The helper's refusal of a program it does not serve reads as no helper at all.
      if (text.find("not allowed") != std::string::npos) co_return std::nullopt;
    }
    co_return reply;
  } catch (...) {
    co_return std::nullopt;
  }
}

// False covers both a refusal and no answer; a caller that must tell them apart needs
// commandFailure.
QCoro::Task<bool> WindowsHelperClient::switchRequest(Json request) {
  const std::optional<Json> reply = co_await _request(std::move(request));
  co_return reply&& okIsTrue(*reply);
}

// An empty result means success here, the reverse of the readers. For example
// {"ok":false,"code":"adapter_missing"} gives that code with the message "Refused.", while no
// reply at all gives the code "not_running".
QCoro::Task<std::optional<HelperFailure>> WindowsHelperClient::commandFailure(Json request) {
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return HelperFailure{"not_running", kNotRunning};
  if (okIsTrue(*reply)) co_return std::nullopt;
  HelperFailure failure;
  // A code only as a plain word: it is looked up, never shown.
  if (const Json* code = member(*reply, "code");
      code && code->is_string() && code->get<std::string>().size() <= 64) {
    // A code that is not a text, or is longer than 64 bytes, is left empty while the message is
    // still filled in.
    failure.code = code->get<std::string>();
  }
  const Json* error = member(*reply, "error");
  failure.message = !error || error->is_null() ? std::string("Refused.") : textOf(*error);
  co_return failure;
}

QCoro::Task<std::optional<HelperStatus>> WindowsHelperClient::status() {
  Json request{{"cmd", "status"}};
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return std::nullopt;
  const Json* status = member(*reply, "status");
  if (!status || !status->is_object()) co_return std::nullopt;
  co_return HelperStatus::fromJson(*status);
}

// Asks the helper to switch; this client's own enabled_ stays as it was constructed.
QCoro::Task<bool> WindowsHelperClient::setEnabled(bool enabled) {
  Json request{{"cmd", "set_enabled"}, {"enabled", enabled}};
  co_return co_await switchRequest(std::move(request));
}

QCoro::Task<bool> WindowsHelperClient::renewLease() {
  Json request{{"cmd", "lease"}};
  co_return co_await switchRequest(std::move(request));
}

QCoro::Task<std::optional<std::vector<ProgramTraffic>>> WindowsHelperClient::traffic(int seconds) {
  Json request{{"cmd", "traffic"}, {"seconds", seconds}};
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return std::nullopt;
  const Json* traffic = member(*reply, "traffic");
  if (!traffic || !traffic->is_object()) co_return std::nullopt;
  const Json* programs = member(*traffic, "programs");
  if (!programs || !programs->is_array()) co_return std::nullopt;
  // A window length that is not a number counts as absent rather than failing the caller.
  std::int64_t window = seconds;
  // The window the helper reports replaces the requested one: asked for 60 and told 30, each
  // program is built with 30.
  if (const Json* s = member(*traffic, "seconds"); s && s->is_number()) window = _int(*s);
  std::vector<ProgramTraffic> out;
  for (const auto& entry : *programs) {
    if (entry.is_object()) out.push_back(ProgramTraffic::fromJson(entry, window));
  }
  co_return out;
}

// The list sits two levels deep, as "endpoints" inside an "endpoints" object, and the window asked
// for is fixed at 60 seconds. An empty list means the helper answered with no usable entry;
// nothing means there was no usable answer.
QCoro::Task<std::optional<std::vector<HelperEndpoint>>> WindowsHelperClient::endpoints(int pid) {
  Json request{{"cmd", "endpoints"}, {"pid", pid}, {"seconds", 60}};
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return std::nullopt;
  const Json* outer = member(*reply, "endpoints");
  if (!outer || !outer->is_object()) co_return std::nullopt;
  const Json* list = member(*outer, "endpoints");
  if (!list || !list->is_array()) co_return std::nullopt;
  std::vector<HelperEndpoint> out;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    const Json* address = member(entry, "address");
    const Json* port = member(entry, "port");
    const Json* protocol = member(entry, "protocol");
    // Through textOf a port sent as 443 or as "443" gives the same text. Only the exact text "udp"
    // selects UDP; a missing or different protocol counts as TCP.
    const auto endpoint = buildEndpoint(
        address ? textOf(*address) : std::string(), port ? textOf(*port) : std::string(),
        protocol && protocol->is_string() && protocol->get<std::string>() == "udp"
            ? EndpointProtocol::udp
            : EndpointProtocol::tcp);
    if (!endpoint) continue;
    // Counters that are not numbers count as 0 instead of failing the caller.
    const Json* up = member(entry, "upPackets");
    const Json* down = member(entry, "downPackets");
    out.push_back({*endpoint, up ? _int(*up) : 0, down ? _int(*down) : 0});
  }
  // Busiest first by packets in both directions: 3 up and 4 down (7) comes before 5 up and 1 down
  // (6). Equal sums keep the helper's order.
  std::stable_sort(out.begin(), out.end(), [](const HelperEndpoint& a, const HelperEndpoint& b) {
    return a.upPackets + a.downPackets > b.upPackets + b.downPackets;
  });
  co_return out;
}

// An unset optional is left out of the request rather than sent as null; name, protocol and
// precedence are sent each time.
QCoro::Task<std::optional<HelperFailure>> WindowsHelperClient::setPolicy(HelperPolicyRequest p) {
  Json request{{"cmd", "qos_set"}, {"name", p.name}};
  if (p.executable) request["executable"] = *p.executable;
  request["protocol"] = p.protocol;
  request["precedence"] = p.precedence;
  if (p.dscp) request["dscp"] = *p.dscp;
  if (p.uploadBitsPerSecond) request["uploadBitsPerSecond"] = *p.uploadBitsPerSecond;
  if (p.dstPortStart) request["dstPortStart"] = *p.dstPortStart;
  if (p.dstPortEnd) request["dstPortEnd"] = *p.dstPortEnd;
  co_return co_await commandFailure(std::move(request));
}

QCoro::Task<std::optional<HelperFailure>> WindowsHelperClient::removePolicy(std::string name) {
  Json request{{"cmd", "qos_remove"}, {"name", name}};
  co_return co_await commandFailure(std::move(request));
}

QCoro::Task<std::optional<std::vector<Json>>> WindowsHelperClient::listPolicies() {
  Json request{{"cmd", "qos_list"}};
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return std::nullopt;
  const Json* policies = member(*reply, "policies");
  if (!policies || !policies->is_array()) co_return std::nullopt;
  std::vector<Json> out;
  // The policies are handed on as raw JSON objects, with their fields unchecked.
  for (const auto& p : *policies) {
    if (p.is_object()) out.push_back(p);
  }
  co_return out;
}

// The metric sent is fixed at 5; the caller chooses only the interface.
QCoro::Task<std::optional<HelperFailure>> WindowsHelperClient::setInterfaceMetric(int index) {
  Json request{{"cmd", "metric_set"}, {"index", index}, {"metric", 5}};
  co_return co_await commandFailure(std::move(request));
}

QCoro::Task<std::optional<HelperFailure>> WindowsHelperClient::restoreInterfaceMetrics() {
  Json request{{"cmd", "metric_restore"}};
  co_return co_await commandFailure(std::move(request));
}

// Gives the interface indexes of the entries, not their metric values.
QCoro::Task<std::optional<std::vector<std::int64_t>>>
WindowsHelperClient::changedInterfaceMetrics() {
  Json request{{"cmd", "metric_list"}};
  const std::optional<Json> reply = co_await _request(std::move(request));
  if (!reply) co_return std::nullopt;
  const Json* metrics = member(*reply, "metrics");
  if (!metrics || !metrics->is_array()) co_return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& m : *metrics) {
    if (!m.is_object()) continue;
    const Json* index = member(m, "index");
    // An index sent as 3.0 or "3" is skipped, since only JSON integers pass.
    if (index && index->is_number_integer()) out.push_back(_int(*index));
  }
  co_return out;
}

}  // namespace lanternwick
