/*
 * Checks its inputs on the calling side, then hands the blocking call to a worker and awaits the
 * future, so the coroutine suspends instead of blocking.
 */
#include "app/features/diagnostics/windows_icmp_probe.h"

#include "app/core/worker_pool.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <QCoroFuture>

#include <exception>

namespace lanternwick {

QCoro::Task<bool> WindowsIcmpProbe::available() {
  if (!api_.available) co_return false;
  // The job holds its own copy of the function pointers and does not read this object from the
  // worker.
  const auto check = [api = api_] {
    try {
      return api.available();
    } catch (...) {
      return false;
    }
  };
  auto future = runOnWorker(check);
  co_return co_await future;
}

QCoro::Task<HopReply> WindowsIcmpProbe::probe(std::string target, std::chrono::milliseconds timeout,
                                              int ttl) {
  const auto octets = IcmpPacket::parseIpv4(target);
  if (!octets) co_return HopReply::failed(kNotIpv4LiteralError);
  if (!api_.exchange) co_return HopReply::failed("IcmpCreateFile failed");
  // A negative timeout becomes 0; cast straight to unsigned, -1 would turn into a wait of
  // 4294967295 ms.
  const auto wholeMs = static_cast<std::uint32_t>(std::max<long long>(timeout.count(), 0));
  const auto exchange = [api = api_, o = *octets, ttl, wholeMs] {
    try {
      return api.exchange(o, ttl, wholeMs);
    } catch (const std::exception& error) {
      return HopReply::failed(error.what());
    }
  };
  auto future = runOnWorker(exchange);
  co_return co_await future;
}

}  // namespace lanternwick
