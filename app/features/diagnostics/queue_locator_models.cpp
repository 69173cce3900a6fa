/*
 * Turns round-trip samples per router into a statement of where a queue builds up under load.
 * analyzeQueue takes the hops and one load direction, compares each hop's loaded median with its
 * idle median through QueueHop::riseMs, and yields a QueueFinding. A QueueLocatorResult holds the
 * findings beside the hops they refer to by TTL. From it come the JSON form, a flat telemetry map
 * and a sentence for the AI doctor, which looks hops up again with hopAt. The code keeps no state
 * between calls.
 */
#include "app/features/diagnostics/queue_locator_models.h"

#include "app/core/rounding.h"
#include "app/features/diagnostics/icmp_packet.h"

#include <algorithm>

namespace lanternwick {
namespace {

// A reply without a reported DSCP counts as ordinary, so missing data never excludes a hop.
// Otherwise 0 to 7 and 24 to 31 pass: a reply TOS byte of 192 gives DSCP 48 and fails.
bool queueOrdinaryDscp(const std::optional<int>& dscp) {
  return !dscp || (*dscp >= 0 && *dscp <= 7) || (*dscp >= 24 && *dscp <= 31);
}

// An absent value becomes an explicit null, so the key is still present in the output.
Json queueOptional(const std::optional<double>& value) {
  return value ? Json(*value) : Json(nullptr);
}
Json queueOptional(const std::optional<int>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Gives "hop 3 (the target)" for the target and "hop 3 (...)" with the address's place for a
// router. A TTL that matches no hop in the result stays a bare "hop 3", and no TTL gives "hop ?".
std::string queueHopText(const QueueLocatorResult& result, std::optional<int> ttl) {
  if (!ttl) return "hop ?";
  std::string text = "hop " + std::to_string(*ttl);
  if (const QueueHop* hop = result.hopAt(ttl)) {
    if (hop->isTarget) {
      text += " (the target)";
    } else {
      text += " (" + IcmpPacket::placeOf(hop->address) + ")";
    }
  }
  return text;
}

// Builds a clause without a capital or a full stop, because queueAiEvidenceLines joins several of
// them into one line.
std::string queueFindingSentence(const QueueLocatorResult& result, const QueueFinding& finding) {
  std::string sentence =
      finding.direction == QueueLoadDirection::download ? "while downloading" : "while uploading";
  const std::string rise =
      finding.endRiseMs ? std::to_string(roundHalfAwayFromZero(*finding.endRiseMs)) + " ms" : "";
  // Tested before the locus: a finding from notLoaded keeps the default locus unknown and would
  // otherwise be told as too few routers answering.
  if (!finding.lineLoaded) {
    return sentence +
           ", the line could not be loaded (the speed-test server did not answer), "
           "so nothing was measured under load";
  }
  const std::string flat = queueHopText(result, finding.lastFlatTtl);
  const std::string rising = queueHopText(result, finding.firstRiseTtl);
  switch (finding.locus) {
    case QueueLocus::none:
      return sentence + ", latency to the end of the path rose only " + rise +
             ", so no queue was found";
    case QueueLocus::local:
      return sentence + ", latency rose " + rise +
             " and the rise is already there at hop 1, the home router, so the queue is between "
             "this device and the router (Wi-Fi or the local network), not the internet link";
    case QueueLocus::homeNetwork:
      return sentence + ", latency rose " + rise + "; " + flat + " stayed flat and " + rising +
             " rose, so the queue is inside the home network between the user's own devices";
    case QueueLocus::accessLink:
      return sentence + ", latency rose " + rise + "; " + flat + " stayed flat and " + rising +
             " rose, so the queue is on the access link between the home router and the "
             "provider, the one router queue management (SQM) controls";
    case QueueLocus::provider:
      return sentence + ", latency rose " + rise + "; " + flat + " stayed flat and " + rising +
             " rose, so the queue is inside the provider's network or beyond, past anything a "
             "home router setting reaches";
    case QueueLocus::unknown:
      return sentence + ", latency rose " + rise +
             " but too few routers answered to place the queue";
  }
  return sentence;
}

}  // namespace

std::string_view queueLoadDirectionName(QueueLoadDirection direction) {
  return direction == QueueLoadDirection::download ? "download" : "upload";
}

// These strings go into both the JSON and the telemetry, so renaming one changes both outputs.
std::string_view queueLocusName(QueueLocus locus) {
  switch (locus) {
    case QueueLocus::none:
      return "none";
    case QueueLocus::local:
      return "local";
    case QueueLocus::homeNetwork:
      return "homeNetwork";
    case QueueLocus::accessLink:
      return "accessLink";
    case QueueLocus::provider:
      return "provider";
    case QueueLocus::unknown:
      return "unknown";
  }
  return "unknown";
}

// Idle medians of 11 ms and loaded medians of 55 ms give 44. The sample check also guarantees that
// both medians exist before they are dereferenced. The result can be negative when the path was
// faster under load.
std::optional<double> QueueHop::riseMs(QueueLoadDirection direction) const {
  if (idleSamples.size() < kMinimumSamples || samples(direction).size() < kMinimumSamples) {
    return std::nullopt;
  }
  return *loadedMs(direction) - *idleMs();
}

// Returns a pointer into hops, valid only while that vector is unchanged. With duplicate TTLs the
// first entry wins.
const QueueHop* QueueLocatorResult::hopAt(std::optional<int> ttl) const {
  if (!ttl) return nullptr;
  for (const auto& hop : hops) {
    if (hop.ttl == *ttl) return &hop;
  }
  return nullptr;
}

const QueueFinding* QueueLocatorResult::finding(QueueLoadDirection direction) const {
  for (const auto& f : findings) {
    if (f.direction == direction) return &f;
  }
  return nullptr;
}

const QueueFinding* QueueLocatorResult::worst() const {
  const QueueFinding* choice = nullptr;
  for (const auto& f : findings) {
    if (!choice) {
      choice = &f;
      continue;
    }
    // When just one of the two is placed, that alone decides, so a placed rise of 20 ms beats an
    // unplaced one of 80 ms.
    if (f.placed() != choice->placed()) {
      if (f.placed()) choice = &f;
      continue;
    }
    // A direction that could not be loaded is told before one that found nothing.
    if (!f.placed() && f.lineLoaded != choice->lineLoaded) {
      if (!f.lineLoaded) choice = &f;
      continue;
    }
    // A missing rise counts as 0, and the strict comparison keeps the earlier finding on a tie, as
    // when neither direction could be loaded.
    if (f.endRiseMs.value_or(0) > choice->endRiseMs.value_or(0)) choice = &f;
  }
  return choice;
}

Json QueueLocatorResult::toJson() const {
  Json findingsJson = Json::array();
  for (const auto& f : findings) {
    findingsJson.push_back({{"direction", queueLoadDirectionName(f.direction)},
                            {"locus", queueLocusName(f.locus)},
                            {"endRiseMs", queueOptional(f.endRiseMs)},
                            {"lastFlatTtl", queueOptional(f.lastFlatTtl)},
                            {"firstRiseTtl", queueOptional(f.firstRiseTtl)},
                            {"lineLoaded", f.lineLoaded}});
  }
  Json hopsJson = Json::array();
  for (const auto& hop : hops) {
    // The medians are written even for fewer than three samples, where riseMs gives nothing; the
    // answers array (idle, download, upload counts) shows how much stands behind them.
    hopsJson.push_back({{"ttl", hop.ttl},
                        {"address", hop.address},
                        {"isTarget", hop.isTarget},
                        {"viaEcho", hop.viaEcho},
                        {"replyDscp", queueOptional(hop.replyDscp)},
                        {"idleMs", queueOptional(hop.idleMs())},
                        {"downloadMs", queueOptional(hop.loadedMs(QueueLoadDirection::download))},
                        {"uploadMs", queueOptional(hop.loadedMs(QueueLoadDirection::upload))},
                        {"answers", Json::array({hop.idleSamples.size(), hop.downloadSamples.size(),
                                                 hop.uploadSamples.size()})}});
  }
  return Json{{"target", target},
              {"supported", supported},
              {"error", error ? Json(*error) : Json(nullptr)},
              {"findings", std::move(findingsJson)},
              {"hops", std::move(hopsJson)}};
}

// Takes the hops by value because it sorts them. Example with rises of 2, 3, 40 and 44 ms at hops
// 1 to 4, the last being the target: the end rise is 44, half of it is 22, so hop 2 is the last
// flat one and hop 3 the first that rose.
QueueFinding analyzeQueue(std::vector<QueueHop> hops, QueueLoadDirection direction) {
  std::stable_sort(hops.begin(), hops.end(),
                   [](const QueueHop& a, const QueueHop& b) { return a.ttl < b.ttl; });
  // Points into the local hops copy, so the sort must come first and the finding may carry only
  // TTLs out, not these pointers.
  struct Candidate {
    const QueueHop* hop;
    double rise;
  };
  std::vector<Candidate> measured;
  std::vector<Candidate> ordinary;
  for (const auto& hop : hops) {
    const auto rise = hop.riseMs(direction);
    if (!rise) continue;
    measured.push_back({&hop, *rise});
    if (queueOrdinaryDscp(hop.replyDscp)) ordinary.push_back({&hop, *rise});
  }
  // Two hops are the least that can show a flat one before a risen one. With fewer ordinary hops,
  // all measured hops are used instead.
  const auto& candidates = ordinary.size() >= 2 ? ordinary : measured;
  QueueFinding finding;
  finding.direction = direction;
  if (candidates.empty()) return finding;  // unknown, without values

  // The target marks the end of the path. When it is not among the candidates, the candidate with
  // the highest TTL stands in for it.
  const Candidate* end = nullptr;
  for (const auto& c : candidates) {
    if (c.hop->isTarget) {
      end = &c;
      break;
    }
  }
  if (!end) end = &candidates.back();
  const double r = end->rise;
  finding.endRiseMs = r;
  // A rise of 14.9 ms ends here as none and 15.0 goes on. The end rise is already stored, so the
  // text can still report it.
  if (r < 15.0) {
    finding.locus = QueueLocus::none;
    return finding;
  }

  // Keeps the last match and does not stop at the first. With rises of 2, 30, 3 and 40 ms the half
  // is 20 and hop 3 is the last flat one; the 30 at hop 2 is ignored because traffic through it
  // reached hop 3 without delay.
  const Candidate* lastFlat = nullptr;
  for (const auto& c : candidates) {
    if (c.hop->ttl < end->hop->ttl && c.rise < r / 2) lastFlat = &c;
  }
  const Candidate* firstRise = nullptr;
  const int after = lastFlat ? lastFlat->hop->ttl : 0;
  for (const auto& c : candidates) {
    if (c.hop->ttl > after && c.rise >= r / 2) {
      firstRise = &c;
      break;
    }
  }
  if (!firstRise) firstRise = end;

  // No hop stayed flat, so there is no lower bound. Only a rise at hop 1 can be placed, and if hop
  // 1 is the target it must also have a customer address.
  if (!lastFlat) {
    finding.firstRiseTtl = firstRise->hop->ttl;
    const bool firstIsLocal =
        firstRise->hop->ttl == 1 &&
        (!firstRise->hop->isTarget || IcmpPacket::isCustomerAddress(firstRise->hop->address));
    finding.locus = firstIsLocal ? QueueLocus::local : QueueLocus::unknown;
    return finding;
  }
  const bool flatCustomer = IcmpPacket::isCustomerAddress(lastFlat->hop->address);
  // The target never counts as a customer router here, so a rise first seen at the target after a
  // flat customer hop is put on the access link.
  const bool riseCustomer =
      !firstRise->hop->isTarget && IcmpPacket::isCustomerAddress(firstRise->hop->address);
  if (flatCustomer && riseCustomer) {
    finding.locus = QueueLocus::homeNetwork;
  } else if (flatCustomer) {
    finding.locus = QueueLocus::accessLink;
  } else {
    finding.locus = QueueLocus::provider;
  }
  finding.lastFlatTtl = lastFlat->hop->ttl;
  finding.firstRiseTtl = firstRise->hop->ttl;
  return finding;
}

// Carries counts, loci, rises and TTLs but neither the target nor hop addresses. Keys start with
// the direction name, as in "download_rise_ms", and a rise of 44.4 is sent as 44.
Json queueLocatorTelemetry(const QueueLocatorResult& result) {
  Json properties{{"supported", result.supported},
                  {"hops", result.hops.size()},
                  {"hops_via_echo", std::count_if(result.hops.begin(), result.hops.end(),
                                                  [](const QueueHop& h) { return h.viaEcho; })}};
  for (const auto& f : result.findings) {
    const std::string prefix(queueLoadDirectionName(f.direction));
    properties[prefix + "_locus"] = queueLocusName(f.locus);
    properties[prefix + "_rise_ms"] =
        f.endRiseMs ? Json(roundHalfAwayFromZero(*f.endRiseMs)) : Json(nullptr);
    properties[prefix + "_first_rise_ttl"] = queueOptional(f.firstRiseTtl);
    properties[prefix + "_line_loaded"] = f.lineLoaded;
  }
  return properties;
}

std::vector<std::string> queueAiEvidenceLines(const QueueLocatorResult* result) {
  // A null result, an unsupported run or one without findings gives no line at all.
  if (!result || !result->supported || result->findings.empty()) return {};
  std::string line =
      "Queue locator (each router on the path timed idle, then under a download and under an "
      "upload; only replies that travelled as ordinary traffic count as a hop staying flat): ";
  bool first = true;
  for (const auto& f : result->findings) {
    if (!first) line += "; ";
    first = false;
    line += queueFindingSentence(*result, f);
  }
  line += ".";
  return {line};
}

}  // namespace lanternwick
