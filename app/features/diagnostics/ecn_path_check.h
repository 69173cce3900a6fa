#pragma once

#include "app/core/clock.h"
#include "app/features/diagnostics/ecn_path_result.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick {

// One answer to a marked, TTL-limited echo probe.
struct EcnProbeReply {
  enum class Kind { echoReply, timeExceeded, unreachable, timeout, failed };
  Kind kind = Kind::timeout;
  // The router or host that answered; none when nothing answered.
  std::optional<std::string> address;
  std::optional<std::string> error;
  // The TOS byte of the IP header that an ICMP error quoted back.
  std::optional<int> quotedTos;
  // From sending to the answer, for a probe that answered.
  std::optional<double> rttMs = std::nullopt;
};

// A hop probe that can set the TOS byte of its echo packets. The Windows probe cannot, so the
// Windows build has none and the path check reports itself unsupported.
class EcnMarkedProbe {
 public:
  virtual ~EcnMarkedProbe() = default;
  virtual std::string backendName() const = 0;
  virtual QCoro::Task<bool> available() = 0;
  // `target` is an IPv4 literal.
  virtual QCoro::Task<EcnProbeReply> probe(std::string target, int ttl, std::uint8_t tos,
                                           std::chrono::milliseconds timeout) = 0;
};

// Looks a host name up through the system resolver; the addresses in the resolver's order.
using EcnNameResolver = std::function<QCoro::Task<std::vector<std::string>>(std::string name)>;
EcnNameResolver systemEcnNameResolver();

// How far and how hard a pass probes.
struct EcnPathCheckSettings {
  int maxTtl = 30;
  int probesPerTtl = 3;
  int silentTtlsBeforeStop = 4;
  std::chrono::milliseconds probeTimeout{1500};
};

// Sends TTL-limited echo probes carrying an ECN mark and reads, from the headers the routers
// quote back, where the mark stops arriving: first with ECT(1), then with ECT(0).
class EcnPathCheck {
 public:
  using Settings = EcnPathCheckSettings;
  struct Passes {
    std::optional<EcnPathResult> classic;
    EcnPathResult l4s;
  };

  // `probe` may be none: every pass is then unsupported.
  EcnPathCheck(std::shared_ptr<EcnMarkedProbe> probe, const Clock& clock,
               EcnNameResolver resolver = systemEcnNameResolver(), Settings settings = Settings());
  virtual ~EcnPathCheck() = default;

  bool canMarkProbes() const { return probe_ != nullptr; }

  virtual QCoro::Task<Passes> runBoth(std::string target);
  QCoro::Task<EcnPathResult> runTo(std::string target);
  // `target` must be an IPv4 literal.
  QCoro::Task<EcnPathResult> run(std::string target, EcnCodepoint codepoint);
  // The target probed: a public IPv4 address. Fails with "no IPv4 address" when a name resolves
  // to none, and with the reason when the text is not a host name or address.
  QCoro::Task<std::string> resolveTarget(std::string target);
  // Blank text and addresses inside the home network become "1.1.1.1".
  static std::string publicTargetFor(const std::string& target);

 private:
  std::shared_ptr<EcnMarkedProbe> probe_;
  const Clock& clock_;
  EcnNameResolver resolver_;
  Settings settings_;
};

}  // namespace lanternwick
