// Loads a connection history at its size cap and prints how long it took, beside the time a
// plain nlohmann::json parse of the same file takes (the reference of the same run).
//
//   connection_history_load_bench [--rounds N]

#include "app/features/connection_test/connection_history_store.h"
#include "bench/bench_results.h"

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

double millisecondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Takes a copy because it sorts. The list must not be empty, and for an even count the upper of
// the two middle values is returned: the third of four.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns 0 when the store loaded as many entries as expected, otherwise 1, so the run also checks
// the result it times.
int run(int rounds) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::filesystem::path folder = dir.path().toStdString();
  ConnectionHistoryStore store(folder);

  // Entries are added until the next would pass the file cap.
  std::string text = R"({"version":1,"entries":[)";
  std::size_t count = 0;
  for (;; ++count) {
    // Timestamps lie one minute apart, so entries are distinct and run from oldest to newest.
    const std::string entry =
        bench::typicalResult(std::chrono::system_clock::time_point{} +
                                 std::chrono::hours(24 * 365 * 56) + std::chrono::minutes(count),
                             int(count))
            .toJson()
            .dump();
    // The 3 covers a comma before the entry and the closing "]}", so the finished text never
    // exceeds the cap.
    if (text.size() + entry.size() + 3 > ConnectionHistoryStore::kFileCapBytes) break;
    if (count) text += ',';
    text += entry;
  }
  text += "]}";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first load.
  std::ofstream(store.path(), std::ios::binary) << text;

  std::vector<double> loads;
  std::vector<double> parses;
  std::size_t loaded = 0;
  for (int round = 0; round < rounds; ++round) {
    auto start = BenchClock::now();
    loaded = store.load().size();
    loads.push_back(millisecondsSince(start));

    // The reference includes reading the file, as the store's load has to do that too. Alternating
    // both within a round exposes them to similar conditions.
    start = BenchClock::now();
    std::ifstream in(store.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto parsed = nlohmann::json::parse(bytes.str());
    parses.push_back(millisecondsSince(start));
    // The top level holds exactly two keys, version and entries.
    if (parsed.size() != 2) return 1;
  }
  const double load = median(loads);
  const double parse = median(parses);
  std::printf(
      "history load: %zu results in the file, %zu loaded, %.1f MB; load %.1f ms, "
      "plain nlohmann::json::parse %.1f ms, "
      "ratio %.2f (median of %d)\n",
      count, loaded, double(text.size()) / 1e6, load, parse, load / parse, rounds);
  // The file may hold more entries than the store keeps, so the smaller number is expected.
  return loaded == std::min(count, ConnectionHistoryStore::kDefaultMaxEntries) ? 0 : 1;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    // Text that is not a number gives 0 from atoi and is raised to 1, which keeps median from
    // getting an empty list.
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  return lanternwick::run(rounds);
}
