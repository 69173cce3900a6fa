/*
 * Times one DNS exchange over UDP and one TCP connection with short-lived sockets. Each probe
 * validates its input, starts a stopwatch just before the network step, suspends until the socket
 * reports or the timeout passes, and gives fractional milliseconds. Bad input, socket errors and
 * silence all come back as an empty optional, so callers cannot tell them apart.
 */
#include "app/features/diagnostics/protocol_probe.h"

#include "app/core/async_signal.h"
#include "app/core/signal_wait.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/platform/command_target.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>

namespace lanternwick {

QCoro::Task<std::optional<double>> SocketProtocolProbe::udpDns(std::string resolver,
                                                               std::chrono::milliseconds timeout) {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(resolver))) co_return std::nullopt;
  const auto id = static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(65535));
  const auto question = dnsQuestion(id, questionName_);
  if (question.empty()) co_return std::nullopt;

  auto socket = std::make_unique<QUdpSocket>();
  // The local wildcard has the resolver's address family, since an IPv4 socket cannot send to an
  // IPv6 resolver; port 0 leaves the choice of a free port to the system.
  const auto wildcard = address.protocol() == QAbstractSocket::IPv6Protocol
                            ? QHostAddress(QHostAddress::AnyIPv6)
                            : QHostAddress(QHostAddress::AnyIPv4);
  if (!socket->bind(wildcard, 0)) co_return std::nullopt;

  AsyncSignal<std::optional<double>> done;
  QElapsedTimer stopwatch;
  stopwatch.start();
  const quint16 port = dnsPort_;
  QUdpSocket* raw = socket.get();
  // The lambda copies the running stopwatch, which keeps its start time. A datagram with a foreign
  // id is skipped and the wait goes on, so a stray reply cannot end the probe.
  QObject::connect(raw, &QUdpSocket::readyRead, raw, [raw, done, id, address, port, stopwatch] {
    while (raw->hasPendingDatagrams()) {
      const QNetworkDatagram datagram = raw->receiveDatagram();
      // Only the resolver we asked, on the port we asked, may answer.
      if (!datagram.senderAddress().isEqual(address, QHostAddress::TolerantConversion) ||
          datagram.senderPort() != port) {
        continue;
      }
      const QByteArray data = datagram.data();
      const auto answer = dnsAnswerId(
          std::span(reinterpret_cast<const std::uint8_t*>(data.constData()), data.size()));
      if (answer && *answer == id) {
        done.fire(static_cast<double>(stopwatch.nsecsElapsed()) / 1e6);
        return;
      }
    }
  });
  QObject::connect(raw, &QUdpSocket::errorOccurred, raw, [done] { done.fire(std::nullopt); });

  const QByteArray bytes(reinterpret_cast<const char*>(question.data()),
                         static_cast<qsizetype>(question.size()));
  if (socket->writeDatagram(bytes, address, port) != bytes.size()) co_return std::nullopt;
  const auto outcome = co_await done.waitFor(timeout);
  socket->close();
  // Two layers: the outer optional is empty on a time-out, the inner one when the socket reported
  // an error.
  if (!outcome) co_return std::nullopt;
  co_return *outcome;
}

QCoro::Task<std::optional<double>> SocketProtocolProbe::tcpConnect(
    std::string host, int port, std::chrono::milliseconds timeout) {
  // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
  if (port <= 0 || port > 65535 || !isValidCommandTarget(host)) co_return std::nullopt;
  auto socket = std::make_unique<QTcpSocket>();
  QElapsedTimer stopwatch;
  stopwatch.start();
  socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
  const bool connected = co_await waitForConnected(*socket, timeout);
  if (!connected) {
    socket->abort();
    co_return std::nullopt;
  }
  // Read before the abort so that tearing down is not timed; 12,500,000 ns gives 12.5.
  const double ms = static_cast<double>(stopwatch.nsecsElapsed()) / 1e6;
  socket->abort();
  co_return ms;
}

}  // namespace lanternwick
