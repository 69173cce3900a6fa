#include "app/features/diagnostics/dns_lookup.h"

#include "app/core/async_signal.h"
#include "app/core/signal_wait.h"
#include "app/features/diagnostics/dns_question.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <memory>
#include <span>

namespace lanternwick {

QCoro::Task<bool> resolveThroughServer(std::string server, std::string name,
                                       std::chrono::milliseconds timeout, std::uint16_t port) {
  QHostAddress address;
  if (!address.setAddress(QString::fromStdString(server)) ||
      address.protocol() != QAbstractSocket::IPv4Protocol) {
    co_return false;
  }
  const auto id = static_cast<std::uint16_t>(QRandomGenerator::global()->bounded(65536));
  const auto question = dnsQuestion(id, name);
  if (question.empty()) co_return false;
  const QDeadlineTimer deadline(timeout);
  // A connected socket takes answers from the resolver's address and port only, and learns at
  // once when nothing listens there.
  QUdpSocket socket;
  socket.connectToHost(address, port);
  if (socket.state() != QAbstractSocket::ConnectedState) {
    const bool connected = co_await waitForConnected(socket, timeout);
    if (!connected) co_return false;
  }
  // Fired by the next datagram or socket error; replaced after each wake.
  auto wake = std::make_shared<AsyncSignal<>>();
  QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [wake] { wake->fire(); });
  bool failed = false;
  QObject::connect(&socket, &QAbstractSocket::errorOccurred, &socket, [wake, &failed] {
    failed = true;
    wake->fire();
  });
  const QByteArray bytes(reinterpret_cast<const char*>(question.data()),
                         static_cast<qsizetype>(question.size()));
  if (socket.write(bytes) != bytes.size()) co_return false;
  // Nothing is read before the first wake: peeking at an empty socket would swallow the error
  // that says nobody listens there.
  while (!failed && !deadline.hasExpired()) {
    const AsyncSignal<> waiting = *wake;
    const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1));
    const auto woke = co_await waiting.waitFor(left);
    if (!woke) break;
    *wake = AsyncSignal<>();
    // Woken without a datagram: the system holds an error for this connected socket (the
    // resolver's port is unreachable).
    if (!socket.hasPendingDatagrams()) break;
    while (socket.hasPendingDatagrams()) {
      QByteArray data(static_cast<qsizetype>(std::max<qint64>(socket.pendingDatagramSize(), 0)),
                      '\0');
      const qint64 read = socket.readDatagram(data.data(), data.size());
      if (read < 0) continue;
      data.resize(static_cast<qsizetype>(read));
      const std::span answer(reinterpret_cast<const std::uint8_t*>(data.constData()),
                             static_cast<std::size_t>(data.size()));
      if (dnsAnswerId(answer) != id) continue;  // a late answer to an earlier question
      co_return dnsAnswerResolved(answer, id);
    }
  }
  co_return false;
}

}  // namespace lanternwick
