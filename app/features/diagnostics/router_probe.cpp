/*
 * Runs five checks of the home router as coroutines and gathers what they find in one
 * RouterProbeResult. The hop walk comes first because its first entry names the gateway, which the
 * UPnP and NAT-PMP checks need; the STUN check runs alongside it and the DNS check needs neither.
 * Each UDP check follows one pattern: bind a socket, connect a readyRead handler that fires an
 * AsyncSignal, send, wait with a time-out, then close. The handlers hold references into the
 * coroutine's own frame, so they must be cut off before the check ends. The checks share only the
 * settings, the hop probe and the HTTP client.
 */
#include "app/features/diagnostics/router_probe.h"

#include "app/core/async_signal.h"
#include "app/features/diagnostics/dns_question.h"
#include "app/features/diagnostics/icmp_packet.h"
#include "app/net/http_client.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>
#include <QUrl>

#include <map>
#include <stdexcept>

namespace lanternwick {

namespace {

using RouterProbeSpan = std::span<const std::uint8_t>;

// The span points into `data` and owns nothing, so the byte array must outlive every use of it.
RouterProbeSpan routerProbeBytes(const QByteArray& data) {
  return RouterProbeSpan(reinterpret_cast<const std::uint8_t*>(data.constData()),
                         static_cast<std::size_t>(data.size()));
}

QByteArray routerProbeDatagram(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// Port 0 lets the system pick a free port. Callers treat a null result as "could not be asked" and
// leave their field empty.
std::unique_ptr<QUdpSocket> routerProbeSocket() {
  auto socket = std::make_unique<QUdpSocket>();
  if (!socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) return nullptr;
  return socket;
}

// Stops listening and closes: nothing reaches the handlers of a finished sub-test.
void routerProbeClose(QUdpSocket& socket) {
  // Disconnecting comes before closing, so no signal raised by the close or by a late datagram can
  // run a handler whose captured locals are about to go.
  QObject::disconnect(&socket, nullptr, nullptr, nullptr);
  socket.close();
}

// The next datagram, or none when it is over the size cap.
std::optional<QNetworkDatagram> routerProbeReceive(QUdpSocket& socket) {
  // A negative size means nothing is pending. A datagram that is too long must still be taken off
  // the queue, or the callers' drain loops would meet it again forever: 3000 bytes is over the
  // 2048 cap, so it is discarded and none is returned.
  const qint64 size = socket.pendingDatagramSize();
  if (size < 0 || size > RouterProbe::kMaxDatagramBytes) {
    socket.receiveDatagram(0);  // drops it
    return std::nullopt;
  }
  return socket.receiveDatagram(RouterProbe::kMaxDatagramBytes);
}

// The tolerant comparison lets an IPv4 address match its IPv6-mapped form, in case the socket
// reports the sender that way.
bool routerProbeFrom(const QNetworkDatagram& datagram, const QHostAddress& address, quint16 port) {
  return datagram.senderAddress().isEqual(address, QHostAddress::TolerantConversion) &&
         datagram.senderPort() == port;
}

// Gives a null address for anything but a dotted quad. stun() relies on this to tell literal
// addresses from host names that need a lookup.
QHostAddress routerProbeIpv4(const std::string& text) {
  if (!IcmpPacket::parseIpv4(text)) return {};
  return QHostAddress(QString::fromStdString(text));
}

// An http(s) address whose host is `gateway` itself, a private address of the home network.
bool routerProbeOnGateway(const QUrl& url, const std::string& gateway) {
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    return false;
  // The host is compared as text with the gateway's address, so a host name is refused even if it
  // would resolve to the router. The port is left open.
  if (!IcmpPacket::isCustomerAddress(gateway)) return false;
  return url.host().toStdString() == gateway;
}

// Wraps the parsed answer so that a matching reply without a usable address still ends the wait at
// once, with `answer` empty, instead of running into the time-out.
struct RouterProbeStunAsk {
  std::optional<StunMappedAddress> answer;
};

}  // namespace

RouterProbe::RouterProbe(std::shared_ptr<NativeHopProbe> hopProbe, std::shared_ptr<HttpClient> http,
                         Settings settings)
    : hopProbe_(std::move(hopProbe)), http_(std::move(http)), settings_(std::move(settings)) {}

std::vector<std::uint8_t> RouterProbe::stunRequest() {
  StunTransactionId id{};
  // bounded(256) excludes its upper end, so each byte falls in 0 to 255. The id is the only thing
  // that ties a reply to its ask, so every request needs a new one.
  for (auto& byte : id) {
    byte = static_cast<std::uint8_t>(QRandomGenerator::system()->bounded(256));
  }
  return stunBindingRequest(id);
}

QCoro::Task<RouterProbeResult> RouterProbe::run() {
  try {
    // A QCoro task starts running when it is called, not when it is awaited. The STUN check, which
    // has the long idle wait, therefore overlaps all the others, and awaiting it last costs no
    // extra time.
    auto stunTask = stun();
    auto hopsTask = firstHops();
    RouterProbeResult result;
    result.firstHops = co_await std::move(hopsTask);
    // When the first hop stayed silent this is empty, and the UPnP and NAT-PMP checks return at
    // once without sending. The DNS check still runs.
    const std::optional<std::string> gateway = result.gateway();
    auto upnpTask = upnp(gateway);
    auto natPmpTask = natPmp(gateway);
    auto dnsTask = dnsIntercepted();
    result.upnp = co_await std::move(upnpTask);
    result.natPmpAddress = co_await std::move(natPmpTask);
    result.dnsIntercepted = co_await std::move(dnsTask);
    result.stun = co_await std::move(stunTask);
    co_return result;
  } catch (const std::exception& failure) {
    // An exception that gets past the checks drops the partial result: only the error text is
    // returned.
    co_return RouterProbeResult::failed(failure.what());
  } catch (...) {
    co_return RouterProbeResult::failed("router check failed");
  }
}

QCoro::Task<std::vector<std::optional<std::string>>> RouterProbe::firstHops() {
  std::vector<std::optional<std::string>> hops;
  if (!hopProbe_) co_return hops;
  const auto probe = hopProbe_;
  const bool available = co_await probe->available();
  if (!available) co_return hops;
  // All probes are started before the first is awaited, so four silent hops cost about one
  // time-out rather than four. Awaiting them in the order they were started keeps the replies
  // sorted by TTL.
  std::vector<QCoro::Task<HopReply>> probes;
  for (int ttl = 1; ttl <= 4; ++ttl) {
    probes.push_back(probe->probe(settings_.firstHopTarget, settings_.timeout, ttl));
  }
  std::vector<HopReply> replies;
  for (auto& task : probes) replies.push_back(co_await std::move(task));
  for (const auto& reply : replies) {
    // An echo reply means the target itself was reached, so it and later replies are not routers.
    // A silent hop keeps its place as an empty entry: address, time-out, address, echo reply gives
    // three entries with the middle one empty. Dropping it would let a later hop pass for the
    // gateway.
    if (reply.kind == HopReplyKind::echoReply) break;
    hops.push_back(reply.kind == HopReplyKind::timeout || reply.kind == HopReplyKind::failed
                       ? std::nullopt
                       : reply.address);
  }
  co_return hops;
}

// Every ask must leave from this one socket: comparing the ports that different servers see only
// says something about the router when the local port is the same. With the default settings a run
// may take about 51 seconds: three lookups and three asks of 3 seconds, 30 idle, then one more
// ask.
QCoro::Task<std::optional<StunFinding>> RouterProbe::stun() {
  auto socket = routerProbeSocket();
  if (!socket) co_return std::nullopt;
  std::map<StunTransactionId, AsyncSignal<RouterProbeStunAsk>> pending;
  QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [&pending, &socket] {
    // QUdpSocket does not signal readyRead again while datagrams are left unread, so each call has
    // to drain the queue.
    while (socket->hasPendingDatagrams()) {
      const auto datagram = routerProbeReceive(*socket);
      if (!datagram) continue;
      const QByteArray data = datagram->data();
      const auto id = stunTransactionOf(routerProbeBytes(data));
      if (!id) continue;
      const auto ask = pending.find(*id);
      if (ask == pending.end()) continue;  // unknown or already answered
      const auto signal = ask->second;
      // Erased before firing, so a duplicate reply finds no entry and is ignored.
      pending.erase(ask);
      signal.fire(RouterProbeStunAsk{parseStunAddress(routerProbeBytes(data))});
    }
  });
  const int localPort = socket->localPort();

  std::vector<std::pair<QHostAddress, quint16>> servers;
  for (const auto& server : settings_.stunServers) {
    QHostAddress address = routerProbeIpv4(server.host);
    if (address.isNull()) {
      AsyncSignal<QHostAddress> resolved;
      QObject context;
      const QString name = QString::fromStdString(server.host);
      // The context object lives for one pass of the loop, and Qt drops the callback once it is
      // gone. A null address reports that no IPv4 address was found, which ends the wait early and
      // skips the server.
      const int lookup = QHostInfo::lookupHost(name, &context, [resolved](const QHostInfo& info) {
        for (const auto& candidate : info.addresses()) {
          if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
            resolved.fire(candidate);
            return;
          }
        }
        resolved.fire(QHostAddress());
      });
      const auto got = co_await resolved.waitFor(settings_.timeout);
      if (!got) QHostInfo::abortHostLookup(lookup);
      if (got) address = *got;
    }
    if (!address.isNull()) servers.emplace_back(address, server.port);
  }

  // One Binding Request to one server, answered or not within the time-out.
  auto ask = [&](const QHostAddress& address,
                 quint16 port) -> QCoro::Task<std::optional<StunMappedAddress>> {
    const auto request = stunRequest();
    const auto id = *stunTransactionOf(request);
    AsyncSignal<RouterProbeStunAsk> answered;
    pending[id] = answered;  // registered before the request leaves
    const QByteArray bytes = routerProbeDatagram(request);
    // A short or failed send can bring no reply, so the entry is removed and the server counts as
    // unanswered without waiting.
    if (socket->writeDatagram(bytes, address, port) != bytes.size()) {
      pending.erase(id);
      co_return std::nullopt;
    }
    const auto outcome = co_await answered.waitFor(settings_.timeout);
    // After a reply the handler has already removed the entry and this does nothing; after a
    // time-out it makes a late reply count as unknown.
    pending.erase(id);
    if (!outcome) co_return std::nullopt;
    co_return outcome->answer;
  };

  StunFinding finding;
  finding.localPort = localPort;
  std::optional<std::size_t> firstAnswered;
  std::optional<StunMappedAddress> firstAnswer;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    auto asked = ask(servers[i].first, servers[i].second);
    const auto answer = co_await std::move(asked);
    if (!answer) continue;
    // The first server that answers supplies the public address and is the one asked again later.
    // Asking a server that never replied would say nothing about the mapping.
    if (!firstAnswered) {
      firstAnswered = i;
      firstAnswer = answer;
      finding.publicIp = answer->ip;
    }
    finding.mappedPorts.push_back(answer->port);
  }
  if (!firstAnswered) {
    routerProbeClose(*socket);
    co_return std::nullopt;
  }
  // Nothing is sent from this socket during the wait, so the router is free to drop an idle
  // mapping.
  co_await sleepPrecisely(settings_.idleWait);
  auto reasked = ask(servers[*firstAnswered].first, servers[*firstAnswered].second);
  const auto again = co_await std::move(reasked);
  // Without a second answer both idle fields stay unset: silence may be plain packet loss, and is
  // not reported as a lost mapping.
  if (again) {
    finding.idleSeconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(settings_.idleWait).count());
    finding.idleMappingKept = *again == *firstAnswer;
  }
  routerProbeClose(*socket);
  co_return finding;
}

QCoro::Task<std::optional<UpnpGateway>> RouterProbe::upnp(std::optional<std::string> gateway) {
  // Only the router we asked may answer: without a gateway there is nobody to believe.
  if (!gateway) co_return std::nullopt;
  const QHostAddress router = routerProbeIpv4(*gateway);
  if (router.isNull()) co_return std::nullopt;
  auto socket = routerProbeSocket();
  if (!socket) co_return std::nullopt;
  AsyncSignal<QUrl> found;
  const std::string routerText = *gateway;
  QObject::connect(
      socket.get(), &QUdpSocket::readyRead, socket.get(), [&socket, found, router, routerText] {
        while (socket->hasPendingDatagrams()) {
          const auto datagram = routerProbeReceive(*socket);
          // The first acceptable location wins; later datagrams are still read so that the queue
          // empties.
          if (!datagram || found.fired()) continue;
          if (!datagram->senderAddress().isEqual(router, QHostAddress::TolerantConversion))
            continue;
          const auto location =
              parseSsdpResponse(QString::fromUtf8(datagram->data()).toStdString());
          if (!location) continue;
          const QUrl url(QString::fromStdString(*location));
          if (!routerProbeOnGateway(url, routerText)) continue;
          found.fire(url);
        }
      });
  const QByteArray search = QByteArray::fromStdString(ssdpSearchRequest());
  const QHostAddress group(QString::fromStdString(settings_.ssdpAddress));
  if (socket->writeDatagram(search, group, settings_.ssdpPort) != search.size()) {
    routerProbeClose(*socket);
    co_return std::nullopt;
  }
  const auto location = co_await found.waitFor(settings_.timeout);
  routerProbeClose(*socket);
  if (!location) co_return std::nullopt;

  try {
    HttpRequest request;
    request.url = *location;
    request.timeout = settings_.timeout;
    request.maxBodyBytes = kMaxDescriptionBytes;
    const HttpResponse response = co_await http_->send(std::move(request));
    const DeviceDescription description = parseDeviceDescription(response.body.toStdString());
    UpnpGateway result;
    result.manufacturer = description.manufacturer;
    result.model = description.modelName;
    result.friendlyName = description.friendlyName;
    // A router that describes itself but offers no control address still counts as found, with its
    // names only.
    if (!description.controlUrl || !description.serviceType) co_return result;
    // The control address may be relative, so it is resolved against the description's location:
    // "/ctl" keeps that location's host and port. The gateway check has to follow this step, since
    // an absolute address could lead elsewhere.
    const QUrl control = location->resolved(QUrl(QString::fromStdString(*description.controlUrl)));
    // A control address off the gateway is not called: the description is kept, the WAN
    // facts are not asked for.
    if (!routerProbeOnGateway(control, routerText)) co_return result;
    const std::string controlUrl = control.toString().toStdString();
    auto external = soapCall(controlUrl, *description.serviceType, "GetExternalIPAddress", {});
    const auto externalReply = co_await std::move(external);
    if (!externalReply) co_return std::nullopt;  // a failed call loses the whole answer
    // Only an address is an address: anything else the router says counts as none.
    const auto answered = xmlElementText(*externalReply, "NewExternalIPAddress");
    if (const auto octets = answered ? IcmpPacket::parseIpv4(*answered) : std::nullopt) {
      result.externalIp = IcmpPacket::dottedQuad(*octets);
    }
    // Entries are read by index from 0 until a call fails or a reply has no usable external port,
    // which is how the end of the table shows. The cap of 64 bounds a router that never stops
    // answering.
    for (int index = 0; index < kMaxMappingEntries; ++index) {
      auto entryCall = soapCall(controlUrl, *description.serviceType, "GetGenericPortMappingEntry",
                                std::to_string(index));
      const auto entry = co_await std::move(entryCall);
      if (!entry) break;
      const auto externalPort = routerPacketPort(xmlElementText(*entry, "NewExternalPort"));
      if (!externalPort) break;
      UpnpPortMapping mapping;
      // The router's own words reach the screen: each is kept to one short line.
      mapping.protocol =
          routerPacketLine(xmlElementText(*entry, "NewProtocol").value_or(""), kMaxProtocolChars);
      mapping.externalPort = *externalPort;
      mapping.internalPort = routerPacketPort(xmlElementText(*entry, "NewInternalPort"));
      if (const auto description = xmlElementText(*entry, "NewPortMappingDescription")) {
        mapping.description = routerPacketLine(*description, kMaxMappingDescriptionChars);
      }
      result.mappings.push_back(std::move(mapping));
    }
    co_return result;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// The strings are taken by value so that the coroutine owns them while suspended. An empty result
// means the HTTP client threw; a fault reply still returns its body, and callers notice it by the
// elements it lacks.
QCoro::Task<std::optional<std::string>> RouterProbe::soapCall(std::string controlUrl,
                                                              std::string serviceType,
                                                              std::string action,
                                                              std::string indexArgument) {
  std::vector<std::pair<std::string, std::string>> arguments;
  if (!indexArgument.empty()) arguments.emplace_back("NewPortMappingIndex", indexArgument);
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = QUrl(QString::fromStdString(controlUrl));
  request.headers = {
      {"Content-Type", "text/xml; charset=\"utf-8\""},
      {"SOAPAction", QByteArray::fromStdString(soapActionHeader(serviceType, action))}};
  request.body = QByteArray::fromStdString(soapEnvelope(serviceType, action, arguments));
  request.timeout = settings_.timeout;
  request.throwOnHttpError = false;  // routers answer faults with 500 and a body we still read
  request.maxBodyBytes = kMaxSoapReplyBytes;
  try {
    const HttpResponse response = co_await http_->send(std::move(request));
    co_return response.body.toStdString();
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<std::string>> RouterProbe::natPmp(std::optional<std::string> gateway) {
  if (!gateway) co_return std::nullopt;
  const QHostAddress router = routerProbeIpv4(*gateway);
  if (router.isNull()) co_return std::nullopt;
  auto socket = routerProbeSocket();
  if (!socket) co_return std::nullopt;
  AsyncSignal<QByteArray> answered;
  const quint16 port = settings_.natPmpPort;
  QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(),
                   [&socket, answered, router, port] {
                     while (socket->hasPendingDatagrams()) {
                       const auto datagram = routerProbeReceive(*socket);
                       // Only the gateway's NAT-PMP port may answer; anyone else is ignored.
                       if (!datagram || !routerProbeFrom(*datagram, router, port)) continue;
                       answered.fire(datagram->data());
                     }
                   });
  const QByteArray request = routerProbeDatagram(natPmpExternalAddressRequest());
  if (socket->writeDatagram(request, router, port) != request.size()) {
    routerProbeClose(*socket);
    co_return std::nullopt;
  }
  // The first datagram from the gateway's port settles the test. If it does not parse, the result
  // is empty and no further reply is awaited.
  const auto answer = co_await answered.waitFor(settings_.shortTimeout);
  routerProbeClose(*socket);
  if (!answer) co_return std::nullopt;
  co_return parseNatPmpAddress(routerProbeBytes(*answer));
}

// Has three outcomes: empty when the question could not be built or sent, false when the short
// time-out passed in silence, true when anything arrived. The reply is never parsed, so neither
// its sender nor its id matters.
QCoro::Task<std::optional<bool>> RouterProbe::dnsIntercepted() {
  const QHostAddress target = routerProbeIpv4(settings_.dnsTestAddress);
  const auto question = dnsQuestion(0x1234, settings_.dnsTestName);
  if (target.isNull() || question.empty()) co_return std::nullopt;
  auto socket = routerProbeSocket();
  if (!socket) co_return std::nullopt;
  AsyncSignal<> answered;
  // Nothing should ever answer there, so any datagram at all means someone intercepted it.
  QObject::connect(socket.get(), &QUdpSocket::readyRead, socket.get(), [&socket, answered] {
    while (socket->hasPendingDatagrams()) {
      socket->receiveDatagram(0);
      answered.fire();
    }
  });
  const QByteArray bytes = routerProbeDatagram(question);
  if (socket->writeDatagram(bytes, target, settings_.dnsTestPort) != bytes.size()) {
    routerProbeClose(*socket);
    co_return std::nullopt;
  }
  const auto outcome = co_await answered.waitFor(settings_.shortTimeout);
  routerProbeClose(*socket);
  co_return outcome.has_value();
}

}  // namespace lanternwick
