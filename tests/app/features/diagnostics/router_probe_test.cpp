/*
 * Runs RouterProbe over real sockets against responders on loopback: UDP for STUN, NAT-PMP, SSDP
 * and DNS, and HTTP for the UPnP description and SOAP calls. A test creates its responders, copies
 * their system-chosen ports into the settings, builds the probe and drives one step or the full
 * run with runTask. The responders answer from the Qt event loop while the task is running, so
 * they must outlive it. Many tests also count what the responders received, which tells a refused
 * answer from a question that was not sent.
 */
#include "app/features/diagnostics/router_probe.h"

#include "app/net/http_client.h"
#include "support/loopback_http_server.h"
#include "support/run_task.h"

#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <functional>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// The length is passed explicitly because the packets contain zero bytes. QByteArray copies the
// data, so the result does not depend on the vector's lifetime.
QByteArray routerTestBytes(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// A UDP responder on 127.0.0.1: `reply` decides the answer to each datagram (empty: silence).
// `fromStranger` sends the answer from another socket, as a spoofing host on the LAN would.
class UdpResponder {
 public:
  using Reply = std::function<QByteArray(const QNetworkDatagram&, int index)>;
  bool fromStranger = false;
  // Counts datagrams that arrived, including those met with silence, so a test can prove that a
  // question was sent even when nothing came back.
  int received = 0;

  // Binding to port 0 lets the system choose a free port, so port() is usable as soon as the
  // constructor returns. The handler captures `this`, which ties it to this object's address.
  explicit UdpResponder(Reply reply) : reply_(std::move(reply)) {
    socket_.bind(QHostAddress::LocalHost, 0);
    stranger_.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&socket_, &QUdpSocket::readyRead, &socket_, [this] {
      // All pending datagrams must be drained here, because Qt does not signal readyRead again for
      // datagrams left unread.
      while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket_.receiveDatagram();
        // The reply sees the count before the increment, so the first datagram has index 0. It is
        // counted before the check for silence.
        const QByteArray answer = reply_(datagram, received++);
        if (answer.isEmpty()) continue;
        (fromStranger ? stranger_ : socket_)
            .writeDatagram(answer, datagram.senderAddress(),
                           static_cast<quint16>(datagram.senderPort()));
      }
    });
  }
  quint16 port() const { return socket_.localPort(); }
  QUdpSocket& stranger() { return stranger_; }

 private:
  Reply reply_;
  QUdpSocket socket_;
  QUdpSocket stranger_;
};

// A STUN server that reports the sender's address with its port moved by `portShift`.
UdpResponder::Reply stunReply(
    std::function<int(int index)> portShift,
    std::function<bool(int index)> answers = [](int) { return true; }) {
  // Both callbacks are captured by value, since the returned reply is stored and called long after
  // this function has ended.
  return [portShift, answers](const QNetworkDatagram& datagram, int index) -> QByteArray {
    const QByteArray request = datagram.data();
    // A request below 20 bytes has no complete transaction id to echo.
    if (request.size() < 20 || !answers(index)) return {};
    const quint32 ip = datagram.senderAddress().toIPv4Address();
    const auto port = static_cast<quint16>(datagram.senderPort() + portShift(index));
    QByteArray out;
    // The length 0x000c = 12 is the 4-byte attribute header plus its 8-byte value. The size
    // argument is needed because of the zero byte inside the literal.
    out.append("\x01\x01\x00\x0c", 4);
    out.append(request.mid(4, 16));  // cookie and transaction id
    const quint16 xport = port ^ 0x2112;
    const quint32 xip = ip ^ 0x2112A442u;
    // The shifts write the high byte first, which gives network order whatever the byte order of
    // the machine.
    const char attribute[] = {0x00,
                              0x20,
                              0x00,
                              0x08,
                              0x00,
                              0x01,
                              static_cast<char>(xport >> 8),
                              static_cast<char>(xport & 0xff),
                              static_cast<char>(xip >> 24),
                              static_cast<char>((xip >> 16) & 0xff),
                              static_cast<char>((xip >> 8) & 0xff),
                              static_cast<char>(xip & 0xff)};
    out.append(attribute, sizeof attribute);
    return out;
  };
}

// A path whose first hops answer "time exceeded" from the given addresses, then the target.
class ScriptedFirstHops final : public NativeHopProbe {
 public:
  explicit ScriptedFirstHops(std::vector<std::optional<std::string>> hops)
      : hops_(std::move(hops)) {}
  std::string backendName() const override { return "scripted"; }
  QCoro::Task<bool> available() override { co_return true; }
  QCoro::Task<HopReply> probe(std::string, std::chrono::milliseconds, int ttl) override {
    // The TTL starts at 1 and the script at 0, so TTL 1 reads the first entry. A TTL of 0 would
    // wrap to a huge index and be taken as past the end.
    const auto index = static_cast<std::size_t>(ttl - 1);
    HopReply reply;
    // Past the script the target itself answers, which marks the end of the path. An empty entry
    // enters neither branch and leaves the reply at its defaults, which stands for a silent hop.
    if (index >= hops_.size()) {
      reply.kind = HopReplyKind::echoReply;
      reply.address = "1.1.1.1";
    } else if (hops_[index]) {
      reply.kind = HopReplyKind::timeExceeded;
      reply.address = hops_[index];
    }
    co_return reply;
  }

 private:
  std::vector<std::optional<std::string>> hops_;
};

RouterProbe::Settings quickSettings() {
  RouterProbe::Settings settings;
  // The default servers are removed so that a test which sets none sends no STUN request at all.
  settings.stunServers.clear();
  settings.timeout = 600ms;
  settings.shortTimeout = 300ms;
  // The pause before the first STUN server is asked again. It is real time, so it is kept short.
  settings.idleWait = 150ms;
  // SSDP and DNS would otherwise go to their default addresses. NAT-PMP needs no such override,
  // because it goes to the gateway address passed in.
  settings.ssdpAddress = "127.0.0.1";
  settings.dnsTestAddress = "127.0.0.1";
  return settings;
}

// For exchanges the loopback responders always answer: a limit that a busy machine's slow
// answer (a long description under the sanitizers) does not reach; nothing waits it out.
RouterProbe::Settings answeredSettings() {
  RouterProbe::Settings settings = quickSettings();
  settings.timeout = 30s;
  return settings;
}

TEST(RouterProbeStun, TwoServersIdleReaskAndUnansweredReask) {
  struct Case {
    const char* name;
    // The shift depends on the request index, so one server can report a different port when it is
    // asked again.
    std::function<int(int)> firstShift;
    std::function<bool(int)> firstAnswers;
    std::optional<bool> kept;
  };
  // In the second case the first server reports port p, then p + 7 after the wait, so the mapping
  // counts as lost. An unanswered re-ask proves neither outcome and stays empty.
  const std::vector<Case> cases = {
      {"mapping kept", [](int) { return 0; }, [](int) { return true; }, true},
      {"mapping moved after the idle wait", [](int i) { return i == 0 ? 0 : 7; },
       [](int) { return true; }, false},
      {"re-ask unanswered", [](int) { return 0; }, [](int i) { return i == 0; }, std::nullopt},
  };
  for (const auto& c : cases) {
    UdpResponder first(stunReply(c.firstShift, c.firstAnswers));
    // The second server reports p + 3 where the first reports p. That makes the mapping depend on
    // the destination, and it also fails port preservation even though the first port matched.
    UdpResponder second(stunReply([](int) { return 3; }));  // a symmetric mapping
    auto http = std::make_shared<HttpClient>();
    auto settings = quickSettings();
    settings.stunServers = {{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}};
    // The hop probe can be null because this test calls a single step that does not trace the
    // path.
    RouterProbe probe(nullptr, http, settings);
    const auto finding = test::runTask(probe.stun());
    ASSERT_TRUE(finding.has_value()) << c.name;
    EXPECT_EQ(finding->publicIp, "127.0.0.1");
    // The list holds one port per server from the first round. The port from the re-ask, p + 7 in
    // the second case, is used for the comparison and not added.
    EXPECT_EQ(finding->mappedPorts, (std::vector<int>{finding->localPort, finding->localPort + 3}))
        << c.name;
    EXPECT_EQ(finding->endpointIndependent(), false);
    EXPECT_FALSE(finding->portPreserved());
    EXPECT_EQ(finding->idleMappingKept, c.kept) << c.name;
    EXPECT_EQ(finding->idleSeconds.has_value(), c.kept.has_value()) << c.name;
    EXPECT_EQ(first.received, 2) << "the first server that answered is asked again";
    EXPECT_EQ(second.received, 1);
  }
}

TEST(RouterProbeStun, NoAnswerGivesNoneAndForeignTransactionsAreIgnored) {
  // Answers, but with a transaction id nobody asked for.
  UdpResponder liar([](const QNetworkDatagram& datagram, int) {
    QByteArray answer = stunReply([](int) { return 0; })(datagram, 0);
    // Byte 10 lies inside the transaction id, which spans bytes 8 to 19. The cookie and address
    // stay valid, so nothing but the id comparison can reject this answer.
    answer[10] = static_cast<char>(answer[10] ^ 0x55);
    return answer;
  });
  UdpResponder silent([](const QNetworkDatagram&, int) { return QByteArray(); });
  auto http = std::make_shared<HttpClient>();
  auto settings = quickSettings();
  settings.stunServers = {{"127.0.0.1", liar.port()}, {"127.0.0.1", silent.port()}};
  RouterProbe probe(nullptr, http, settings);
  EXPECT_FALSE(test::runTask(probe.stun()).has_value());
  // One request per server: with no valid answer there is no mapping to check, so the idle re-ask
  // does not happen.
  EXPECT_EQ(liar.received, 1);
  EXPECT_EQ(silent.received, 1);
}

TEST(RouterProbeNatPmp, AnswersOnlyFromTheGatewayPortAndCapped) {
  // The explicit length keeps the zero bytes. The last four bytes, c6 33 64 17, are 198.51.100.23.
  const QByteArray good("\x00\x80\x00\x00\x00\x00\x1c\x20\xc6\x33\x64\x17", 12);
  struct Case {
    const char* name;
    QByteArray answer;
    bool fromStranger;
    std::optional<std::string> gateway;
    std::optional<std::string> expected;
  };
  // The oversized answer is 12 + 4000 = 4012 bytes and begins with a valid one. The parser accepts
  // trailing bytes, so the refusal must come from the limit on datagram size.
  const std::vector<Case> cases = {
      {"gateway answers", good, false, "127.0.0.1", "198.51.100.23"},
      {"another port answers", good, true, "127.0.0.1", std::nullopt},
      {"oversized answer", good + QByteArray(4000, '\0'), false, "127.0.0.1", std::nullopt},
      {"short answer", good.left(11), false, "127.0.0.1", std::nullopt},
      {"no gateway: nothing sent", good, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    UdpResponder router([&](const QNetworkDatagram& datagram, int) {
      // Replying to nothing but the exact two-byte request also verifies what the probe sends.
      return datagram.data() == QByteArray("\x00\x00", 2) ? c.answer : QByteArray();
    });
    router.fromStranger = c.fromStranger;
    auto http = std::make_shared<HttpClient>();
    auto settings = quickSettings();
    settings.natPmpPort = router.port();
    RouterProbe probe(nullptr, http, settings);
    EXPECT_EQ(test::runTask(probe.natPmp(c.gateway)), c.expected) << c.name;
    // A rejected answer still counts as one request, while without a gateway the count must be
    // zero.
    EXPECT_EQ(router.received, c.gateway ? 1 : 0) << c.name;
  }
}

TEST(RouterProbeDns, AnswerMeansInterception) {
  // The test address is one from which no answer is expected, so a reply is itself the finding.
  // Silence gives false and not an empty value.
  for (const bool answers : {true, false}) {
    QByteArray question;
    UdpResponder resolver([&](const QNetworkDatagram& datagram, int) {
      question = datagram.data();
      // The reply echoes the question's id and adds response flags, with no records. The content
      // of the answer does not matter to the check.
      return answers ? question.left(2) + QByteArray("\x81\x80", 2) : QByteArray();
    });
    auto http = std::make_shared<HttpClient>();
    auto settings = quickSettings();
    settings.dnsTestPort = resolver.port();
    RouterProbe probe(nullptr, http, settings);
    EXPECT_EQ(test::runTask(probe.dnsIntercepted()), answers);
    // A DNS header has 12 bytes. This is asserted first so that the byte comparison below works on
    // a real question.
    ASSERT_GE(question.size(), 12);
    // The fixed id 0x1234 is followed by flags with just recursion desired set.
    EXPECT_EQ(question.left(4), QByteArray("\x12\x34\x01\x00", 4));
  }
}

// CONTROL is a marker that LoopbackGateway replaces with its own control address when it serves
// the description.
constexpr const char* kTestDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<friendlyName>Loopback Gateway</friendlyName><manufacturer>Acme</manufacturer>
<modelName>R-1</modelName><serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<controlURL>CONTROL</controlURL></service></serviceList></device></root>)";

// The inner elements may use a prefix that is not declared here, because the replies are read by
// element name and not by a namespace-aware parser.
QByteArray soapReply(const QByteArray& inner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body>" +
         inner + "</s:Body></s:Envelope>";
}

// A gateway on loopback: SSDP answers on UDP, the description and SOAP control over HTTP.
struct LoopbackGateway {
  QByteArray location;  // "" = the server's own /desc.xml
  // Relative by default, so it resolves against the address the description came from. An absolute
  // address can point the SOAP calls elsewhere.
  QByteArray control = "/ctl/IPConn";
  QByteArray externalIp = "198.51.100.40";
  int mappingEntries = 2;
  // Each entry's fields; empty: "UDP", 3074 + index, the same, "game <index>".
  QByteArray mappingProtocol;
  QByteArray mappingExternalPort;
  QByteArray mappingInternalPort;
  QByteArray mappingDescription;
  int descriptionPadding = 0;  // comment bytes added to the description
  // The fields are read when a request arrives, so a test may change them after construction and
  // before the probe runs. The handler captures `this`, so the gateway must stay where it was
  // built.
  test::LoopbackHttpServer http{[this](const test::RecordedRequest& request) {
    if (request.path() == "/desc.xml") {
      // The padding sits in an XML comment, so the description stays readable and grows in size
      // alone.
      return test::answer(200, QByteArray(kTestDescription).replace("CONTROL", control) + "<!--" +
                                   QByteArray(descriptionPadding, 'x') + "-->");
    }
    // The action is recognised by its name in the body. A request that is not for the description
    // or the external address is treated as a query for a mapping entry.
    if (request.body.contains("GetExternalIPAddress")) {
      return test::answer(
          200, soapReply("<u:GetExternalIPAddressResponse><NewExternalIPAddress>" + externalIp +
                         "</NewExternalIPAddress>"
                         "</u:GetExternalIPAddressResponse>"));
    }
    // 21 is the length of the opening tag, brackets included, so `start` points at the first digit
    // and the value ends at the next angle bracket.
    const int start = static_cast<int>(request.body.indexOf("<NewPortMappingIndex>")) + 21;
    const int index = request.body.mid(start, request.body.indexOf('<', start) - start).toInt();
    // An index past the last entry gets an error, which is how the probe learns that the list is
    // complete. With two entries, index 2 fails.
    if (index >= mappingEntries) {
      return test::answer(500, soapReply("<s:Fault><faultstring>UPnPError</faultstring>"
                                         "</s:Fault>"));
    }
    // An empty field means the default, so an entry with a truly empty value cannot be produced
    // this way.
    const auto field = [](const QByteArray& given, const QByteArray& otherwise) {
      return given.isEmpty() ? otherwise : given;
    };
    const QByteArray port = QByteArray::number(3074 + index);
    return test::answer(
        200, soapReply("<u:GetGenericPortMappingEntryResponse><NewProtocol>" +
                       field(mappingProtocol, "UDP") + "</NewProtocol><NewExternalPort>" +
                       field(mappingExternalPort, port) + "</NewExternalPort><NewInternalPort>" +
                       field(mappingInternalPort, port) +
                       "</NewInternalPort><NewPortMappingDescription>" +
                       field(mappingDescription, "game " + QByteArray::number(index)) +
                       "</NewPortMappingDescription>"
                       "</u:GetGenericPortMappingEntryResponse>"));
  }};
  UdpResponder ssdp{[this](const QNetworkDatagram& datagram, int) -> QByteArray {
    // Other datagrams get silence, so a malformed search shows up as a missing gateway.
    if (!datagram.data().startsWith("M-SEARCH * HTTP/1.1\r\n")) return QByteArray();
    // The server's address includes a port chosen at run time, so the location is built when the
    // search arrives.
    const QByteArray where =
        location.isEmpty() ? http.url(QStringLiteral("/desc.xml")).toString().toUtf8() : location;
    return "HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
           "LOCATION: " +
           where + "\r\n\r\n";
  }};

  // Returns the SOAPACTION headers in the order recorded. The description is fetched without POST
  // and is left out.
  std::vector<QByteArray> soapActions() const {
    std::vector<QByteArray> out;
    for (const auto& request : http.requests()) {
      if (request.method == "POST") out.push_back(request.header("soapaction"));
    }
    return out;
  }
};

TEST(RouterProbeUpnp, ReadsDescriptionExternalAddressAndMappings) {
  LoopbackGateway gateway;
  auto http = std::make_shared<HttpClient>();
  auto settings = answeredSettings();
  // The gateway's HTTP port needs no setting, since the probe learns it from the SSDP location.
  settings.ssdpPort = gateway.ssdp.port();
  RouterProbe probe(nullptr, http, settings);
  const auto found = test::runTask(probe.upnp("127.0.0.1"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->manufacturer, "Acme");
  EXPECT_EQ(found->model, "R-1");
  EXPECT_EQ(found->friendlyName, "Loopback Gateway");
  EXPECT_EQ(found->displayName(), "Acme R-1");
  EXPECT_EQ(found->externalIp, "198.51.100.40");
  // The entries come back in index order, with ports 3074 + 0 and 3074 + 1.
  const std::vector<UpnpPortMapping> expected = {{"UDP", 3074, 3074, "game 0"},
                                                 {"UDP", 3075, 3075, "game 1"}};
  EXPECT_EQ(found->mappings, expected);
  const auto actions = gateway.soapActions();
  ASSERT_EQ(actions.size(), 4u) << "one address call, two entries, the failing third";
  EXPECT_EQ(actions[0], "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
  EXPECT_EQ(actions[1],
            "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetGenericPortMappingEntry\"");
  for (const auto& request : gateway.http.requests()) {
    if (request.method == "POST") {
      EXPECT_EQ(request.header("content-type"), "text/xml; charset=\"utf-8\"");
      EXPECT_EQ(request.path(), "/ctl/IPConn");
    }
  }
}

// "Other" addresses stay on loopback, so even a broken guard sends nothing off the machine.
TEST(RouterProbeUpnp, UntrustedAnswersTable) {
  struct Case {
    const char* name;
    // Changes one thing on an otherwise working gateway, so the expected outcome can be traced to
    // that change.
    std::function<void(LoopbackGateway&)> arrange;
    std::optional<std::string> gatewayAsked;
    bool found;
    bool soapCalled;
  };
  // `found` and `soapCalled` are separate because a control address on another host stops the SOAP
  // calls but keeps the names already read from the description. A location on another host, or an
  // answer from a router that was not asked, leaves nothing.
  const std::vector<Case> cases = {
      {"answer from another port of the gateway",
       [](LoopbackGateway& g) { g.ssdp.fromStranger = true; }, "127.0.0.1", true,
       true},  // same address, other port: SSDP answers come from any port
      {"location on another address",
       [](LoopbackGateway& g) { g.location = "http://127.0.0.2:9/desc.xml"; }, "127.0.0.1", false,
       false},
      {"location by name",
       [](LoopbackGateway& g) {
         // The name leads to the same server and port as the usual location, so the refusal rests
         // on the rule that the host must be written as the gateway's own address.
         g.location = "http://localhost:" + QByteArray::number(g.http.port()) + "/desc.xml";
       },
       "127.0.0.1", false, false},
      {"asked another router", [](LoopbackGateway&) {}, "127.0.0.2", false, false},
      {"no gateway", [](LoopbackGateway&) {}, std::nullopt, false, false},
      {"control address elsewhere",
       [](LoopbackGateway& g) { g.control = "http://127.0.0.2:9/ctl"; }, "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    LoopbackGateway gateway;
    c.arrange(gateway);
    auto http = std::make_shared<HttpClient>();
    // The refused cases end by running into a time limit, so the short limits are needed to keep
    // this table quick.
    auto settings = quickSettings();
    settings.ssdpPort = gateway.ssdp.port();
    RouterProbe probe(nullptr, http, settings);
    const auto found = test::runTask(probe.upnp(c.gatewayAsked));
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    EXPECT_EQ(!gateway.soapActions().empty(), c.soapCalled) << c.name;
    // For a gateway whose control address was refused, the names remain and the external address
    // has to be empty, not guessed.
    if (found && !c.soapCalled) {
      EXPECT_EQ(found->displayName(), "Acme R-1") << c.name;
      EXPECT_FALSE(found->externalIp.has_value()) << c.name;
    }
  }
}

// What the router says is checked before it is kept: an address must be one, a port must fit in
// 16 bits, and its texts reach the screen as one short line.
TEST(RouterProbeUpnp, RouterAnswersAreCheckedAndCut) {
  const QByteArray longText(10000, 'w');
  // The ellipsis comes on top of the limit, so the expected text is longer than
  // kMaxMappingDescriptionChars.
  const std::string cutDescription = std::string(kMaxMappingDescriptionChars, 'w') + "\u2026";
  struct Case {
    const char* name;
    std::function<void(LoopbackGateway&)> arrange;
    std::optional<std::string> externalIp;
    std::vector<UpnpPortMapping> mappings;
  };
  // The two ports are treated differently: an external port out of range ends the list, while an
  // internal one becomes empty and its entry is kept. 65535 is the last accepted value. Control
  // characters are replaced one for one, so a carriage return and line feed give two spaces.
  const std::vector<Case> cases = {
      {"external address that is no address",
       [](LoopbackGateway& g) { g.externalIp = "not-an-ip"; },
       std::nullopt,
       {{"UDP", 3074, 3074, "game 0"}}},
      {"external address with leading zeros",
       [](LoopbackGateway& g) { g.externalIp = "198.51.100.040"; },
       "198.51.100.40",
       {{"UDP", 3074, 3074, "game 0"}}},
      {"external port above 65535 ends the list",
       [](LoopbackGateway& g) { g.mappingExternalPort = "70000"; },
       "198.51.100.40",
       {}},
      {"highest external port",
       [](LoopbackGateway& g) { g.mappingExternalPort = "65535"; },
       "198.51.100.40",
       {{"UDP", 65535, 3074, "game 0"}}},
      {"internal port above 65535 is none",
       [](LoopbackGateway& g) { g.mappingInternalPort = "65536"; },
       "198.51.100.40",
       {{"UDP", 3074, std::nullopt, "game 0"}}},
      {"a 10,000-character description is cut",
       [&](LoopbackGateway& g) { g.mappingDescription = longText; },
       "198.51.100.40",
       {{"UDP", 3074, 3074, cutDescription}}},
      {"line breaks become spaces",
       [](LoopbackGateway& g) { g.mappingDescription = "game\r\nline\ttwo"; },
       "198.51.100.40",
       {{"UDP", 3074, 3074, "game  line two"}}},
      {"a long protocol is cut",
       [&](LoopbackGateway& g) { g.mappingProtocol = longText; },
       "198.51.100.40",
       {{std::string(kMaxProtocolChars, 'w') + "\u2026", 3074, 3074, "game 0"}}},
  };
  for (const auto& c : cases) {
    LoopbackGateway gateway;
    // With one entry, index 1 fails and ends the list, so each expected list holds at most one
    // mapping.
    gateway.mappingEntries = 1;
    c.arrange(gateway);
    auto http = std::make_shared<HttpClient>();
    auto settings = answeredSettings();
    settings.ssdpPort = gateway.ssdp.port();
    RouterProbe probe(nullptr, http, settings);
    const auto found = test::runTask(probe.upnp("127.0.0.1"));
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(found->externalIp, c.externalIp) << c.name;
    EXPECT_EQ(found->mappings, c.mappings) << c.name;
  }
}

TEST(RouterProbeUpnp, EmptyExternalAddressIsNoneAndFailedAddressCallLosesAll) {
  {
    LoopbackGateway gateway;
    // The address call succeeds with empty text, which means that no address is known. The gateway
    // itself must still be reported.
    gateway.externalIp = "";
    // The very first mapping query fails here. That is the normal end of a list and yields no
    // mappings, not a failed probe.
    gateway.mappingEntries = 0;
    auto http = std::make_shared<HttpClient>();
    auto settings = answeredSettings();
    settings.ssdpPort = gateway.ssdp.port();
    RouterProbe probe(nullptr, http, settings);
    const auto found = test::runTask(probe.upnp("127.0.0.1"));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->externalIp.has_value());
    EXPECT_TRUE(found->mappings.empty());
  }
  {
    LoopbackGateway gateway;
    // The control address is on the gateway but never answers the address call.
    test::LoopbackHttpServer staller([](const test::RecordedRequest&) { return test::stalled(); });
    // The server is on the gateway's address but another port, so the control address is accepted
    // and the call is really made.
    gateway.control = staller.url(QStringLiteral("/ctl")).toString().toUtf8();
    auto http = std::make_shared<HttpClient>();
    // This call is never answered, so the short limits decide how long the test takes.
    auto settings = quickSettings();
    settings.ssdpPort = gateway.ssdp.port();
    RouterProbe probe(nullptr, http, settings);
    EXPECT_FALSE(test::runTask(probe.upnp("127.0.0.1")).has_value());
  }
}

TEST(RouterProbeUpnp, MappingEntriesAndDescriptionAreCapped) {
  struct Case {
    const char* name;
    int entries;
    int padding;
    std::optional<std::size_t> mappings;  // none: no gateway at all
  };
  // The gateway offers 100 entries but the probe must stop at 64, which bounds the work a router
  // can cause. An oversized description is refused outright and loses the gateway, instead of
  // being read in part.
  const std::vector<Case> cases = {
      {"enumeration stops after 64 entries", 100, 0, 64},
      {"description over the cap", 0, 70 * 1024, std::nullopt},
  };
  for (const auto& c : cases) {
    LoopbackGateway gateway;
    gateway.mappingEntries = c.entries;
    gateway.descriptionPadding = c.padding;
    auto http = std::make_shared<HttpClient>();
    auto settings = answeredSettings();
    settings.ssdpPort = gateway.ssdp.port();
    RouterProbe probe(nullptr, http, settings);
    const auto found = test::runTask(probe.upnp("127.0.0.1"));
    // Keeps a missing gateway apart from one that has zero mappings.
    EXPECT_EQ(found ? std::optional<std::size_t>(found->mappings.size()) : std::nullopt, c.mappings)
        << c.name;
  }
}

TEST(RouterProbe, FullRunAgainstLoopbackResponders) {
  LoopbackGateway gateway;
  UdpResponder natPmp([](const QNetworkDatagram&, int) {
    return QByteArray("\x00\x80\x00\x00\x00\x00\x1c\x20\xc6\x33\x64\x28", 12);  // .40
  });
  // Both servers report the sender's port unchanged. The ports can match only if the probe asks
  // both from the same local socket, so this also verifies that sharing.
  UdpResponder stunA(stunReply([](int) { return 0; }));
  UdpResponder stunB(stunReply([](int) { return 0; }));
  // Silence is the normal result for this question and must come out as false.
  UdpResponder dns([](const QNetworkDatagram&, int) { return QByteArray(); });
  auto http = std::make_shared<HttpClient>();
  auto settings = quickSettings();
  settings.ssdpPort = gateway.ssdp.port();
  settings.natPmpPort = natPmp.port();
  settings.dnsTestPort = dns.port();
  settings.stunServers = {{"127.0.0.1", stunA.port()}, {"127.0.0.1", stunB.port()}};
  auto hops = std::make_shared<ScriptedFirstHops>(
      std::vector<std::optional<std::string>>{"127.0.0.1", std::nullopt, "100.64.3.1"});
  RouterProbe probe(hops, http, settings);
  const RouterProbeResult result = test::runTask(probe.run());
  EXPECT_FALSE(result.error.has_value());
  EXPECT_EQ(result.firstHops,
            (std::vector<std::optional<std::string>>{"127.0.0.1", std::nullopt, "100.64.3.1"}));
  // The loopback gateway is the one home hop; the silent hop and the carrier address do not count.
  EXPECT_EQ(result.homeHopCount(), 1);
  ASSERT_TRUE(result.upnp.has_value());
  EXPECT_EQ(result.upnp->externalIp, "198.51.100.40");
  // The last byte, 0x28, is 40, so NAT-PMP and UPnP report the same WAN address.
  EXPECT_EQ(result.natPmpAddress, "198.51.100.40");
  ASSERT_TRUE(result.stun.has_value());
  EXPECT_EQ(result.stun->endpointIndependent(), true);
  EXPECT_EQ(result.stun->idleMappingKept, true);
  EXPECT_EQ(result.dnsIntercepted, false);
  // The loopback STUN address differs from the gateway's WAN address, and a hop is carrier NAT.
  EXPECT_EQ(routerInsights(result), std::vector<RouterInsightKind>{RouterInsightKind::carrierNat});
}

TEST(RouterProbe, WithoutHopsNoGatewayIsAsked) {
  UdpResponder natPmp([](const QNetworkDatagram&, int) { return QByteArray(); });
  // A single byte is enough, because any datagram that comes back counts as an answer.
  UdpResponder dns([](const QNetworkDatagram&, int) { return QByteArray("x"); });
  auto http = std::make_shared<HttpClient>();
  // No STUN servers are set after the defaults are cleared, which is why the result has no STUN
  // finding.
  auto settings = quickSettings();
  settings.natPmpPort = natPmp.port();
  settings.dnsTestPort = dns.port();
  // Without a hop probe the path stays empty, so there is no gateway address to send UPnP or
  // NAT-PMP questions to. The DNS question does not depend on one and still runs.
  RouterProbe probe(nullptr, http, settings);
  const RouterProbeResult result = test::runTask(probe.run());
  EXPECT_TRUE(result.firstHops.empty());
  EXPECT_FALSE(result.upnp.has_value());
  EXPECT_FALSE(result.natPmpAddress.has_value());
  EXPECT_FALSE(result.stun.has_value());
  EXPECT_EQ(result.dnsIntercepted, true);
  EXPECT_EQ(natPmp.received, 0);
  // Port mapping was not asked about, so it is no finding.
  EXPECT_EQ(routerInsights(result),
            (std::vector<RouterInsightKind>{RouterInsightKind::dnsIntercepted}));
}

TEST(RouterProbe, StunRequestsCarryFreshTransactionIds) {
  const auto a = RouterProbe::stunRequest();
  const auto b = RouterProbe::stunRequest();
  ASSERT_EQ(a.size(), 20u);
  // Separate ids let a late answer to one request be told from the answer to the next.
  EXPECT_NE(stunTransactionOf(a), stunTransactionOf(b));
  // The first 8 bytes are fixed: the type, a zero length and the cookie. The remaining 12 of the
  // 20 hold the id and differ between requests.
  EXPECT_EQ(routerTestBytes(a).left(8), QByteArray("\x00\x01\x00\x00\x21\x12\xa4\x42", 8));
}

}  // namespace
}  // namespace lanternwick
