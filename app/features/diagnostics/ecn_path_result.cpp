/*
 * Turns the TOS bytes quoted at each hop into a verdict on where an ECN mark stops arriving, and
 * puts that verdict into JSON, evidence text, telemetry and a Markdown report. analyzeEcnPath does
 * the judging: it reduces each hop to one codepoint through EcnHopObservation::ecn and sets the
 * verdict and the TTLs that the writers below rely on. Those writers look hops up again by TTL
 * with hopAt, and the evidence and report writers pass over inconclusive and unsupported results.
 * EcnServerResult is a separate path, read from a check server's JSON and worded on its own.
 */
#include "app/features/diagnostics/ecn_path_result.h"

#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <array>
#include <set>

namespace lanternwick {
namespace {

// An empty optional is written as null, so the key stays present and a reader can rely on a fixed
// set of keys.
template <typename T>
Json ecnOptionalJson(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

bool ecnIsChanged(EcnPathVerdict verdict) {
  return verdict == EcnPathVerdict::cleared || verdict == EcnPathVerdict::rewritten;
}

// Only these verdicts have hop evidence that can be put into words; an inconclusive or unsupported
// pass yields no sentence and no report column.
bool ecnIsDescribed(EcnPathVerdict verdict) {
  return verdict == EcnPathVerdict::preserved || ecnIsChanged(verdict);
}

// Names what the mark had become at the first changed hop, such as "Not-ECT" for a cleared one.
// The plain word is the fallback when that hop is missing or quoted nothing.
std::string ecnChangedLabel(const EcnPathResult& r) {
  const auto* hop = r.hopAt(r.firstChangedTtl);
  if (hop && hop->ecn()) return std::string(ecnCodepointLabel(*hop->ecn()));
  return "changed";
}

// Gives the kind of place instead of the address, as in "hop 3 (public)"; ecnHopAddressText is the
// variant that prints the address itself. A hop that did not give an address gets its number
// alone.
std::string ecnHopPlaceText(const EcnPathResult& r, std::optional<int> ttl) {
  std::string text = "hop " + (ttl ? std::to_string(*ttl) : std::string("?"));
  const auto* hop = r.hopAt(ttl);
  if (hop && hop->address) text += " (" + ecnAddressPlace(*hop->address) + ")";
  return text;
}

std::string ecnHopAddressText(const EcnPathResult& r, std::optional<int> ttl) {
  std::string text = "hop " + (ttl ? std::to_string(*ttl) : std::string("?"));
  const auto* hop = r.hopAt(ttl);
  if (hop && hop->address) text += " (" + *hop->address + ")";
  return text;
}

std::string ecnLocalMinuteText(const DateTime& at) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.instant.time_since_epoch()).count();
  return QDateTime::fromMSecsSinceEpoch(ms)
      .toLocalTime()
      .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
      .toStdString();
}

}  // namespace

std::string_view ecnCodepointLabel(EcnCodepoint codepoint) {
  switch (codepoint) {
    case EcnCodepoint::notEct:
      return "Not-ECT";
    case EcnCodepoint::ect1:
      return "ECT(1)";
    case EcnCodepoint::ect0:
      return "ECT(0)";
    // The last case leaves the switch so that the function returns on every path; the two verdict
    // name functions below are built the same way.
    case EcnCodepoint::ce:
      break;
  }
  return "CE";
}

// The low two bits of the TOS byte hold the ECN field: 00, 01, 10 and 11 in table order. ECT(1)
// comes before ECT(0) because its bits are 01. The mask keeps the index within the table for any
// input.
EcnCodepoint ecnCodepointOfTos(int tos) {
  static constexpr std::array<EcnCodepoint, 4> order{EcnCodepoint::notEct, EcnCodepoint::ect1,
                                                     EcnCodepoint::ect0, EcnCodepoint::ce};
  return order[static_cast<std::size_t>(tos & 3)];
}

std::uint8_t ecnTosByteOf(EcnCodepoint codepoint) {
  // The enumerator's number is used as the TOS byte itself, so the enum values must stay equal to
  // the ECN bits that ecnCodepointOfTos decodes. Nothing is added for the upper six bits.
  return static_cast<std::uint8_t>(codepoint);
}

std::string_view ecnPathVerdictName(EcnPathVerdict verdict) {
  switch (verdict) {
    case EcnPathVerdict::preserved:
      return "preserved";
    case EcnPathVerdict::cleared:
      return "cleared";
    case EcnPathVerdict::rewritten:
      return "rewritten";
    case EcnPathVerdict::inconclusive:
      return "inconclusive";
    case EcnPathVerdict::unsupported:
      break;
  }
  return "unsupported";
}

std::string_view ecnServerVerdictName(EcnServerVerdict verdict) {
  switch (verdict) {
    case EcnServerVerdict::working:
      return "working";
    case EcnServerVerdict::stripped:
      return "stripped";
    case EcnServerVerdict::notRequested:
      break;
  }
  return "notRequested";
}

// Takes the codepoint quoted most often at this hop, so one odd reply among several does not
// decide it. Quoted bytes 0, 1, 1 give ECT(1) with two votes against one.
std::optional<EcnCodepoint> EcnHopObservation::ecn() const {
  if (quotedTosValues.empty()) return std::nullopt;
  std::array<int, 4> counts{};
  std::vector<EcnCodepoint> firstSeen;
  for (int value : quotedTosValues) {
    const auto cp = ecnCodepointOfTos(value);
    // The order of first appearance is kept to settle ties.
    if (counts[static_cast<std::size_t>(cp)]++ == 0) firstSeen.push_back(cp);
  }
  EcnCodepoint best = firstSeen.front();
  for (const auto cp : firstSeen) {
    // The strict comparison leaves a tie with the codepoint seen first: bytes 0 and 1 give
    // Not-ECT, bytes 1 and 0 give ECT(1).
    if (counts[static_cast<std::size_t>(cp)] > counts[static_cast<std::size_t>(best)]) best = cp;
  }
  return best;
}

std::optional<int> EcnHopObservation::dscp() const {
  if (quotedTosValues.empty()) return std::nullopt;
  // DSCP is the upper six bits of the byte: 185 gives 46, with ECN bits 01 left over. Unlike
  // ecn(), this takes the first reply and holds no vote.
  return quotedTosValues.front() >> 2;
}

Json EcnHopObservation::toJson() const {
  const auto cp = ecn();
  return Json{{"ttl", ttl},
              {"address", ecnOptionalJson(address)},
              {"ecn", cp ? Json(std::string(ecnCodepointLabel(*cp))) : Json(nullptr)},
              {"dscp", ecnOptionalJson(dscp())},
              {"answers", quotedTosValues.size()}};
}

// The last match wins, which is the farthest observed hop as long as the hops are in TTL order;
// analyzeEcnPath sorts them that way.
std::optional<int> EcnPathResult::observedThroughTtl() const {
  std::optional<int> last;
  for (const auto& hop : hops) {
    if (hop.observed()) last = hop.ttl;
  }
  return last;
}

// An empty TTL gives null, so callers can pass an unset lastIntactTtl or firstChangedTtl directly.
// The pointer refers into hops and lasts only while that vector is unchanged.
const EcnHopObservation* EcnPathResult::hopAt(std::optional<int> ttl) const {
  if (!ttl) return nullptr;
  for (const auto& hop : hops) {
    if (hop.ttl == *ttl) return &hop;
  }
  return nullptr;
}

Json EcnPathResult::toJson() const {
  Json hopList = Json::array();
  for (const auto& hop : hops) hopList.push_back(hop.toJson());
  return Json{{"verdict", std::string(ecnPathVerdictName(verdict))},
              {"sent", std::string(ecnCodepointLabel(sent))},
              {"target", ecnOptionalJson(target)},
              {"backend", ecnOptionalJson(backend)},
              {"lastIntactTtl", ecnOptionalJson(lastIntactTtl)},
              {"firstChangedTtl", ecnOptionalJson(firstChangedTtl)},
              {"congestionMarkedTtl", ecnOptionalJson(congestionMarkedTtl)},
              {"observedThroughTtl", ecnOptionalJson(observedThroughTtl())},
              {"reachedTarget", reachedTarget},
              {"error", ecnOptionalJson(error)},
              {"hops", std::move(hopList)}};
}

// Finds the last hop where the mark was still intact, then the first observed hop beyond it. With
// ECT(1) sent and hops 1 to 4 showing ECT(1), Not-ECT, ECT(1), Not-ECT, the last intact hop is 3
// and the change is at 4: the dip at hop 2 does not count, because the mark was seen again after
// it.
EcnPathResult analyzeEcnPath(std::vector<EcnHopObservation> observations, DateTime at,
                             bool reachedTarget, EcnCodepoint sent,
                             std::optional<std::string> target,
                             std::optional<std::string> backend) {
  // Later steps compare hops by position as well as by TTL, so the order has to be set before
  // anything is read.
  std::stable_sort(observations.begin(), observations.end(),
                   [](const auto& a, const auto& b) { return a.ttl < b.ttl; });
  EcnPathResult r;
  r.sent = sent;
  r.target = std::move(target);
  r.backend = std::move(backend);
  r.hops = std::move(observations);
  r.reachedTarget = reachedTarget;
  r.at = at;
  // These pointers refer into r.hops, so they are taken only after the observations have moved
  // there, and the vector must not change while they are in use.
  std::vector<const EcnHopObservation*> kept;
  for (const auto& hop : r.hops) {
    if (hop.observed()) kept.push_back(&hop);
  }
  // Without a single quoted header there is nothing to judge, even if the target replied.
  if (kept.empty()) {
    r.verdict = EcnPathVerdict::inconclusive;
    return r;
  }
  for (const auto* hop : kept) {
    // Relies on observed() holding only for hops where ecn() has a value.
    const auto cp = *hop->ecn();
    // CE counts as intact: a congested router sets it on a packet that still carried an ECN mark,
    // so the mark had survived that far.
    if (cp == sent || cp == EcnCodepoint::ce) r.lastIntactTtl = hop->ttl;
    if (cp == EcnCodepoint::ce && !r.congestionMarkedTtl) r.congestionMarkedTtl = hop->ttl;
  }
  const EcnHopObservation* changed = nullptr;
  for (const auto* hop : kept) {
    // With no intact hop at all, the first observed hop is already the changed one. lastIntactTtl
    // then stays empty, which the text writers use to choose their "first router that answered"
    // wording.
    if (!r.lastIntactTtl || hop->ttl > *r.lastIntactTtl) {
      changed = hop;
      break;
    }
  }
  if (!changed) {
    // Reached only when the farthest observed hop is intact, so lastIntactTtl is always set for
    // this verdict.
    r.verdict = EcnPathVerdict::preserved;
  } else {
    // Cleared means the bits became 00. Another codepoint, such as ECT(0) where ECT(1) was sent,
    // counts as rewritten.
    r.verdict = *changed->ecn() == EcnCodepoint::notEct ? EcnPathVerdict::cleared
                                                        : EcnPathVerdict::rewritten;
    r.firstChangedTtl = changed->ttl;
  }
  return r;
}

// Both booleans are required, and without them there is no result. The remaining fields are
// optional: a missing or mistyped one is passed over and does not reject the answer.
std::optional<EcnServerResult> EcnServerResult::parse(const Json& json, DateTime at) {
  if (!json.is_object()) return std::nullopt;
  const auto negotiated = json.find("negotiated");
  const auto ectSeen = json.find("ectSeen");
  if (negotiated == json.end() || !negotiated->is_boolean() || ectSeen == json.end() ||
      !ectSeen->is_boolean()) {
    return std::nullopt;
  }
  EcnServerResult r;
  r.at = at;
  if (!negotiated->get<bool>()) {
    // ectSeen has no influence here, since without negotiation the connection carries no marks to
    // judge.
    r.verdict = EcnServerVerdict::notRequested;
  } else {
    r.verdict = ectSeen->get<bool>() ? EcnServerVerdict::working : EcnServerVerdict::stripped;
  }
  const auto ce = json.find("ceDelivered");
  // The field is a count, and any number above zero sets the flag. A missing field, or one that is
  // not a number, reads as no congestion mark.
  r.ceDelivered = ce != json.end() && ce->is_number() && ce->get<double>() > 0;
  const auto family = json.find("family");
  if (family != json.end() && family->is_string()) {
    const auto text = family->get<std::string>();
    // Other family names are dropped, because the evidence text words everything except "ipv6" as
    // IPv4.
    if (text == "ipv4" || text == "ipv6") r.family = text;
  }
  return r;
}

std::string ecnAddressPlace(const std::string& address) {
  QHostAddress parsed;
  if (parsed.setAddress(QString::fromStdString(address)) &&
      parsed.protocol() == QAbstractSocket::IPv4Protocol) {
    const quint32 v = parsed.toIPv4Address();
    if ((v & 0xFFC00000u) == 0x64400000u) return "the provider's carrier NAT";
    if ((v & 0xFF000000u) == 0x0A000000u || (v & 0xFFF00000u) == 0xAC100000u ||
        (v & 0xFFFF0000u) == 0xC0A80000u || (v & 0xFFFF0000u) == 0xA9FE0000u ||
        (v & 0xFF000000u) == 0x7F000000u) {
      return "inside the home network";
    }
  }
  return "public";
}

// Joins both passes into a single line, ECT(1) first, or returns no line when neither pass has a
// verdict that can be described. Hops are named by place, so router addresses stay out of the
// text.
std::vector<std::string> ecnAiEvidenceLines(const std::optional<EcnPathResult>& l4s,
                                            const std::optional<EcnPathResult>& classic) {
  std::vector<std::string> descriptions;
  // Null stands for a pass that was not run, which lets one loop serve both optionals without
  // copying a result.
  for (const auto* r : {l4s ? &*l4s : nullptr, classic ? &*classic : nullptr}) {
    if (!r || !ecnIsDescribed(r->verdict)) continue;
    const std::string mark =
        r->sent == EcnCodepoint::ect1 ? "ECT(1), the L4S mark," : "ECT(0), the classic ECN mark,";
    if (r->verdict == EcnPathVerdict::preserved) {
      descriptions.push_back(mark + " arrived as sent at every router that answered, through " +
                             ecnHopPlaceText(*r, r->lastIntactTtl));
    } else if (!r->lastIntactTtl) {
      descriptions.push_back(mark + " already arrived as " + ecnChangedLabel(*r) + " at " +
                             ecnHopPlaceText(*r, r->firstChangedTtl) +
                             ", the first router that answered, so this device or something "
                             "before that router removes it");
    } else {
      descriptions.push_back(
          mark + " arrived as sent through " + ecnHopPlaceText(*r, r->lastIntactTtl) + " and as " +
          ecnChangedLabel(*r) + " at " + ecnHopPlaceText(*r, r->firstChangedTtl) +
          " and after, so it is removed between those two");
    }
  }
  if (descriptions.empty()) return {};
  std::string line =
      "ECN mark check, hop by hop with ICMP probes (it shows where a mark stops arriving, not "
      "whether a low-latency queue exists): ";
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    if (i > 0) line += "; ";
    line += descriptions[i];
  }
  return {line + "."};
}

std::vector<std::string> ecnServerAiEvidenceLines(const std::optional<EcnServerResult>& server) {
  if (!server) return {};
  std::string line = "ECN";
  if (server->family) line += std::string(" over ") + (*server->family == "ipv6" ? "IPv6" : "IPv4");
  switch (server->verdict) {
    case EcnServerVerdict::working:
      line += ": this device asked for ECN and its packets reached the check server still marked.";
      break;
    case EcnServerVerdict::stripped:
      line +=
          ": this device asked for ECN and the server agreed, but its packets arrived with the "
          "mark removed. Something between the device and the server clears it.";
      break;
    case EcnServerVerdict::notRequested:
      line +=
          ": the connection was made without ECN. Usually the operating system does not ask for "
          "it; the check cannot tell that from a request cleared on the path.";
      break;
  }
  // A congestion mark is mentioned only for a connection that negotiated ECN, whatever the server
  // reported.
  if (server->verdict != EcnServerVerdict::notRequested && server->ceDelivered) {
    line += " A queue on the way down marked a packet as congested instead of dropping it.";
  }
  return {line};
}

// Sends counts, TTLs and names only; the target, the hop addresses and the error text are left
// out. The classic keys are null when the second pass did not run.
Json ecnPathTelemetry(const EcnPathResult& l4s, const std::optional<EcnPathResult>& classic) {
  int observed = 0;
  for (const auto& hop : l4s.hops) observed += hop.observed() ? 1 : 0;
  return Json{{"verdict", std::string(ecnPathVerdictName(l4s.verdict))},
              {"sent", std::string(ecnCodepointLabel(l4s.sent))},
              {"hops_observed", observed},
              {"last_intact_ttl", ecnOptionalJson(l4s.lastIntactTtl)},
              {"first_changed_ttl", ecnOptionalJson(l4s.firstChangedTtl)},
              {"backend", ecnOptionalJson(l4s.backend)},
              {"classic_verdict",
               classic ? Json(std::string(ecnPathVerdictName(classic->verdict))) : Json(nullptr)},
              {"classic_last_intact_ttl",
               classic ? ecnOptionalJson(classic->lastIntactTtl) : Json(nullptr)}};
}

// Builds one summary and one table column for each pass that can be described, and one row for
// each TTL seen in any of them. The order of items sets the order of summaries and columns, and
// kept points into items, which must outlive the call.
std::optional<EcnReportSection> ecnReportSection(const std::vector<EcnPathResult>& items) {
  std::vector<const EcnPathResult*> kept;
  for (const auto& item : items) {
    if (ecnIsDescribed(item.verdict)) kept.push_back(&item);
  }
  if (kept.empty()) return std::nullopt;
  EcnReportSection section;
  for (const auto* r : kept) {
    const std::string description = r->sent == EcnCodepoint::ect1
                                        ? "the mark used by low-latency (L4S) traffic"
                                    : r->sent == EcnCodepoint::ect0 ? "the classic ECN mark"
                                                                    : "sent as a mark";
    std::string body;
    if (r->verdict == EcnPathVerdict::preserved) {
      body = "received as sent at every router that answered, through " +
             ecnHopAddressText(*r, r->lastIntactTtl) + ".";
    } else if (!r->lastIntactTtl) {
      body = "received as " + ecnChangedLabel(*r) + " at " +
             ecnHopAddressText(*r, r->firstChangedTtl) + ", the first router that answered.";
    } else {
      body = "received as sent through " + ecnHopAddressText(*r, r->lastIntactTtl) +
             "; received as " + ecnChangedLabel(*r) + " at " +
             ecnHopAddressText(*r, r->firstChangedTtl) + " and not as sent at any later router.";
    }
    std::string congestion;
    if (r->congestionMarkedTtl) {
      congestion = " A queue before hop " + std::to_string(*r->congestionMarkedTtl) +
                   " marked the probe CE (congestion experienced).";
    }
    section.summaries.push_back(std::string(ecnCodepointLabel(r->sent)) + ", " + description +
                                ": " + body + congestion);
  }
  // The introduction takes its time and target from the first pass kept, so it suits passes made
  // together towards one target.
  const auto* reference = kept.front();
  section.intro = "Checked";
  if (reference->at) section.intro += " " + ecnLocalMinuteText(*reference->at);
  if (reference->target) section.intro += " towards " + *reference->target;
  section.intro +=
      ". ICMP probes were sent carrying an ECN mark in the IP header. Each router that discards "
      "a probe returns the header it received, which shows whether the mark was still present "
      "at that hop.";
  section.columns = {"Hop", "Router"};
  for (const auto* r : kept) {
    section.columns.push_back("Sent " + std::string(ecnCodepointLabel(r->sent)) + ", received");
  }
  // The set merges and sorts the TTLs: hops 1, 2, 4 in one pass and 1, 3 in the other give rows 1
  // to 4.
  std::set<int> ttls;
  for (const auto* r : kept) {
    for (const auto& hop : r->hops) ttls.insert(hop.ttl);
  }
  for (const int ttl : ttls) {
    std::vector<std::string> row{std::to_string(ttl)};
    std::string router = "no answer";
    // The first pass with an address for this TTL names the router, so if the two passes met
    // different routers, the row shows the earlier pass's.
    for (const auto* r : kept) {
      const auto* hop = r->hopAt(ttl);
      if (hop && hop->address) {
        router = *hop->address;
        break;
      }
    }
    row.push_back(router);
    // Each pass adds exactly one cell, a dash when it has no reading, because the row must match
    // the column headings set above.
    for (const auto* r : kept) {
      const auto* hop = r->hopAt(ttl);
      const auto cp = hop ? hop->ecn() : std::nullopt;
      row.push_back(cp ? std::string(ecnCodepointLabel(*cp)) : std::string("\u2014"));
    }
    section.rows.push_back(std::move(row));
  }
  section.note =
      "This records where the mark stopped arriving for ICMP probes. It does not show how TCP or "
      "UDP traffic is treated, whether a low-latency queue is present, or what happens between "
      "the last router and the target.";
  return section;
}

std::string EcnReportSection::toMarkdown() const {
  std::string md = "## ECN marking\n\n" + intro + "\n\n";
  for (const auto& summary : summaries) md += "- " + summary + "\n";
  md += "\n| ";
  for (std::size_t i = 0; i < columns.size(); ++i) md += (i ? " | " : "") + columns[i];
  // The first two columns are fixed, the hop number aligned right and the router left; the loop
  // adds one separator for each pass. A report on two passes gets four: |---:|---|---|---|.
  md += " |\n|---:|---|";
  for (std::size_t i = 2; i < columns.size(); ++i) md += "---|";
  md += "\n";
  for (const auto& row : rows) {
    md += "| ";
    for (std::size_t i = 0; i < row.size(); ++i) md += (i ? " | " : "") + row[i];
    md += " |\n";
  }
  md += "\n" + note + "\n";
  return md;
}

std::optional<std::string> ecnPathMarkdown(const std::vector<EcnPathResult>& items) {
  auto section = ecnReportSection(items);
  if (!section) return std::nullopt;
  return section->toMarkdown();
}

}  // namespace lanternwick
