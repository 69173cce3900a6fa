/*
 * Gives an adapter a fixed metric and later puts back what it had, with the originals kept in a
 * text file. A change saves the original first, then writes the new metric and reads it back; a
 * restore writes the originals and drops each record once the adapter shows it again. The file is
 * loaded afresh for each request, so it is the only memory of what was changed. One mutex covers
 * each request's work on the file and the IP settings.
 */
#include "helper_service/metric_manager.h"

#include "helper_service/state_file.h"

#include <sstream>

namespace lanternwick {
namespace {

constexpr std::uint32_t kEthernet = 6;
constexpr std::uint32_t kWifi = 71;

// A write that ended with 0 is read back: an automatic row only needs the flag (Windows picks the
// number), a fixed one needs the flag off and the number asked for.
bool holds(const InterfaceTable::IpSettings& now, bool automatic, std::uint32_t metric) {
  // With a fixed 5 asked for, {off, 5} holds, while {on, 5} does not: there Windows chose the 5
  // itself and may choose again.
  return automatic ? now.useAutomaticMetric : (!now.useAutomaticMetric && now.metric == metric);
}

}  // namespace

MetricManager::Contents MetricManager::read() const {
  Contents c;
  const StateFileRead file = readStateFileBounded(file_);
  if (!file.replaceable()) {
    // This flag makes save refuse, so a file that could not be read is not replaced by a shorter
    // list.
    c.readable = false;
    log_.write("metrics.txt cannot be read (" + file.reason + "); it is left as it is.");
    return c;
  }
  for (std::string& line : stateFileLines(file.bytes)) {
    // Blank lines are dropped here and so vanish at the next save.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::istringstream in(line);
    std::uint64_t luid = 0;
    std::int32_t family = 0;
    std::int32_t automatic = 0;
    std::uint32_t metric = 0;
    std::string rest;
    // A record is exactly four numbers: "1234 2 1 25" means LUID 1234, IPv4, was automatic, metric
    // 25. A fifth word, a missing number or another family sends the line to unreadLines.
    const bool parsed = static_cast<bool>(in >> luid >> family >> automatic >> metric) &&
                        !(in >> rest) &&
                        (family == InterfaceTable::kIpv4 || family == InterfaceTable::kIpv6);
    if (parsed) {
      c.records.push_back({luid, family, automatic != 0, metric});
    } else {
      c.unreadLines.push_back(std::move(line));
    }
  }
  return c;
}

std::vector<SavedMetric> MetricManager::load() const {
  // The readable flag is lost here, so an unreadable file looks like an empty list. setMetric
  // still stops in that case, because its save fails.
  return read().records;
}

bool MetricManager::save(const std::vector<SavedMetric>& records) const {
  // The file is read again just to carry its unread lines over. No lock is taken here: setMetric
  // and restore already hold the mutex, which is not recursive.
  const Contents current = read();
  if (!current.readable) return false;
  std::string text;
  for (const auto& r : records) {
    text += std::to_string(r.luid) + " " + std::to_string(r.family) + " " +
            (r.wasAutomatic ? "1" : "0") + " " + std::to_string(r.metric) + "\r\n";
  }
  for (const auto& line : current.unreadLines) text += line + "\r\n";
  return writeStateFileAtomically(file_, text);
}

// Sets both families, but IPv4 decides the result: a failure there ends the request with an error,
// while an IPv6 failure is at most logged and the request still succeeds.
MetricFailure MetricManager::setMetric(std::int32_t index, std::int32_t metric) {
  if (index <= 0) return {"bad_request", "metric_set needs the adapter's index."};
  if (metric < 1 || metric > 9999) return {"bad_request", "The metric must be between 1 and 9999."};
  InterfaceTable::Interface adapter;
  if (!table_.interfaceByIndex(static_cast<std::uint32_t>(index), adapter)) {
    return {"adapter_missing", "That adapter is no longer present."};
  }
  if ((adapter.type != kEthernet && adapter.type != kWifi) || !adapter.hardware || !adapter.up) {
    return {"adapter_not_eligible",
            "Only a connected Ethernet or Wi-Fi adapter can be given priority."};
  }
  // Held from the load to the last write, so that two requests cannot both load the list and then
  // overwrite each other's records.
  std::lock_guard lock(mutex_);
  std::vector<SavedMetric> records = load();
  for (const std::int32_t family : {InterfaceTable::kIpv4, InterfaceTable::kIpv6}) {
    const bool v4 = family == InterfaceTable::kIpv4;
    InterfaceTable::IpSettings now;
    if (!table_.ipSettings(adapter.luid, family, now)) {
      if (v4) return {"adapter_unreadable", "Windows did not report that adapter's IPv4 settings."};
      continue;
    }
    bool known = false;
    // Only the first change records an original. An adapter that was automatic at 25 and is set to
    // 5, then to 7, keeps the record "automatic, 25"; recording again would save our own 5 as the
    // original.
    for (const auto& r : records) known = known || (r.luid == adapter.luid && r.family == family);
    if (!known) {
      records.push_back({adapter.luid, family, now.useAutomaticMetric, now.metric});
      // Without the original on disk the change could not be undone, so it is not made.
      if (!save(records)) {
        records.pop_back();
        log_.write("metric_set could not save the original metric of " + adapter.alias +
                   ", family " + std::to_string(family));
        if (v4)
          return {"not_saved",
                  "Could not save the adapter's current priority, so it was not changed."};
        continue;
      }
    }
    // The automatic flag goes off in the same write, since Windows would otherwise keep choosing
    // the number itself.
    const std::uint32_t code =
        table_.writeIpSettings(adapter.luid, family, {false, static_cast<std::uint32_t>(metric)});
    if (code != 0) {
      log_.write("metric_set failed for " + adapter.alias + ", family " + std::to_string(family) +
                 ": " + std::to_string(code));
      if (v4)
        return {"windows_refused",
                "Windows refused the change (error " + std::to_string(code) + ")."};
      continue;
    }
    InterfaceTable::IpSettings after;
    // A code of 0 is not taken as proof; the row must show the flag off and the new number.
    if (!table_.ipSettings(adapter.luid, family, after) ||
        !holds(after, false, static_cast<std::uint32_t>(metric))) {
      log_.write("metric_set for " + adapter.alias + ", family " + std::to_string(family) +
                 " ended without an error, but the adapter does not show the new metric.");
      if (v4)
        return {"windows_refused",
                "Windows did not apply the change: the adapter's priority is as it was."};
    }
  }
  log_.write("Connection priority: " + adapter.alias + " set to metric " + std::to_string(metric) +
             ".");
  return {};
}

// Tries every record even after one fails. Refused or unconfirmed ones are kept for a later
// attempt, and one of them is enough to make the result a failure.
MetricFailure MetricManager::restore() {
  std::lock_guard lock(mutex_);
  const std::vector<SavedMetric> records = load();
  if (records.empty()) return {};
  std::vector<SavedMetric> kept;
  for (const auto& r : records) {
    InterfaceTable::IpSettings now;
    if (!table_.ipSettings(r.luid, r.family, now)) continue;  // the adapter is gone
    // For an automatic original the saved number is passed along but not written; Windows picks
    // its own again.
    const std::uint32_t code = table_.writeIpSettings(r.luid, r.family, {r.wasAutomatic, r.metric});
    if (code != 0) {
      log_.write("metric_restore failed, family " + std::to_string(r.family) + ": " +
                 std::to_string(code));
      kept.push_back(r);
      continue;
    }
    // The record goes only once the adapter shows what it had: otherwise the original would be
    // lost.
    if (!table_.ipSettings(r.luid, r.family, now) || !holds(now, r.wasAutomatic, r.metric)) {
      log_.write("metric_restore ended without an error, family " + std::to_string(r.family) +
                 ", but the adapter does not show its original metric.");
      kept.push_back(r);
    }
  }
  // Also done with an empty list, which clears the restored records and leaves just the lines that
  // could not be read.
  save(kept);
  if (kept.empty()) {
    log_.write("Connection priority: restored what Windows had.");
    return {};
  }
  return {"restore_refused", "Windows refused to restore one adapter's priority."};
}

std::string MetricManager::listJson() {
  std::lock_guard lock(mutex_);
  std::string out = "[";
  bool first = true;
  for (const auto& r : load()) {
    // An adapter can have a record for each family; listing IPv4 alone shows it once.
    if (r.family != InterfaceTable::kIpv4) continue;
    std::uint32_t index = 0;
    InterfaceTable::IpSettings now;
    // The file holds LUIDs because an index can change after a restart, so the present index is
    // looked up here. Adapters that are gone are skipped but keep their records.
    if (!table_.indexOfLuid(r.luid, index) || !table_.ipSettings(r.luid, r.family, now)) continue;
    if (!first) out += ",";
    first = false;
    // The metric is the present one, while wasAutomatic comes from the saved original:
    // [{"index":12,"metric":5,"wasAutomatic":true}].
    out += "{\"index\":" + std::to_string(index) + ",\"metric\":" + std::to_string(now.metric) +
           ",\"wasAutomatic\":" + (r.wasAutomatic ? "true" : "false") + "}";
  }
  out += "]";
  return out;
}

}  // namespace lanternwick
