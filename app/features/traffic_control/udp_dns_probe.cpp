/*
 * Times a DNS question from just before it is sent until a datagram with the same id arrives.
 * measure() opens a new socket for each call, and gives nothing when sending fails or the timeout
 * passes.
 */
#include "app/features/traffic_control/udp_dns_probe.h"

#include "app/core/async_signal.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <memory>

namespace lanternwick {

UdpDnsProbe::UdpDnsProbe(QHostAddress target, std::uint16_t port, std::chrono::milliseconds timeout)
    : target_(std::move(target)), port_(port), timeout_(timeout) {}

namespace {

QByteArray dnsQuestion(quint16 id) {
  QByteArray q;
  q.append(static_cast<char>(id >> 8)).append(static_cast<char>(id & 0xff));
  q.append('\x01').append('\x00');  // recursion desired
  q.append('\x00').append('\x01');  // one question
  // Zeroes the three remaining counts, which completes the 12-byte header.
  q.append(QByteArray(6, '\0'));
  for (const char* label : {"example", "com"}) {
    const QByteArray part(label);
    // Each label follows its length byte: 7 and "example", then 3 and "com".
    q.append(static_cast<char>(part.size())).append(part);
  }
  q.append('\0');
  q.append('\x00').append('\x01').append('\x00').append('\x01');  // A, IN
  return q;
}

}  // namespace

QCoro::Task<std::optional<double>> UdpDnsProbe::measure() {
  auto socket = std::make_unique<QUdpSocket>();
  const quint16 id = static_cast<quint16>(QRandomGenerator::global()->bounded(65536));
  AsyncSignal<double> answered;
  QElapsedTimer timer;
  QUdpSocket* raw = socket.get();
  QObject::connect(raw, &QUdpSocket::readyRead, raw, [raw, id, answered, &timer] {
    while (raw->hasPendingDatagrams()) {
      const QByteArray reply = raw->receiveDatagram().data();
      // A datagram with another id is skipped and the wait goes on.
      if (reply.size() >= 2 && static_cast<quint8>(reply[0]) == (id >> 8) &&
          static_cast<quint8>(reply[1]) == (id & 0xff)) {
        // Nanoseconds to milliseconds: 23,500,000 becomes 23.5.
        answered.fire(static_cast<double>(timer.nsecsElapsed()) / 1e6);
      }
    }
  });
  timer.start();
  if (raw->writeDatagram(dnsQuestion(id), target_, port_) < 0) co_return std::nullopt;
  const auto rtt = co_await answered.waitFor(timeout_);
  // The handler refers to the local timer, so it is cut off before that timer goes away.
  raw->disconnect();
  co_return rtt;
}

}  // namespace lanternwick
