#pragma once

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The ECN field of the IP header (RFC 3168), in the order of its two bits' values.
enum class EcnCodepoint { notEct, ect1, ect0, ce };

std::string_view ecnCodepointLabel(EcnCodepoint codepoint);
// The codepoint a TOS byte carries (its two low bits).
EcnCodepoint ecnCodepointOfTos(int tos);
// The TOS byte of a probe sent with the codepoint (DSCP 0).
std::uint8_t ecnTosByteOf(EcnCodepoint codepoint);

enum class EcnPathVerdict { preserved, cleared, rewritten, inconclusive, unsupported };
std::string_view ecnPathVerdictName(EcnPathVerdict verdict);

// One TTL of a path pass: who answered and the TOS bytes the routers quoted back.
struct EcnHopObservation {
  int ttl = 0;
  std::optional<std::string> address;
  std::vector<int> quotedTosValues;

  // The codepoint quoted most often (the first seen wins a tie); none without values.
  std::optional<EcnCodepoint> ecn() const;
  // The first quoted value's DSCP; none without values.
  std::optional<int> dscp() const;
  bool observed() const { return !quotedTosValues.empty(); }
  Json toJson() const;

  friend bool operator==(const EcnHopObservation&, const EcnHopObservation&) = default;
};

struct EcnPathResult {
  EcnPathVerdict verdict = EcnPathVerdict::inconclusive;
  EcnCodepoint sent = EcnCodepoint::ect1;
  std::optional<std::string> target;
  std::optional<std::string> backend;
  std::vector<EcnHopObservation> hops;
  std::optional<int> lastIntactTtl;
  std::optional<int> firstChangedTtl;
  std::optional<int> congestionMarkedTtl;
  bool reachedTarget = false;
  std::optional<std::string> error;
  std::optional<DateTime> at;

  // The TTL of the last hop (in list order) with quoted values.
  std::optional<int> observedThroughTtl() const;
  const EcnHopObservation* hopAt(std::optional<int> ttl) const;
  // Keys in a fixed order, absent values as null; `at` is not written.
  Json toJson() const;
};

// The verdict of a pass from its observations. Pure.
EcnPathResult analyzeEcnPath(std::vector<EcnHopObservation> observations, DateTime at,
                             bool reachedTarget, EcnCodepoint sent,
                             std::optional<std::string> target,
                             std::optional<std::string> backend = std::nullopt);

enum class EcnServerVerdict { working, stripped, notRequested };
std::string_view ecnServerVerdictName(EcnServerVerdict verdict);

struct EcnServerResult {
  EcnServerVerdict verdict = EcnServerVerdict::notRequested;
  bool ceDelivered = false;
  // "ipv4", "ipv6" or none.
  std::optional<std::string> family;
  DateTime at;

  // None unless the answer is an object whose "negotiated" and "ectSeen" are booleans.
  static std::optional<EcnServerResult> parse(const Json& json, DateTime at);
};

// The class of an address as evidence sentences name it, never the address itself.
std::string ecnAddressPlace(const std::string& address);

std::vector<std::string> ecnAiEvidenceLines(const std::optional<EcnPathResult>& l4s,
                                            const std::optional<EcnPathResult>& classic);
std::vector<std::string> ecnServerAiEvidenceLines(const std::optional<EcnServerResult>& server);
Json ecnPathTelemetry(const EcnPathResult& l4s, const std::optional<EcnPathResult>& classic);

// The "## ECN marking" section of the evidence report.
struct EcnReportSection {
  std::string intro;
  std::vector<std::string> summaries;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::string note;

  std::string toMarkdown() const;
};

std::optional<EcnReportSection> ecnReportSection(const std::vector<EcnPathResult>& items);
std::optional<std::string> ecnPathMarkdown(const std::vector<EcnPathResult>& items);

}  // namespace lanternwick
