/*
 * Walks the path to an IPv4 target one TTL at a time and gathers the TOS bytes that routers quote
 * back, then hands them to analyzeEcnPath for the verdict. runBoth goes through runTo, which turns
 * the text into an address and runs the ECT(1) pass; the ECT(0) pass then reuses that address, so
 * both describe the same target. A failed lookup becomes an inconclusive result with an error,
 * while a probe that cannot work gives an unsupported one.
 */
#include "app/features/diagnostics/ecn_path_check.h"

#include "app/core/text.h"
#include "app/core/worker_pool.h"
#include "app/platform/command_target.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QString>

#include <algorithm>
#include <stdexcept>

namespace lanternwick {
namespace {

std::optional<quint32> ecnIpv4Of(const std::string& text) {
  QHostAddress address;
  const QString q = QString::fromStdString(text);
  // Only the dotted form: QHostAddress also reads "1" or "0x7f.1" as addresses.
  if (q.count(QLatin1Char('.')) != 3 || !address.setAddress(q) ||
      address.protocol() != QAbstractSocket::IPv4Protocol) {
    return std::nullopt;
  }
  return address.toIPv4Address();
}

bool ecnInsideHomeNetwork(quint32 v) {
  return (v & 0xFF000000u) == 0x0A000000u || (v & 0xFFF00000u) == 0xAC100000u ||
         (v & 0xFFFF0000u) == 0xC0A80000u || (v & 0xFFFF0000u) == 0xA9FE0000u ||
         (v & 0xFF000000u) == 0x7F000000u || (v & 0xFFC00000u) == 0x64400000u;
}

EcnPathResult ecnUnsupportedResult(EcnCodepoint sent, std::optional<std::string> target,
                                   std::optional<std::string> backend,
                                   std::optional<std::string> error = std::nullopt) {
  EcnPathResult r;
  r.verdict = EcnPathVerdict::unsupported;
  r.sent = sent;
  r.target = std::move(target);
  r.backend = std::move(backend);
  r.error = std::move(error);
  return r;
}

}  // namespace

EcnNameResolver systemEcnNameResolver() {
  // The lambda captures nothing and takes the name by value, so the suspended coroutine does not
  // depend on the function object that started it.
  return [](std::string name) -> QCoro::Task<std::vector<std::string>> {
    struct Lookup {
      std::vector<std::string> addresses;
      std::string error;
    };
    // The system resolver blocks: it runs on a worker, and its failure comes back as text.
    auto future = runOnWorker([name] {
      Lookup lookup;
      const QHostInfo info = QHostInfo::fromName(QString::fromStdString(name));
      if (info.error() != QHostInfo::NoError) {
        lookup.error = info.errorString().toStdString();
      }
      for (const auto& a : info.addresses()) lookup.addresses.push_back(a.toString().toStdString());
      return lookup;
    });
    Lookup lookup = co_await future;
    // The error is thrown here, after the await, so that it reaches the coroutine's caller rather
    // than staying on the worker.
    if (!lookup.error.empty()) throw std::runtime_error(lookup.error);
    co_return lookup.addresses;
  };
}

EcnPathCheck::EcnPathCheck(std::shared_ptr<EcnMarkedProbe> probe, const Clock& clock,
                           EcnNameResolver resolver, Settings settings)
    : probe_(std::move(probe)),
      clock_(clock),
      resolver_(std::move(resolver)),
      settings_(settings) {}

std::string EcnPathCheck::publicTargetFor(const std::string& target) {
  const std::string trimmed = text::trimmed(target, text::kBlanksAndLineEnds);
  if (trimmed.empty()) return "1.1.1.1";
  if (const auto v = ecnIpv4Of(trimmed); v && ecnInsideHomeNetwork(*v)) return "1.1.1.1";
  return trimmed;
}

QCoro::Task<std::string> EcnPathCheck::resolveTarget(std::string target) {
  const std::string candidate = publicTargetFor(target);
  if (ecnIpv4Of(candidate)) co_return candidate;
  // Only a strict host name goes to the resolver and, through it, to a probe.
  requireValidCommandTarget(candidate);
  const auto addresses = co_await resolver_(candidate);
  for (const auto& address : addresses) {
    if (ecnIpv4Of(address)) co_return publicTargetFor(address);
  }
  throw std::runtime_error("no IPv4 address");
}

QCoro::Task<EcnPathCheck::Passes> EcnPathCheck::runBoth(std::string target) {
  Passes passes;
  passes.l4s = co_await runTo(target);
  // The second pass is skipped when the first could not run or its lookup failed, since the same
  // obstacle would meet it again. An inconclusive first pass without an error still gets its
  // second.
  if (passes.l4s.verdict != EcnPathVerdict::unsupported && !passes.l4s.error && passes.l4s.target) {
    passes.classic = co_await run(*passes.l4s.target, EcnCodepoint::ect0);
  }
  co_return passes;
}

QCoro::Task<EcnPathResult> EcnPathCheck::runTo(std::string target) {
  std::string resolved;
  try {
    resolved = co_await resolveTarget(target);
  } catch (const std::exception& e) {
    EcnPathResult r;
    r.verdict = EcnPathVerdict::inconclusive;
    r.sent = EcnCodepoint::ect1;
    r.target = publicTargetFor(target);
    if (probe_) r.backend = probe_->backendName();
    r.error = e.what();
    co_return r;
  }
  co_return co_await run(resolved, EcnCodepoint::ect1);
}

QCoro::Task<EcnPathResult> EcnPathCheck::run(std::string target, EcnCodepoint codepoint) {
  if (!probe_) co_return ecnUnsupportedResult(codepoint, std::nullopt, std::nullopt);
  const std::string backend = probe_->backendName();
  if (!(co_await probe_->available())) {
    co_return ecnUnsupportedResult(codepoint, std::nullopt, backend);
  }
  if (!ecnIpv4Of(target)) {
    co_return ecnUnsupportedResult(codepoint, target, backend, "not an IPv4 address");
  }
  const std::uint8_t tos = ecnTosByteOf(codepoint);
  std::vector<EcnHopObservation> observations;
  bool reachedTarget = false;
  int silent = 0;
  for (int ttl = 1; ttl <= settings_.maxTtl; ++ttl) {
    // QCoro tasks start running when called, so the probes for one TTL are in flight together and
    // a silent hop costs about one time-out rather than one per probe.
    std::vector<QCoro::Task<EcnProbeReply>> inFlight;
    for (int i = 0; i < settings_.probesPerTtl; ++i) {
      inFlight.push_back(probe_->probe(target, ttl, tos, settings_.probeTimeout));
    }
    std::vector<EcnProbeReply> replies;
    for (auto& task : inFlight) replies.push_back(co_await std::move(task));

    const bool allFailed = std::all_of(replies.begin(), replies.end(), [](const auto& r) {
      return r.kind == EcnProbeReply::Kind::failed;
    });
    if (allFailed) {
      // A total failure at the first TTL means that probing does not work here. Later on, the hops
      // already gathered are kept and analysed.
      if (!observations.empty()) break;
      co_return ecnUnsupportedResult(codepoint, target, backend, replies.front().error);
    }
    EcnHopObservation observation{ttl, std::nullopt, {}};
    bool answered = false;
    bool pathEnds = false;
    bool echoHere = false;
    for (const auto& reply : replies) {
      // A reply without an address is silence, and does not count as an answer.
      if (!reply.address) continue;
      answered = true;
      if (reply.kind == EcnProbeReply::Kind::echoReply) {
        // An echo reply comes from the target and quotes no header, so it ends the walk without
        // adding evidence about the mark.
        echoHere = true;
        pathEnds = true;
        continue;
      }
      if (reply.kind == EcnProbeReply::Kind::unreachable) pathEnds = true;
      if (!observation.address) observation.address = reply.address;
      if (reply.quotedTos) observation.quotedTosValues.push_back(*reply.quotedTos);
    }
    if (echoHere) reachedTarget = true;
    // The TTL at which the target answered becomes a hop only if a router also quoted a header
    // there. Silent hops before it are kept, so gaps stay visible.
    if (!(reachedTarget && observation.quotedTosValues.empty())) {
      observations.push_back(std::move(observation));
    }
    if (pathEnds) break;
    // One answer resets the count. With the default of 4, silence at TTLs 5 to 8 stops the walk
    // after 8.
    silent = answered ? 0 : silent + 1;
    if (silent >= settings_.silentTtlsBeforeStop) break;
  }
  // Drops the silent tail, such as TTLs 5 to 8 above, so the hop list ends at the last router that
  // answered.
  while (!observations.empty() && !observations.back().observed() && !observations.back().address) {
    observations.pop_back();
  }
  co_return analyzeEcnPath(std::move(observations), DateTime::local(clock_.now()), reachedTarget,
                           codepoint, target, backend);
}

}  // namespace lanternwick
