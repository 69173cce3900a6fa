/*
 * Sends a hop probe through whichever of two ICMP senders reports that it can work: the datagram
 * one is asked first, the raw one only if that is missing or says no. way() makes and remembers
 * this choice, and both available() and probe() go through it, so probe() needs no earlier call to
 * available(). Raw answers are copied into a HopReply, so callers see one reply type either way.
 */
#include "app/features/diagnostics/icmp_socket_hop_probe.h"

namespace lanternwick {
namespace {

HopReplyKind hopKindOf(EcnProbeReply::Kind kind) {
  // With no default label a compiler can warn when a new kind is left unmapped; a value outside
  // the enum ends as failed.
  switch (kind) {
    case EcnProbeReply::Kind::echoReply:
      return HopReplyKind::echoReply;
    case EcnProbeReply::Kind::timeExceeded:
      return HopReplyKind::timeExceeded;
    case EcnProbeReply::Kind::unreachable:
      return HopReplyKind::unreachable;
    case EcnProbeReply::Kind::timeout:
      return HopReplyKind::timeout;
    case EcnProbeReply::Kind::failed:
      return HopReplyKind::failed;
  }
  return HopReplyKind::failed;
}

}  // namespace

IcmpSocketHopProbe::IcmpSocketHopProbe(std::shared_ptr<NativeHopProbe> datagram,
                                       std::shared_ptr<EcnMarkedProbe> raw)
    : datagram_(std::move(datagram)), raw_(std::move(raw)) {}

std::string IcmpSocketHopProbe::backendName() const {
  if (way_ == Way::raw && raw_) return raw_->backendName();
  return datagram_ ? datagram_->backendName() : std::string("icmp-socket");
}

QCoro::Task<IcmpSocketHopProbe::Way> IcmpSocketHopProbe::way() {
  // Asked again while no way works, so a sysctl changed meanwhile is noticed.
  if (way_ == Way::datagram || way_ == Way::raw) co_return way_;
  Way found = Way::none;
  if (datagram_) {
    auto asking = datagram_->available();
    if (co_await std::move(asking)) found = Way::datagram;
  }
  if (found == Way::none && raw_) {
    auto asking = raw_->available();
    if (co_await std::move(asking)) found = Way::raw;
  }
  way_ = found;
  co_return found;
}

QCoro::Task<bool> IcmpSocketHopProbe::available() {
  auto finding = way();
  co_return co_await std::move(finding) != Way::none;
}

QCoro::Task<HopReply> IcmpSocketHopProbe::probe(std::string target,
                                                std::chrono::milliseconds timeout, int ttl) {
  auto finding = way();
  const Way chosen = co_await std::move(finding);
  if (chosen == Way::datagram) {
    auto probing = datagram_->probe(std::move(target), timeout, ttl);
    co_return co_await std::move(probing);
  }
  if (chosen == Way::raw) {
    // The raw probe takes the ttl before the timeout, the reverse of the datagram probe's order.
    auto probing = raw_->probe(std::move(target), ttl, 0, timeout);
    const EcnProbeReply answer = co_await std::move(probing);
    HopReply reply;
    reply.kind = hopKindOf(answer.kind);
    reply.address = answer.address;
    reply.error = answer.error;
    reply.rttMs = answer.rttMs;
    reply.quotedTos = answer.quotedTos;
    co_return reply;
  }
  // The same text as unavailableReason(), so a caller that skipped available() still learns the
  // cause.
  co_return HopReply::failed(kNeedsSockets);
}

}  // namespace lanternwick
