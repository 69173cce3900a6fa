/*
 * Checks the pure step that turns raw router findings into conclusions, without sockets or timers.
 * Two builders make a STUN finding and a UPnP gateway, and the tests put them into a default
 * RouterProbeResult in which a question left unset counts as not asked or not answered.
 * routerInsights is compared as a whole vector, so a missing, extra or reordered insight fails a
 * case. The last test covers the telemetry object built from the same result.
 */
#include "app/features/diagnostics/router_probe_models.h"

#include <gtest/gtest.h>

namespace lanternwick {
namespace {

using K = RouterInsightKind;

// The local port is fixed at 40000, so a case preserves its port just by listing 40000. The
// default address equals the WAN address used in the matching cases, so a mismatch has to be asked
// for through `ip`.
StunFinding stunWith(std::vector<int> ports, std::optional<bool> kept = true,
                     std::string ip = "198.51.100.7") {
  StunFinding stun;
  stun.publicIp = std::move(ip);
  stun.localPort = 40000;
  stun.mappedPorts = std::move(ports);
  stun.idleMappingKept = kept;
  if (kept) stun.idleSeconds = 30;
  return stun;
}

UpnpGateway gatewayWith(std::optional<std::string> externalIp) {
  UpnpGateway gateway;
  gateway.externalIp = std::move(externalIp);
  return gateway;
}

TEST(StunFinding, DerivedValuesTable) {
  EXPECT_FALSE(stunWith({}).endpointIndependent().has_value());
  // One answer cannot show whether the mapping depends on the destination, so the value is empty
  // and not false. It takes two answers to compare.
  EXPECT_FALSE(stunWith({40000}).endpointIndependent().has_value());
  EXPECT_EQ(stunWith({5, 5, 5}).endpointIndependent(), true);
  EXPECT_EQ(stunWith({5, 6}).endpointIndependent(), false);
  EXPECT_FALSE(stunWith({}).portPreserved());
  EXPECT_TRUE(stunWith({40000, 40000}).portPreserved());
  // One differing port is enough: 40000 matches the local port but 40001 does not, so the result
  // is false.
  EXPECT_FALSE(stunWith({40000, 40001}).portPreserved());
}

TEST(UpnpGateway, DisplayNameTable) {
  struct Case {
    std::optional<std::string> manufacturer, model, friendly;
    std::optional<std::string> expected;
  };
  // The model wins over the friendly name, which steps in when the model is absent but not when it
  // is empty. A manufacturer that already starts the model, compared without case, is not
  // repeated: "ACME" with "Acme R7000" gives "Acme R7000".
  const std::vector<Case> cases = {
      {"Acme", "R7000", "Living room", "Acme R7000"},
      {"Acme", std::nullopt, "Living room", "Acme Living room"},
      {"ACME", "Acme R7000", std::nullopt, "Acme R7000"},
      {"Acme", "", "Living room", "Acme"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "R7000", std::nullopt, "R7000"},
      {std::nullopt, "R7000", std::nullopt, "R7000"},
  };
  for (const auto& c : cases) {
    UpnpGateway gateway;
    gateway.manufacturer = c.manufacturer;
    gateway.model = c.model;
    gateway.friendlyName = c.friendly;
    EXPECT_EQ(gateway.displayName(), c.expected)
        << c.manufacturer.value_or("-") << "/" << c.model.value_or("-");
  }
}

TEST(RouterInsights, RuleTable) {
  struct Case {
    const char* name;
    RouterProbeResult result;
    std::vector<K> expected;
  };
  std::vector<Case> cases;
  {
    RouterProbeResult r;
    // The private WAN also differs from the STUN address, and the second hop is a carrier address.
    // Both would point to carrier NAT, so this case shows that a private WAN takes precedence.
    r.upnp = gatewayWith("192.168.100.2");
    r.firstHops = {"192.168.1.1", "100.64.0.1"};
    r.stun = stunWith({1, 1});
    cases.push_back({"private WAN is double NAT only", r, {K::doubleNat}});
  }
  {
    RouterProbeResult r;
    // The WAN address comes from NAT-PMP here, since no UPnP gateway is set. It is public but ends
    // in .1 where STUN saw .99, so another translation lies beyond the router.
    r.natPmpAddress = "198.51.100.1";
    r.stun = stunWith({1, 1}, true, "198.51.100.99");
    cases.push_back({"WAN differs from STUN", r, {K::carrierNat}});
  }
  {
    RouterProbeResult r;
    r.upnp = gatewayWith("198.51.100.7");
    r.firstHops = {"192.168.1.1", "192.168.0.1", "198.51.100.1"};
    r.stun = stunWith({1, 1});
    r.dnsIntercepted = false;
    cases.push_back({"passthrough and healthy", r, {K::passthrough, K::healthy}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {"192.168.1.1", "100.72.0.1"};
    cases.push_back({"no WAN, carrier hop", r, {K::carrierNat, K::portMappingOff}});
  }
  {
    RouterProbeResult r;
    r.upnp = gatewayWith(std::nullopt);
    // Ports 1 and 2 from two servers make the NAT strict, and `false` marks the mapping as lost
    // during the idle wait.
    r.stun = stunWith({1, 2}, false);
    r.dnsIntercepted = true;
    cases.push_back(
        {"strict, short timeout, DNS", r, {K::strictNat, K::shortUdpTimeout, K::dnsIntercepted}});
  }
  {
    RouterProbeResult r;
    r.upnp = gatewayWith("198.51.100.7");
    r.stun = stunWith({9});
    cases.push_back({"one STUN answer: neither strict nor healthy", r, {}});
  }
  {
    RouterProbeResult r;
    r.natPmpAddress = "198.51.100.7";
    r.stun = stunWith({9, 9}, std::nullopt);
    cases.push_back({"unanswered re-ask is no short timeout", r, {K::healthy}});
  }
  {
    RouterProbeResult r;
    r.natPmpAddress = "198.51.100.7";
    cases.push_back({"no STUN: nothing about mapping", r, {}});
  }
  for (const auto& c : cases) EXPECT_EQ(routerInsights(c.result), c.expected) << c.name;
}

// A finding needs a question that was asked, and a router's answer that is what it claims to be.
TEST(RouterInsights, OnlyWhatWasAskedAndAnsweredCounts) {
  struct Case {
    const char* name;
    RouterProbeResult result;
    std::vector<K> expected;
  };
  std::vector<Case> cases;
  {
    RouterProbeResult r;
    r.stun = stunWith({1, 1});
    cases.push_back({"no first hop: mapping never asked", r, {K::healthy}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {std::nullopt, "100.72.0.1"};
    cases.push_back({"silent first hop: mapping never asked", r, {K::carrierNat}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {"192.168.1.1"};
    r.stun = stunWith({1, 1});
    cases.push_back({"gateway asked and silent", r, {K::portMappingOff}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {"192.168.1.1"};
    // The text differs from the STUN address, so comparing plain strings would report carrier NAT.
    // It must be dropped as a non-address first.
    r.upnp = gatewayWith("not-an-ip");
    r.stun = stunWith({1, 1}, true, "198.51.100.99");
    cases.push_back({"WAN that is no address", r, {K::healthy}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {"192.168.1.1"};
    r.upnp = gatewayWith("not-an-ip");
    r.natPmpAddress = "10.0.0.2";
    cases.push_back({"NAT-PMP stands in for a WAN that is no address", r, {K::doubleNat}});
  }
  {
    RouterProbeResult r;
    r.firstHops = {"192.168.1.1"};
    // The comparison has to be between parsed addresses: 007 and 7 are the same octet but
    // different text.
    r.upnp = gatewayWith("198.51.100.007");
    r.stun = stunWith({1, 1}, true, "198.51.100.7");
    cases.push_back({"same address written differently", r, {K::healthy}});
  }
  for (const auto& c : cases) EXPECT_EQ(routerInsights(c.result), c.expected) << c.name;

  RouterProbeResult result;
  EXPECT_FALSE(result.gateway());
  result.firstHops = {"router.local", "192.168.1.1"};
  EXPECT_FALSE(result.gateway()) << "the first hop is the gateway, and only as an address";
  result.firstHops = {"192.168.1.1"};
  EXPECT_EQ(result.gateway(), "192.168.1.1");
}

TEST(RouterProbeResult, HomeHopsAndTelemetry) {
  RouterProbeResult r;
  r.firstHops = {"192.168.1.1", std::nullopt, "10.1.1.1", "100.64.1.1", "198.51.100.1"};
  EXPECT_EQ(r.homeHopCount(), 2);
  EXPECT_EQ(RouterProbeResult{}.homeHopCount(), 0);

  r.upnp = gatewayWith("198.51.100.7");
  r.upnp->manufacturer = "Acme";
  r.upnp->mappings.push_back({"UDP", 3074, 3074, "game"});
  r.stun = stunWith({40000, 40000});
  r.dnsIntercepted = false;
  const Json expected = Json::parse(R"({"upnp":true,"natPmp":false,"manufacturer":"Acme",
      "model":null,"mappings":1,"homeHops":2,"endpointIndependent":true,"portPreserved":true,
      "idleMappingKept":true,"dnsIntercepted":false,"insights":["carrierNat"]})");
  EXPECT_EQ(r.toTelemetry(), expected);
  EXPECT_EQ(r.toTelemetry().dump(), expected.dump()) << "keys keep their order";
  EXPECT_EQ(r.upnp->mappings[0].toJson().dump(),
            R"({"protocol":"UDP","externalPort":3074,"internalPort":3074,"description":"game"})");

  // An unasked question must be null in telemetry, so that it cannot be mistaken for a measured
  // false or zero.
  const Json bare = RouterProbeResult{}.toTelemetry();
  EXPECT_TRUE(bare["mappings"].is_null());
  EXPECT_TRUE(bare["endpointIndependent"].is_null());
  EXPECT_TRUE(bare["dnsIntercepted"].is_null());
}

}  // namespace
}  // namespace lanternwick
