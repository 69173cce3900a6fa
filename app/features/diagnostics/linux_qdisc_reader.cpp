/*
 * Reads this computer's Linux queue disciplines with tc and puts them into one sentence of
 * evidence. read() runs tc and, only if its output parses, asks ip which interface carries the
 * default route; a tc failure is kept in the snapshot instead of thrown. qdiscAiEvidenceLines
 * takes such a snapshot, picks the outgoing interface, finds the qdiscs on it that do the queueing
 * and words their class as classifyQdisc gives it. A missing, failed or empty snapshot yields no
 * line.
 */
#include "app/features/diagnostics/linux_qdisc_reader.h"

#include "app/core/rounding.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/diagnostics/windows_transfer_activity.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace lanternwick {
namespace {

// Applies to each command, so read() can wait about 10 s when both run into it.
constexpr auto kQdiscCommandTimeout = std::chrono::seconds(5);

// A missing or non-numeric field reads as 0, so a caller that must tell absent from zero checks
// the field first, as the peak delay does. Unsigned is tested before integer because
// is_number_integer is true for both; 18446744073709551615 becomes INT64_MAX instead of turning
// negative.
std::int64_t qdiscInt(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                         : static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return static_cast<std::int64_t>(it->get<double>());
}

// Rounding to tenths first settles the halves: 2.25 becomes 23 tenths and prints as 2.3, where
// %.1f alone would give 2.2.
std::string qdiscOneDecimal(double value) {
  const double tenths = static_cast<double>(roundHalfAwayFromZero(value * 10.0));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", tenths / 10.0);
  return buffer;
}

std::string qdiscCount(std::int64_t n, const char* singular, const char* pluralForm) {
  return std::to_string(n) + " " + (n == 1 ? singular : pluralForm);
}

bool qdiscIsContainer(const QdiscEntry& e) {
  return classifyQdisc(e.kind) == QdiscClass::container;
}

}  // namespace

// The evidence looks past container kinds to the children that do the queueing. noqueue has a
// class of its own, which keeps interfaces without a queue out of the fallback search for the
// outgoing one.
QdiscClass classifyQdisc(std::string_view kind) {
  static const std::set<std::string_view> aqm{"fq_codel", "cake",   "codel",
                                              "pie",      "fq_pie", "dualpi2"};
  static const std::set<std::string_view> fair{"fq", "sfq"};
  static const std::set<std::string_view> fifo{"pfifo_fast", "pfifo", "bfifo", "pfifo_head_drop"};
  static const std::set<std::string_view> container{"mq",   "mqprio", "multiq", "htb", "tbf",
                                                    "hfsc", "prio",   "drr",    "ets"};
  if (aqm.count(kind)) return QdiscClass::aqm;
  if (fair.count(kind)) return QdiscClass::fairQueue;
  if (fifo.count(kind)) return QdiscClass::fifo;
  if (kind == "noqueue") return QdiscClass::none;
  if (container.count(kind)) return QdiscClass::container;
  return QdiscClass::unknown;
}

// nullopt means the text is not a JSON array, which read() records as unparseable; parse is told
// not to throw. An empty array is a valid, empty result, and an item without a text kind and dev
// is skipped without losing the others.
std::optional<std::vector<QdiscEntry>> parseTcQdiscJson(const std::string& text) {
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) return std::nullopt;
  std::vector<QdiscEntry> entries;
  for (const auto& item : root) {
    if (!item.is_object()) continue;
    const auto kind = item.find("kind");
    const auto dev = item.find("dev");
    if (kind == item.end() || !kind->is_string() || dev == item.end() || !dev->is_string())
      continue;
    QdiscEntry e;
    e.kind = kind->get<std::string>();
    e.interface = dev->get<std::string>();
    const auto rootFlag = item.find("root");
    e.root = rootFlag != item.end() && rootFlag->is_boolean() && rootFlag->get<bool>();
    e.drops = qdiscInt(item, "drops");
    e.backlogBytes = qdiscInt(item, "backlog");
    e.ecnMarks = qdiscInt(item, "ecn_mark");
    if (e.kind == "cake") {
      if (const auto options = item.find("options");
          options != item.end() && options->is_object()) {
        // tc prints rates in its JSON as bytes per second; "unlimited" is text.
        if (const auto bw = options->find("bandwidth"); bw != options->end() && bw->is_number()) {
          const std::int64_t bytes = qdiscInt(*options, "bandwidth");
          // The upper bound keeps the multiplication from overflowing, and zero leaves the rate
          // unset. 12500000 bytes per second becomes 100000000 bits, printed later as 100.0
          // Mbit/s.
          if (bytes > 0 && bytes < INT64_MAX / 8) e.bandwidthBitsPerSecond = bytes * 8;
        }
      }
      if (const auto tins = item.find("tins"); tins != item.end() && tins->is_array()) {
        std::int64_t marks = 0;
        for (const auto& tin : *tins) {
          if (!tin.is_object()) continue;
          CakeTin t;
          if (const auto pk = tin.find("peak_delay_us"); pk != tin.end() && pk->is_number())
            t.peakDelayUs = qdiscInt(tin, "peak_delay_us");
          marks += qdiscInt(tin, "ecn_mark");
          e.tins.push_back(t);
        }
        // The sum over the tins is used only when the entry's own count is zero, so marks are not
        // added twice.
        if (e.ecnMarks == 0) e.ecnMarks = marks;
      }
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<std::string> parseDefaultRouteInterface(const std::string& text) {
  const Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded() || !root.is_array()) return std::nullopt;
  for (const auto& route : root) {
    if (!route.is_object()) continue;
    const auto dev = route.find("dev");
    if (dev != route.end() && dev->is_string() && !dev->get<std::string>().empty())
      return dev->get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> qdiscAiEvidenceLines(const std::optional<QdiscSnapshot>& snapshot) {
  if (!snapshot || snapshot->failure != QdiscReadFailure::none || snapshot->entries.empty())
    return {};
  const auto& entries = snapshot->entries;
  std::optional<std::string> egress;
  // The default-route interface is used only if tc listed it. Otherwise the first root qdisc that
  // is neither on lo nor noqueue decides, so the choice then depends on tc's order.
  if (snapshot->preferredInterface &&
      std::any_of(entries.begin(), entries.end(), [&](const QdiscEntry& e) {
        return e.interface == *snapshot->preferredInterface;
      })) {
    egress = snapshot->preferredInterface;
  } else {
    for (const auto& e : entries) {
      if (e.root && e.interface != "lo" && classifyQdisc(e.kind) != QdiscClass::none) {
        egress = e.interface;
        break;
      }
    }
  }
  if (!egress) return {};

  const QdiscEntry* root = nullptr;
  std::vector<const QdiscEntry*> onInterface;
  for (const auto& e : entries) {
    if (e.interface != *egress) continue;
    onInterface.push_back(&e);
    if (e.root && !root) root = &e;
  }
  std::vector<const QdiscEntry*> leaves;
  // A root that is no container stands alone. Under a container the children count: mq with four
  // fq_codel children gives four leaves, and nested containers are passed over. A container with
  // no such child listed stands for itself.
  if (root && !qdiscIsContainer(*root)) {
    leaves.push_back(root);
  } else {
    for (const QdiscEntry* e : onInterface) {
      if (!e->root && !qdiscIsContainer(*e)) leaves.push_back(e);
    }
    if (leaves.empty() && root) leaves.push_back(root);
  }
  if (leaves.empty()) return {};

  std::set<std::string> kinds;
  std::set<QdiscClass> classes;
  std::int64_t drops = 0, marks = 0, backlog = 0;
  const QdiscEntry* cake = nullptr;
  for (const QdiscEntry* leaf : leaves) {
    kinds.insert(leaf->kind);
    classes.insert(classifyQdisc(leaf->kind));
    drops += leaf->drops;
    marks += leaf->ecnMarks;
    backlog += leaf->backlogBytes;
    if (!cake && leaf->kind == "cake") cake = leaf;
  }
  std::string line = "Linux queue discipline on this computer's default-route interface (tc): ";
  bool first = true;
  for (const auto& kind : kinds) {
    line += (first ? "" : "/") + kind;
    first = false;
  }
  // Two or three leaves get no count. mq is left unnamed while other containers are named: eight
  // fq_codel leaves under mq read "fq_codel across 8 transmit queues", a single one under htb
  // reads "fq_codel under htb".
  if (leaves.size() >= 4) line += " across " + std::to_string(leaves.size()) + " transmit queues";
  if (root && qdiscIsContainer(*root) && root->kind != "mq") line += " under " + root->kind;
  line += ", ";
  const QdiscClass only = classes.size() == 1 ? *classes.begin() : QdiscClass::unknown;
  if (classes.size() == 1 && only == QdiscClass::aqm) {
    line += "active queue management, so this computer's own upload queue is kept short";
  } else if (classes.size() == 1 && only == QdiscClass::fifo) {
    line +=
        "a plain first-in-first-out queue with no active queue management, so this "
        "computer's own upload queue can add delay under load (fq_codel or cake would fix "
        "that; changing it needs root)";
  } else if (classes.size() == 1 && only == QdiscClass::none) {
    line +=
        "no qdisc; for Wi-Fi the driver may still manage the queue internally, which tc "
        "cannot see";
  } else if (classes.size() == 1 && only == QdiscClass::fairQueue) {
    line += "per-flow fair queueing without a delay target";
  } else {
    line += "a mix of disciplines";
  }
  line += ". Counters since the qdisc was created: " + qdiscCount(drops, "drop", "drops") + ", " +
          qdiscCount(marks, "ECN mark", "ECN marks") + ", backlog now " + std::to_string(backlog) +
          " bytes";
  // Rate and tins come from the first cake leaf alone, while the counters above are sums over all
  // leaves.
  if (cake) {
    if (cake->bandwidthBitsPerSecond) {
      line += "; CAKE shaping to " +
              qdiscOneDecimal(static_cast<double>(*cake->bandwidthBitsPerSecond) / 1e6) + " Mbit/s";
    }
    if (!cake->tins.empty()) {
      // Tins without a peak delay are passed over, and if none has one the phrase is left out. A
      // worst value of 5300 microseconds prints as 5.3 ms.
      std::optional<std::int64_t> worst;
      for (const auto& tin : cake->tins) {
        if (tin.peakDelayUs && (!worst || *tin.peakDelayUs > *worst)) worst = tin.peakDelayUs;
      }
      line += "; " + qdiscCount(static_cast<std::int64_t>(cake->tins.size()), "tin", "tins");
      if (worst)
        line +=
            ", worst peak delay " + qdiscOneDecimal(static_cast<double>(*worst) / 1000.0) + " ms";
    }
  }
  line += ". This covers only this computer's own egress, not the router or ISP.";
  return {capEvidenceLine(line)};
}

QCoro::Task<QdiscSnapshot> LinuxQdiscReader::read() {
  QdiscSnapshot snapshot;
  try {
    std::vector<std::string> tcArguments{"-s", "-j", "qdisc", "show"};
    const DesktopCommandResult tc =
        co_await runner_.run("tc", std::move(tcArguments), kQdiscCommandTimeout);
    if (tc.exitCode != 0) {
      snapshot.failure = QdiscReadFailure::failed;
    } else if (auto entries = parseTcQdiscJson(tc.stdoutText)) {
      snapshot.entries = std::move(*entries);
    } else {
      snapshot.failure = QdiscReadFailure::unparseable;
    }
  } catch (const DesktopCommandUnavailable&) {
    // This handler stands before the general one so that an unavailable tc stays apart from other
    // failures.
    snapshot.failure = QdiscReadFailure::unavailable;
  } catch (const std::exception&) {
    snapshot.failure = QdiscReadFailure::failed;
  }
  if (snapshot.failure == QdiscReadFailure::none) {
    // Without the route the evidence falls back to the first interface with a real qdisc.
    try {
      std::vector<std::string> ipArguments{"-j", "-4", "route", "show", "default"};
      const DesktopCommandResult ip =
          co_await runner_.run("ip", std::move(ipArguments), kQdiscCommandTimeout);
      // A failed route query leaves the interface empty and failure at none, so the tc data still
      // counts.
      if (ip.exitCode == 0) snapshot.preferredInterface = parseDefaultRouteInterface(ip.stdoutText);
    } catch (const std::exception&) {
    }
  }
  // Set on the failure paths too, and after the commands, so it marks the end of the reading.
  snapshot.at = DateTime::local(clock_.now());
  co_return snapshot;
}

}  // namespace lanternwick
