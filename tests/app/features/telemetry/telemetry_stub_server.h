#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QUrl>

#include <map>
#include <vector>

class QTcpSocket;

namespace lanternwick::test {

// A loopback stand-in for the backend's telemetry endpoint: records every request it reads and
// answers each with the configured status, or closes the connection without an answer.
class TelemetryStubServer : public QObject {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case, in order
    QByteArray body;

    QByteArray header(const QByteArray& name) const;
  };

  TelemetryStubServer();

  QUrl baseUrl() const;
  void answerWith(int status) { status_ = status; }
  void closeWithoutAnswer() { hangUp_ = true; }

  std::vector<Request> requests;
  int connections = 0;

 private:
  void onConnection();
  void onReadable(QTcpSocket* socket);

  QTcpServer server_;
  std::map<QTcpSocket*, QByteArray> buffers_;
  int status_ = 200;
  bool hangUp_ = false;
};

}  // namespace lanternwick::test
