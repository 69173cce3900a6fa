#pragma once

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <string>

namespace lanternwick {

// How ordinary traffic fares end to end: a DNS question over UDP and a TCP connection set-up.
class ProtocolProbe {
 public:
  virtual ~ProtocolProbe() = default;
  // Milliseconds until the resolver's answer, or none. `resolver` is an IP literal; names are
  // not resolved. Only an answer from the resolver's address and port 53 counts.
  virtual QCoro::Task<std::optional<double>> udpDns(std::string resolver,
                                                    std::chrono::milliseconds timeout) = 0;
  // Milliseconds until the connection stands (a name's lookup included), or none.
  virtual QCoro::Task<std::optional<double>> tcpConnect(std::string host, int port,
                                                        std::chrono::milliseconds timeout) = 0;
};

class SocketProtocolProbe final : public ProtocolProbe {
 public:
  // `questionName`: the maker's own web domain; `dnsPort` 53 except in tests.
  explicit SocketProtocolProbe(std::string questionName, quint16 dnsPort = 53)
      : questionName_(std::move(questionName)), dnsPort_(dnsPort) {}

  QCoro::Task<std::optional<double>> udpDns(std::string resolver,
                                            std::chrono::milliseconds timeout) override;
  QCoro::Task<std::optional<double>> tcpConnect(std::string host, int port,
                                                std::chrono::milliseconds timeout) override;

 private:
  std::string questionName_;
  quint16 dnsPort_;
};

}  // namespace lanternwick
