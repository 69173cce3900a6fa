// Loads a connection history at its size cap and prints how long it took, beside the time a
// plain nlohmann::json parse of the same file takes (the reference of the same run).
//
//   connection_history_load_bench [--rounds N]

#include "app/features/connection_test/connection_history_store.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

using BenchClock = std::chrono::steady_clock;

// A result as the history keeps it: thinned sample lists, a context and a localization.
ConnectionTestResult typicalResult(int i) {
  ConnectionTestResult r;
  r.timestamp = DateTime::local(std::chrono::system_clock::time_point{} +
                                std::chrono::hours(24 * 365 * 56) + std::chrono::minutes(i));
  r.measurementMethod = "load:10:16:true";
  r.bytesTransferred = 734003200 + i;
  r.byteLimited = true;
  r.platform = "windows";
  r.downloadMbps = 80 + (i % 17) * 0.5;
  r.uploadMbps = 20 + (i % 7) * 0.25;
  r.downloadPeakMbps = 95.25;
  r.uploadPeakMbps = 24.0;
  r.idleLatencyMs = 12;
  r.loadedLatencyDownMs = 48.5;
  r.loadedLatencyUpMs = 91;
  r.loadedLatencyCombinedMs = 75.5;
  r.jitterMs = 1.5;
  r.latencySamples = 40;
  r.idleBaselineMs = 11.5;
  for (int k = 0; k < 20; ++k) {
    r.idleSamplesMs.push_back(10 + k % 5 + 0.25 * (k % 3));
    r.loadedDownSamplesMs.push_back(40 + k * 1.5);
    r.loadedUpSamplesMs.push_back(80 + k * 2.25);
    r.loadedCombinedSamplesMs.push_back(60 + k * 1.75);
  }
  r.context.city = "Berlin";
  r.context.region = "Berlin";
  r.context.country = "DE";
  r.context.isp = "Example Net";
  r.context.asn = 64500;
  r.context.colo = "FRA";
  r.context.networkFingerprint = "0123456789abcdef";
  r.context.interfaceType = "wifi";
  r.context.wifiTxRateMbps = 867;
  r.context.wifiSignalDbm = -55;
  r.context.wifiBand = "5 GHz";
  return r;
}

double millisecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int run(int rounds) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::filesystem::path folder = dir.path().toStdString();
  ConnectionHistoryStore store(folder);

  // Entries are added until the next would pass the file cap.
  std::string text = R"({"version":1,"entries":[)";
  std::size_t count = 0;
  for (;; ++count) {
    const std::string entry = typicalResult(int(count)).toJson().dump();
    if (text.size() + entry.size() + 3 > ConnectionHistoryStore::kFileCapBytes) break;
    if (count) text += ',';
    text += entry;
  }
  text += "]}";
  std::ofstream(store.path(), std::ios::binary) << text;

  std::vector<double> loads;
  std::vector<double> parses;
  std::size_t loaded = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = BenchClock::now();
    loaded = store.load().size();
    loads.push_back(millisecondsSince(start));

    start = BenchClock::now();
    std::ifstream in(store.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto parsed = nlohmann::json::parse(bytes.str());
    parses.push_back(millisecondsSince(start));
    if (parsed.size() != 2) return 1;
  }
  const double load = median(loads);
  const double parse = median(parses);
  std::printf(
      "history load: %zu results in the file, %zu loaded, %.1f MB; load %.1f ms, "
      "plain nlohmann::json::parse %.1f ms, "
      "ratio %.2f (median of %d)\n",
      count, loaded, double(text.size()) / 1e6, load, parse, load / parse, rounds);
  return loaded == std::min(count, ConnectionHistoryStore::kDefaultMaxEntries) ? 0 : 1;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return lanternwick::run(rounds);
}
