#pragma once

#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/diagnostics/router_probe_models.h"
#include "app/features/diagnostics/router_probe_packets.h"

#include <QCoroTask>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

class HttpClient;

// Reads how the home router treats game and call traffic without changing anything: the first
// hops toward the internet, UPnP and NAT-PMP on the gateway, the UDP mapping as STUN servers see
// it, and whether DNS queries to a silent address get answered. Keeps nothing between runs; every
// sub-test has its own socket and closes it on every path.
class RouterProbe {
 public:
  struct Server {
    std::string host;
    quint16 port = 0;
  };
  struct Settings {
    std::vector<Server> stunServers = {
        {"stun.l.google.com", 19302}, {"stun1.l.google.com", 19302}, {"stun.cloudflare.com", 3478}};
    std::string firstHopTarget = "1.1.1.1";
    std::chrono::milliseconds idleWait{30000};
    // Each lookup, STUN ask, SSDP wait, HTTP request and hop probe.
    std::chrono::milliseconds timeout{3000};
    // NAT-PMP and the DNS interception test.
    std::chrono::milliseconds shortTimeout{1500};
    std::string ssdpAddress = "239.255.255.250";
    quint16 ssdpPort = 1900;
    quint16 natPmpPort = 5351;
    // TEST-NET-3: no real server answers there.
    std::string dnsTestAddress = "203.0.113.1";
    quint16 dnsTestPort = 53;
    std::string dnsTestName = "example.com";
  };

  // Replies are read only up to these sizes; anything longer is not an answer we asked for.
  static constexpr qint64 kMaxDatagramBytes = 2048;
  static constexpr qint64 kMaxDescriptionBytes = 64 * 1024;
  static constexpr qint64 kMaxSoapReplyBytes = 16 * 1024;
  static constexpr int kMaxMappingEntries = 64;

  // `hopProbe` may be none (no first-hop walk, so no gateway is asked); the HTTP client carries
  // the description fetch and the SOAP calls.
  RouterProbe(std::shared_ptr<NativeHopProbe> hopProbe, std::shared_ptr<HttpClient> http)
      : RouterProbe(std::move(hopProbe), std::move(http), Settings{}) {}
  RouterProbe(std::shared_ptr<NativeHopProbe> hopProbe, std::shared_ptr<HttpClient> http,
              Settings settings);

  // Never fails: sub-test failures become empty fields; anything else sets `error`.
  QCoro::Task<RouterProbeResult> run();

  // The sub-tests, usable alone.
  QCoro::Task<std::vector<std::optional<std::string>>> firstHops();
  QCoro::Task<std::optional<StunFinding>> stun();
  // Discovery answers count only from `gateway`, and only when the description and the control
  // address are on the gateway's own private address.
  QCoro::Task<std::optional<UpnpGateway>> upnp(std::optional<std::string> gateway);
  QCoro::Task<std::optional<std::string>> natPmp(std::optional<std::string> gateway);
  QCoro::Task<std::optional<bool>> dnsIntercepted();

  // A Binding Request with a fresh transaction id from the system's secure random source.
  static std::vector<std::uint8_t> stunRequest();

 private:
  QCoro::Task<std::optional<std::string>> soapCall(std::string controlUrl, std::string serviceType,
                                                   std::string action, std::string indexArgument);

  std::shared_ptr<NativeHopProbe> hopProbe_;
  std::shared_ptr<HttpClient> http_;
  Settings settings_;
};

}  // namespace lanternwick
