/*
 * Measures latency by timing DNS questions on a UDP socket that the first measurement opens.
 * measure() files a waiter in pending_ under the question's random id, sends, and suspends;
 * readAnswers(), run by the socket's readyRead, finds the waiter by the id in the answer and fires
 * its signal, which resumes the measurement. The waiter leaves pending_ on an answer, a failed
 * send or a time-out.
 */
#include "app/features/diagnostics/udp_ping_probe.h"

#include "app/features/diagnostics/dns_question.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace lanternwick {

UdpPingProbe::UdpPingProbe(Settings settings) : settings_(std::move(settings)) {
  target_.setAddress(QString::fromStdString(settings_.target));
}

// A suspended measure() holds its own reference to this flag, so on resuming it can tell that the
// probe's members are gone.
UdpPingProbe::~UdpPingProbe() {
  *alive_ = false;
}

bool UdpPingProbe::open() {
  if (socket_) return true;
  if (target_.isNull() || target_.protocol() != QAbstractSocket::IPv4Protocol) return false;
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) return false;
  QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [this] { readAnswers(); });
  // Set only after a successful bind, so a failed open is tried again by the next measurement.
  socket_ = std::move(socket);
  return true;
}

void UdpPingProbe::readAnswers() {
  while (socket_->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = socket_->receiveDatagram();
    if (!datagram.senderAddress().isEqual(target_, QHostAddress::TolerantConversion) ||
        datagram.senderPort() != settings_.port) {
      continue;
    }
    const QByteArray data = datagram.data();
    const auto id = dnsAnswerId(
        std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size()));
    if (!id) continue;
    const auto waiter = pending_.find(*id);
    if (waiter == pending_.end()) continue;  // late, or never asked
    // The copy outlives the map entry, which is erased first so that code resumed by the signal
    // finds the id free.
    const AsyncSignal<> signal = waiter->second.answered;
    pending_.erase(waiter);
    signal.fire();
  }
}

QCoro::Task<std::optional<double>> UdpPingProbe::measure() {
  if (!open()) co_return std::nullopt;
  const auto id = static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(65535));
  const auto question = dnsQuestion(id, kUdpPingQuestionName);
  AsyncSignal<> answered;
  const std::uint64_t token = nextToken_++;
  pending_[id] = Waiter{token, answered};  // a later question with the same id replaces this one
  QElapsedTimer stopwatch;
  stopwatch.start();
  const QByteArray bytes(reinterpret_cast<const char*>(question.data()),
                         static_cast<qsizetype>(question.size()));
  if (socket_->writeDatagram(bytes, target_, settings_.port) != bytes.size()) {
    pending_.erase(id);
    co_return std::nullopt;
  }
  const auto alive = alive_;
  const auto outcome = co_await answered.waitFor(settings_.timeout);
  if (!*alive) co_return std::nullopt;
  if (!outcome) {
    const auto waiter = pending_.find(id);
    // Only our own waiter: a later question may have taken the id meanwhile.
    if (waiter != pending_.end() && waiter->second.token == token) pending_.erase(waiter);
    co_return std::nullopt;
  }
  co_return static_cast<double>(stopwatch.nsecsElapsed()) / 1e6;
}

}  // namespace lanternwick
