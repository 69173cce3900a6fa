// What the UI stall bench puts in place of the program's outside world.

#include "bench/ui_stall_stand_ins.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

namespace lanternwick::bench {

// A connection test's phases, cut short as the screen tests have them.
test::ShortPhases benchPhases() {
  test::ShortPhases phases;
  phases.download = std::chrono::milliseconds(1500);
  phases.upload = std::chrono::milliseconds(1500);
  phases.combined = std::chrono::milliseconds(1000);
  phases.warmup = std::chrono::milliseconds(200);
  phases.downloadRequestBytes = 8 * 1024 * 1024;
  return phases;
}

// The server and its sockets are created here so that they belong to this thread. `startServing()`
// blocks until the port is set, and gets 0 when listening fails.
void ChatReplyServer::run() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) {
    ready_.set_value(0);
    return;
  }
  // The server is the context object so that the handler runs on this thread; the QThread object
  // itself belongs to the thread that created it.
  QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      // A request may arrive in pieces, so each connection gathers its own.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const auto end = buffer->indexOf("\r\n\r\n");
        if (end < 0) return;
        qsizetype length = 0;
        for (const auto& line : buffer->left(end).split('\n')) {
          if (line.trimmed().toLower().startsWith("content-length:")) {
            length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
          }
        }
        // Waits for the whole body: with the blank line at 100 and a length of 50, 154 bytes are
        // needed. Without a length header the request is complete once its headers are.
        if (buffer->size() < end + 4 + length) return;
        QByteArray reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\nContent-Length: " +
            QByteArray::number(qsizetype(answer_.size())) + "\r\n\r\n";
        reply += QByteArray::fromStdString(answer_);
        // Emptied so that later data is not taken for the same request again.
        buffer->clear();
        socket->write(reply);
        // Closes only after the pending reply has been written.
        socket->disconnectFromHost();
        ++answered;
      });
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  // Set after the handler is connected, so no client knows the port before then.
  ready_.set_value(server.serverPort());
  exec();
}

}  // namespace lanternwick::bench
