/*
 * Guards and runs one queue measurement at a time: it resolves the typed target to an IPv4
 * address, runs the locator and keeps the latest result. runQueueLocator() pauses the monitor for
 * the whole run, resumes it on success and failure alike, and notifies at the start and the end. A
 * target that does not resolve is stored as a result with an error instead of being thrown.
 */
#include "app/features/diagnostics/queue_locator_controller.h"

#include "app/core/async_signal.h"
#include "app/core/text.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/platform/command_target.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <exception>
#include <stdexcept>

namespace lanternwick {
namespace {

constexpr const char* kQueueFallbackTarget = "1.1.1.1";

std::string queuePublicTarget(const std::string& address) {
  return IcmpPacket::isHomeAddress(address) ? kQueueFallbackTarget : address;
}

}  // namespace

QueueLocatorController::QueueLocatorController(QueueLocator& locator, Dependencies dependencies)
    : locator_(locator), deps_(std::move(dependencies)) {}

bool QueueLocatorController::canLocateQueue() const {
  return locator_.hasProbe() && !running_ &&
         !(deps_.otherMeasurementRunning && deps_.otherMeasurementRunning());
}

QCoro::Task<std::string> QueueLocatorController::resolveTarget(
    std::string text, std::function<QCoro::Task<std::vector<std::string>>(std::string)> resolve) {
  // Tried in order: blank text gives the fallback, an IPv4 literal is used without a lookup, and
  // other text is looked up, its first IPv4 answer taken. An address that isHomeAddress() accepts
  // is swapped for the fallback.
  const std::string trimmed = text::trimmed(text, text::kBlanksAndLineEnds);
  if (trimmed.empty()) co_return kQueueFallbackTarget;
  if (IcmpPacket::parseIpv4(trimmed)) co_return queuePublicTarget(trimmed);
  // Only a strict host name goes to the resolver.
  requireValidCommandTarget(trimmed);
  auto lookup = resolve(trimmed);
  const std::vector<std::string> addresses = co_await std::move(lookup);
  for (const auto& address : addresses) {
    if (IcmpPacket::parseIpv4(address)) co_return queuePublicTarget(address);
  }
  throw std::runtime_error("no IPv4 address");
}

QCoro::Task<std::vector<std::string>> QueueLocatorController::systemResolveIpv4(std::string name) {
  AsyncSignal<QHostInfo> answered;
  QHostInfo::lookupHost(QString::fromStdString(name),
                        [answered](const QHostInfo& info) { answered.fire(info); });
  // No time limit is set here; the coroutine waits as long as the system's lookup takes.
  const QHostInfo info = co_await answered.wait();
  if (info.error() != QHostInfo::NoError)
    throw std::runtime_error(info.errorString().toStdString());
  std::vector<std::string> out;
  for (const auto& address : info.addresses()) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
      out.push_back(address.toString().toStdString());
    }
  }
  co_return out;
}

QCoro::Task<bool> QueueLocatorController::systemDeviceHasIpv4() {
  for (const auto& netInterface : QNetworkInterface::allInterfaces()) {
    const auto flags = netInterface.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    for (const auto& entry : netInterface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      // A link-local address (169.254.x.x) is self-assigned and leads nowhere beyond the local
      // link, so it does not count as IPv4 access.
      if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLinkLocal()) co_return true;
    }
  }
  co_return false;
}

QCoro::Task<void> QueueLocatorController::runQueueLocator(std::string target) {
  if (!canLocateQueue()) co_return;
  // Set before the first co_await, so a second call made while this one is suspended stops at the
  // check above.
  running_ = true;
  if (deps_.notify) deps_.notify();
  if (deps_.suspendMonitor) deps_.suspendMonitor();
  std::exception_ptr failure;
  try {
    std::optional<std::string> resolved;
    try {
      auto resolving = resolveTarget(target, deps_.resolveIpv4);
      resolved = co_await std::move(resolving);
    } catch (const std::exception& error) {
      QueueLocatorResult unresolved;
      unresolved.target = text::trimmed(target, text::kBlanksAndLineEnds);
      unresolved.supported = true;
      unresolved.error = error.what();
      last_ = std::move(unresolved);
    }
    if (resolved) {
      auto run = locator_.run(*resolved);
      last_ = co_await std::move(run);
      // Stays true for an empty list as well. Only when no finding names a place is the device
      // asked for IPv4, to tell a missing IPv4 address from an unclear measurement.
      bool allUnknown = true;
      for (const auto& finding : last_->findings) {
        if (finding.locus != QueueLocus::unknown) allUnknown = false;
      }
      bool hasIpv4 = true;
      if (allUnknown && deps_.deviceHasIpv4) {
        auto check = deps_.deviceHasIpv4();
        hasIpv4 = co_await std::move(check);
      }
      noIpv4_ = allUnknown && !hasIpv4;
      if (deps_.sendEvent) deps_.sendEvent("queue_locator.ran", queueLocatorTelemetry(*last_));
    }
  } catch (...) {
    // Held back until the monitor has resumed and running_ is cleared; otherwise a throw would
    // leave canLocateQueue() false for good.
    failure = std::current_exception();
  }
  if (deps_.resumeMonitor) deps_.resumeMonitor();
  running_ = false;
  if (deps_.notify) deps_.notify();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lanternwick
