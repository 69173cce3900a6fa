// Load time and memory of the result history and the incident record at 100, 1,000 and 10,000
// entries and at their caps (and one past the cap, which must give its newest entries), beside
// two independent references of the same run on the same file: a plain nlohmann::json parse and
// Python's json.load. Every load runs in a fresh process of this program, so that its peak
// resident memory is its own.
//
//   store_load_bench [--rounds N]
//   store_load_bench --one history|incidents|parse FILE   (one measurement, for the parent)

#include "app/features/connection_test/connection_history_store.h"
#include "app/features/monitoring/incident_store.h"
#include "bench/bench_results.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

// A kB figure of /proc/self/status ("VmRSS", "VmHWM").
long statusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  // The colon in the prefix ties the match to the whole field name. For a line such as "VmRSS:
  // 5120 kB", atol skips the blanks and stops at the unit, giving 5120.
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  // Reached when the file can't be opened or holds no such field.
  return -1;
}

// Resets the peak resident memory to the present, so that the peak of what follows is measured.
void resetPeak() {
  // On Linux, writing 5 here sets VmHWM back to the current resident size. The temporary stream is
  // flushed and closed at the end of the statement, so the reset is done before the caller reads
  // VmRSS.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Drives a coroutine from ordinary code by spinning a local event loop until its result has been
// stored.
template <typename T>
T runToEnd(QCoro::Task<T> task) {
  QEventLoop loop;
  std::optional<T> out;
  // The lambda captures nothing and takes all it needs as parameters, because those are kept in
  // the coroutine's frame while the closure itself is gone after this statement.
  auto runner = [](QCoro::Task<T> t, std::optional<T>* into, QEventLoop* l) -> QCoro::Task<void> {
    into->emplace(co_await std::move(t));
    l->quit();
  }(std::move(task), &out, &loop);
  // A task that finishes without suspending has already filled the result and called quit, which
  // does nothing to a loop not yet running. Entering exec then would wait forever.
  if (!out) loop.exec();
  return std::move(*out);
}

// One measurement in this process: "<entries loaded> <milliseconds> <peak kB over the start>".
int measureOne(const std::string& what, const fs::path& file) {
  std::size_t loaded = 0;
  // The peak is reset before the baseline is read, so the difference printed at the end covers
  // only what the load adds.
  resetPeak();
  const long before = statusKb("VmRSS");
  const auto start = BenchClock::now();
  if (what == "history") {
    // The store gets the folder, not the file, so the parent must have written the file under the
    // name the store looks for.
    ConnectionHistoryStore store(file.parent_path(), 1'000'000);
    loaded = store.load().size();
  } else if (what == "incidents") {
    SystemClock clock;
    FileIncidentStore store(file.parent_path(), 1'000'000, clock);
    loaded = runToEnd(store.load()).size();
  } else {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const auto parsed = nlohmann::json::parse(bytes.str());
    // The incident file is a bare array, while the history file is an object with its list under
    // "entries".
    loaded = parsed.is_array() ? parsed.size() : parsed["entries"].size();
  }
  // The clock stops after the branch's locals are destroyed, so freeing the data counts in the
  // time, as does reading the file.
  const double ms = std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
  std::printf("%zu %.2f %ld\n", loaded, ms, statusKb("VmHWM") - before);
  return 0;
}

// One child's printed line. The zeros stay when the child can't be started or prints nothing, and
// runAll counts a median with zero entries loaded as a failure.
struct Measured {
  std::size_t loaded = 0;
  double ms = 0;
  long kb = 0;
};

Measured runChild(const std::string& command) {
  Measured out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> line{};
  if (std::fgets(line.data(), line.size(), pipe)) {
    std::sscanf(line.data(), "%zu %lf %ld", &out.loaded, &out.ms, &out.kb);
  }
  ::pclose(pipe);
  return out;
}

// Takes the medians of time and memory separately, so they may come from different runs: (10 ms,
// 700 kB), (11 ms, 900 kB), (12 ms, 500 kB) gives 11 ms and 700 kB. The list must not be empty; an
// even count takes the upper middle.
Measured medianOf(std::vector<Measured> runs) {
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.ms < b.ms; });
  Measured m = runs[runs.size() / 2];
  std::vector<long> kbs;
  for (const auto& r : runs) kbs.push_back(r.kb);
  std::sort(kbs.begin(), kbs.end());
  m.kb = kbs[kbs.size() / 2];
  return m;
}

// Prints the same three fields as measureOne, so runChild can read either. The memory is the
// growth of the process's peak, which Linux reports in kB.
const char* kPython =
    "import json,resource,sys,time\n"
    "before=resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
    "t=time.perf_counter()\n"
    "d=json.load(open(sys.argv[1],'rb'))\n"
    "ms=(time.perf_counter()-t)*1000\n"
    "n=len(d) if isinstance(d,list) else len(d['entries'])\n"
    "print(n,'%.2f'%ms,resource.getrusage(resource.RUSAGE_SELF).ru_maxrss-before)\n";

Incident benchIncident(int i) {
  Incident incident;
  // A fixed instant plus i minutes, not the present time, so each run builds the same entries and
  // a higher index is a newer one.
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56) +
                  std::chrono::minutes(i);
  incident.id = "incident-" + std::to_string(i);
  incident.startedAt = DateTime::local(at);
  incident.endedAt = DateTime::local(at + std::chrono::minutes(3));
  incident.kinds = {MonitorAlertKind::packetLoss};
  incident.samplesDuring.push_back(bench::typicalResult(at, i));
  incident.systemEvents.push_back({DateTime::local(at), "Tcpip", 4231,
                                   NetworkEventKind::portExhaustion, NetworkEventSeverity::error,
                                   "TCP/IP failed to establish an outgoing connection."});
  return incident;
}

// The file of `count` entries, as this version would write it without its cap.
std::string fileOf(bool history, std::size_t count) {
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);
  std::string text = history ? R"({"version":1,"entries":[)" : "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ',';
    text += history ? bench::typicalResult(at + std::chrono::minutes(i), int(i)).toJson().dump()
                    : benchIncident(int(i)).toJson().dump();
  }
  text += history ? "]}" : "]";
  return text;
}

// How many entries fit in the cap.
std::size_t entriesAtCap(bool history, std::size_t cap) {
  const auto at = std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 56);
  // Starts from the bytes around the list, then adds each entry and one separator. The sum errs
  // slightly high, since the first entry has no separator.
  std::size_t size = history ? 28 : 2;
  for (std::size_t n = 0;; ++n) {
    size += (history ? bench::typicalResult(at + std::chrono::minutes(n), int(n)).toJson().dump()
                     : benchIncident(int(n)).toJson().dump())
                .size() +
            1;
    // Entry n is the first that doesn't fit, so entries 0 to n-1 do. With a cap of 100 and
    // incidents of 40 bytes, the size goes 43, 84, 125, and 2 is returned.
    if (size > cap) return n;
  }
}

int runAll(const std::string& self, int rounds) {
  QTemporaryDir dir;
  // The script has its own folder because the data folder is emptied after each count.
  QTemporaryDir scripts;
  if (!dir.isValid() || !scripts.isValid()) return 1;
  const fs::path folder = dir.path().toStdString();
  const fs::path python = fs::path(scripts.path().toStdString()) / "load.py";
  std::ofstream(python) << kPython;
  std::printf(
      "store, entries in file, MB, loaded | load ms, nlohmann ms, python ms, "
      "ratio to nlohmann, ratio to python | peak MB over start: load, nlohmann, python\n");
  int failures = 0;
  for (const bool history : {true, false}) {
    const std::size_t cap =
        history ? ConnectionHistoryStore::kFileCapBytes : FileIncidentStore::kMaxBytes;
    const std::size_t atCap = entriesAtCap(history, cap);
    std::vector<std::size_t> counts{100, 1000, 10000, atCap, atCap + atCap / 2};
    // The number at the cap depends on entry size and may fall below 10,000, so the list is sorted
    // to report in rising order.
    std::sort(counts.begin(), counts.end());
    for (const std::size_t count : counts) {
      const fs::path file = folder / (history ? "connection_history.json" : "incidents.json");
      const std::string text = fileOf(history, count);
      // The temporary stream closes here, so the children find the whole file on disk.
      std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
      std::vector<Measured> loads, parses, pythons;
      // The three contenders take turns within each round, so a slow spell of the machine is less
      // likely to fall on one alone.
      for (int r = 0; r < rounds; ++r) {
        loads.push_back(
            runChild(self + " --one " + (history ? "history " : "incidents ") + file.string()));
        parses.push_back(runChild(self + " --one parse " + file.string()));
        pythons.push_back(runChild("python3 " + python.string() + " " + file.string()));
      }
      // From here on python is the measurement and hides the script's path of the same name.
      const Measured load = medianOf(loads), parse = medianOf(parses), python = medianOf(pythons);
      const char* name = history ? "history" : "incidents";
      std::printf("%s, %zu%s, %.1f, %zu | %.1f, %.1f, %.1f, %.2f, %.2f | %.1f, %.1f, %.1f\n", name,
                  count, text.size() > cap ? " (past the cap)" : "", double(text.size()) / 1e6,
                  load.loaded, load.ms, parse.ms, python.ms, load.ms / parse.ms,
                  load.ms / python.ms, load.kb / 1024.0, parse.kb / 1024.0, python.kb / 1024.0);
      // Never empty: a file past the cap gives its newest entries.
      if (load.loaded == 0) ++failures;
      for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
  }
  // Only an empty load fails the run; times and memory are printed but not judged.
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lanternwick

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Child mode, entered through the commands runAll builds.
  if (argc == 4 && std::string(argv[1]) == "--one") {
    return lanternwick::measureOne(argv[2], argv[3]);
  }
  int rounds = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    // At least one round, since medianOf needs a run; text that is not a number reads as 0 and
    // becomes 1.
    if (std::string(argv[i]) == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  return lanternwick::runAll(self, rounds);
}
