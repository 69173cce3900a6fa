// The stores and inputs of a long-used program that the UI stall bench starts from.

#include "bench/ui_stall_inputs.h"

#include "app/core/date_time.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/features/monitoring/incident_models.h"
#include "app/features/system_settings/change_ledger.h"
#include "app/features/system_settings/changes_controller.h"
#include "bench/bench_results.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace lanternwick::bench {

// A history file at its size cap: results as the history keeps them (thinned sample lists and
// a context), one every ten minutes up to now, as many as the file's cap holds.
void seedFullHistory(const std::filesystem::path& folder, SysClock::time_point now) {
  // Entries are generated newest first, so the cap drops the oldest results: i = 0 lies ten
  // minutes before `now`, i = 5 an hour before it.
  std::vector<std::string> entries;
  // Counting starts at the empty shell's 26 bytes, and each entry then adds its own length plus
  // one for a comma. The first entry has no comma, so the finished file is one byte smaller than
  // the count and stays within the cap.
  std::size_t bytes = std::string(R"({"version":1,"entries":[]})").size();
  for (int i = 0;; ++i) {
    std::string entry =
        bench::typicalResult(now - std::chrono::minutes(10 * (i + 1)), i).toJson().dump();
    // The first entry that would pass the cap ends the loop and is dropped whole.
    if (bytes + entry.size() + 1 > ConnectionHistoryStore::kFileCapBytes) break;
    bytes += entry.size() + 1;
    entries.push_back(std::move(entry));
  }
  std::string text = R"({"version":1,"entries":[)";
  // Walking backwards puts the oldest result first in the file.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it != entries.rbegin()) text += ',';
    text += *it;
  }
  text += "]}";
  // The folder must already exist: the stream creates the file, not its directories.
  std::ofstream(folder / ConnectionHistoryStore::kFileName, std::ios::binary) << text;
  std::printf("fixtures: history %zu results, %.1f MB\n", entries.size(),
              double(text.size()) / 1e6);
}

void seedIncidents(const std::filesystem::path& folder, SysClock::time_point now, int count) {
  Json incidents = Json::array();
  for (int i = 0; i < count; ++i) {
    Incident incident;
    // The oldest incident comes first: with a count of 4 they start 12, 9, 6 and 3 hours before
    // `now`, so the last one has ended as well.
    const auto start = now - std::chrono::hours(3 * (count - i));
    incident.id = "incident-bench-" + std::to_string(i);
    incident.startedAt = DateTime::local(start);
    incident.endedAt = DateTime::local(start + std::chrono::minutes(20));
    incident.kinds = {MonitorAlertKind::latencyDegraded, MonitorAlertKind::packetLoss};
    // The context runs up to the start, at 25, 20, 15, 10 and 5 minutes before it.
    for (int k = 0; k < 5; ++k) {
      incident.contextBefore.push_back(
          bench::typicalResult(start - std::chrono::minutes(5 * (5 - k)), k));
    }
    // One sample a minute from the start to minute 19, inside the 20 minutes the incident lasts.
    // Latency and loss are overwritten so that the samples bear out the two alert kinds set above.
    for (int k = 0; k < 20; ++k) {
      auto during = bench::typicalResult(start + std::chrono::minutes(k), k);
      during.loadedLatencyUpMs = 212;
      during.packetLossPercent = 1.6;
      incident.samplesDuring.push_back(std::move(during));
    }
    incidents.push_back(incident.toJson());
  }
  std::ofstream(folder / "incidents.json") << incidents.dump();
}

// A run watched for `length` that ended at `end`, one probe a second: the last hour raw, the
// hours before it in minute buckets (up to a day), three end-to-end series of the last hour.
PathRun watchedRun(SysClock::time_point end, std::chrono::minutes length, int hopCount, int seed) {
  // `hopCount` must be at least 1, because the end-to-end series are copied from the last hop.
  // `seed` only goes into the addresses of the hops before the target, as their second octet, so 0
  // to 255 keeps them valid.
  PathRun run;
  const auto start = end - length;
  // The id is the start time in milliseconds, so runs meant to differ need different starts.
  run.id =
      "path-" +
      std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count());
  run.target = "192.0.2.1";
  run.startedAt = DateTime::utc(start);
  run.endedAt = DateTime::utc(end);
  run.probeMethod = "in-process";
  // A run shorter than an hour is raw throughout: 30 minutes give 1800 samples and no buckets.
  // Three hours give 3600 samples and 120 buckets; thirty hours would give 1740 buckets and are
  // held to 1440, while `startedAt` still tells the true start.
  const auto rawStart = std::max(start, end - std::chrono::hours(1));
  const auto rawSeconds = std::chrono::duration_cast<std::chrono::seconds>(end - rawStart).count();
  const auto bucketMinutes = std::min<std::int64_t>(
      1440, std::chrono::duration_cast<std::chrono::minutes>(rawStart - start).count());
  for (int h = 0; h < hopCount; ++h) {
    HopSeries series;
    series.hop.ttl = h + 1;
    // The last hop is the target itself; the ones before it get made-up private addresses.
    series.hop.address = h + 1 == hopCount
                             ? run.target
                             : "10." + std::to_string(seed) + "." + std::to_string(h) + ".1";
    const double base = 1.0 + h * 2.5;
    for (std::int64_t s = 0; s < rawSeconds; ++s) {
      HopSample sample;
      // The shift gives the times uneven fractions. It peaks at 999 * 137 = 136863 microseconds,
      // well under the one-second step, so samples stay in time order even where it falls back to
      // zero.
      sample.at = DateTime::utc(rawStart + std::chrono::seconds(s) +
                                std::chrono::microseconds(137 * (s % 1000)));
      // One probe in 97 gets no time and keeps the default `ms`. Adding h moves the gap from hop
      // to hop: the first hop misses seconds 0 and 97, the second 96 and 193. The sine takes off
      // at most 0.731, so even the first hop, with a base of 1.0, stays positive.
      if ((s + h) % 97 != 0)
        sample.ms = base + 0.731 * std::sin(double(s) * 0.37 + h) + 0.0013 * double(s % 17);
      series.samples.push_back(sample);
    }
    // Buckets begin on whole minutes, and the last one ends at or just before the first raw
    // sample, so the two never overlap. With raw samples from 10:00:30 and 120 buckets, they start
    // at 08:00 through 09:59.
    const auto firstMinute =
        std::chrono::floor<std::chrono::minutes>(rawStart) - std::chrono::minutes(bucketMinutes);
    for (std::int64_t m = 0; m < bucketMinutes; ++m) {
      HopBucket bucket;
      bucket.start = DateTime::utc(firstMinute + std::chrono::minutes(m));
      // Sixty sent matches one probe a second. The small offsets below vary the figures from
      // bucket to bucket and keep min below median below max.
      bucket.stats.sent = 60;
      bucket.stats.answered = 59;
      bucket.stats.min = base - 0.7312;
      bucket.stats.median = base + 0.0137 * double(m % 11);
      bucket.stats.max = base + 3.1931 + 0.01 * double(m % 7);
      bucket.stats.jitter = 0.4172 + 0.001 * double(m % 13);
      series.buckets.push_back(bucket);
    }
    run.hops.push_back(std::move(series));
  }
  const char* endpoints[] = {"icmp", "443/tcp", "53/udp"};
  const ProbeTransport transports[] = {ProbeTransport::icmp, ProbeTransport::tcp,
                                       ProbeTransport::udp};
  for (int p = 0; p < 3; ++p) {
    ProtocolSeries series;
    series.endpoint = endpoints[p];
    series.transport = transports[p];
    // A copy of the last hop's samples, since that hop is the target; the hops must be complete by
    // now.
    series.samples = run.hops.back().samples;
    run.protocols.push_back(std::move(series));
  }
  return run;
}

// A change ledger as a long-used program has it: entries of every source and status, with their
// restore steps, up to the file's read cap.
void seedChangeLedger(const std::filesystem::path& folder, SysClock::time_point now) {
  std::vector<ChangeEntry> entries;
  std::size_t bytes = 0;
  const ChangeEntrySource sources[] = {ChangeEntrySource::boost, ChangeEntrySource::optimizer,
                                       ChangeEntrySource::shaper, ChangeEntrySource::aiDoctor,
                                       ChangeEntrySource::gameSession};
  // Only the entries' own text is counted, so the remaining tenth has to hold what the ledger
  // writes around them, plus the last entry's overshoot.
  for (int i = 0; bytes < ChangesController::kMaxFileBytes * 9 / 10; ++i) {
    ChangeEntry entry;
    // The number in the key makes every entry's key unique.
    entry.key =
        "registry:HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\{" +
        std::to_string(100000 + i) + "}\\TcpAckFrequency";
    // The remainders by 3, 4 and 5 share no factor, so 60 entries in a row cover each mix of kind,
    // status and source.
    entry.kind = i % 3 == 0 ? ChangeKind::session : ChangeKind::persistent;
    entry.sources = {sources[i % 5]};
    entry.before = std::to_string(i % 4);
    entry.applied = "1";
    entry.current = "1";
    entry.latency = ChangeLatency{42.5 + i % 9, 18.25 + i % 7};
    // Reads the key and the earlier value, so both must be set first.
    entry.restore = {Json{{"kind", "registry"},
                          {"path", entry.key},
                          {"value", *entry.before},
                          {"type", "REG_DWORD"}}};
    entry.needsAdmin = i % 2 == 0;
    entry.status = i % 4 == 0 ? ChangeStatus::undone : ChangeStatus::active;
    // Each entry is a second older than the one before. First change, last change and undoing stay
    // in order: at least two hours ago, at least one hour ago, and thirty minutes ago.
    entry.firstAt = DateTime::local(now - std::chrono::hours(2) - std::chrono::seconds(i));
    entry.lastAt = DateTime::local(now - std::chrono::hours(1) - std::chrono::seconds(i));
    if (entry.status == ChangeStatus::undone)
      entry.undoneAt = DateTime::local(now - std::chrono::minutes(30));
    // Measured on the dumped text, because the key's backslashes double when escaped.
    bytes += entry.toJson().dump().size() + 1;
    entries.push_back(std::move(entry));
  }
  Json file = ChangeLedger(std::move(entries)).toJson();
  std::ofstream(folder / "changes.json") << file.dump();
}

// A tree of `folders` x `files` empty files under `root`.
void makeTree(const std::filesystem::path& root, int folders, int files) {
  for (int d = 0; d < folders; ++d) {
    const auto dir = root / ("folder-" + std::to_string(d));
    // Creates `root` too when it is missing; with no folders asked for, nothing is created.
    std::filesystem::create_directories(dir);
    // The temporary stream closes at once, so open handles do not pile up. A file already there is
    // emptied.
    for (int f = 0; f < files; ++f) std::ofstream(dir / ("file-" + std::to_string(f) + ".bin"));
  }
}

// An AI Doctor answer longer than the kept cap: headed paragraphs and numbered steps.
std::string longAnswer(std::size_t atLeast) {
  std::string text;
  // The length is checked only between findings, so the text ends with a complete one and may run
  // past `atLeast`. Zero gives an empty string.
  for (int i = 1; text.size() < atLeast; ++i) {
    text += "## Finding " + std::to_string(i) + "\n\n";
    text += "Your upload queue grows by about " + std::to_string(80 + i % 40) +
            " ms while the line is busy, which is what a game or a call feels as lag. "
            "The router holds packets longer than the line can drain them; a limit just under "
            "the measured upload keeps the queue short.\n\n";
    for (int k = 1; k <= 3; ++k) {
      text += std::to_string(k) + ". Open Boost and set the upload limit to " +
              std::to_string(18 + k) + " Mbit/s, then run the test again and compare the rise.\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace lanternwick::bench
