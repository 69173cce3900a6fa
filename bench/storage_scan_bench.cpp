// Storage scan speed on a generated tree of a million files (at least), beside `find` and `du`
// walking the same tree. Prints files per second, the ratio to the references and the peak
// memory of this process (VmHWM). The tree is made under /tmp and removed at the end.
//
//   storage_scan_bench [files]   (default 1000000; build with the release preset)

#include "app/features/device_care/storage_insight_service.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/generated/app_localizations.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lanternwick;
using BenchClock = std::chrono::steady_clock;

double secondsSince(BenchClock::time_point start) {
  return std::chrono::duration<double>(BenchClock::now() - start).count();
}

std::string statusField(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return line.substr(std::string(key).size());
  }
  return "?";
}

// root/home/Downloads/aNNN/bNN/fNNN: 100 files per leaf folder, lengths 0..4095 without data.
long long generateTree(const std::filesystem::path& downloads, long long files) {
  const long long perLeaf = 100;
  const long long leaves = (files + perLeaf - 1) / perLeaf;
  const unsigned threads = 3;
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (long long leaf = t; leaf < leaves; leaf += threads) {
        // Names through snprintf: g++ 12 -O3 warns falsely on "a" + std::to_string(n).
        char name[64];
        std::snprintf(name, sizeof name, "a%lld/b%lld", leaf / 100, leaf % 100);
        const auto folder = downloads / name;
        std::filesystem::create_directories(folder);
        for (long long i = 0; i < perLeaf && leaf * perLeaf + i < files; ++i) {
          std::snprintf(name, sizeof name, "f%lld", i);
          const auto path = folder / name;
          const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
          if (fd < 0) std::abort();
          if (::ftruncate(fd, (leaf * 131 + i * 17) % 4096) != 0) std::abort();
          ::close(fd);
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  return files;
}

// Runs a shell pipeline and returns its first line and the seconds it took.
std::pair<std::string, double> timedCommand(const std::string& command) {
  const auto start = BenchClock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[256] = {};
  std::string out;
  if (pipe) {
    if (std::fgets(buffer, sizeof buffer, pipe)) out = buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return {out, secondsSince(start)};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long long files = argc > 1 ? std::atoll(argv[1]) : 1000000;
  char pattern[] = "/tmp/lanternwick-storage-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const std::filesystem::path root(pattern);
  const auto home = root / "home";
  const auto downloads = home / "Downloads";
  std::filesystem::create_directories(home / ".config");

  auto start = BenchClock::now();
  generateTree(downloads, files);
  std::printf("generated %lld files in %.1f s under %s\n", files, secondsSince(start),
              root.c_str());
  std::printf("VmHWM before scanning:%s\n", statusField("VmHWM:").c_str());

  // Lift the bounds that keep interactive scans short, so the whole tree is counted.
  StorageScanLimits limits;
  limits.walkMaxFolders = 1 << 30;
  limits.walkTimeBudget = std::chrono::hours(1);
  limits.deepMaxListings = 1LL << 40;
  limits.deepTimeBudget = std::chrono::hours(1);
  PosixStorageFileSystem posix;

  // Warm the cache once so every contender reads the same cached metadata.
  (void)timedCommand("find '" + downloads.string() + "' -type f | wc -l");

  double bestWalk = 1e9;
  long long walked = 0;
  for (int round = 0; round < 2; ++round) {
    start = BenchClock::now();
    const auto totals = walkFolder(posix, downloads.string(), '/', limits.walkMaxFolders,
                                   BenchClock::now() + limits.walkTimeBudget, nullptr);
    bestWalk = std::min(bestWalk, secondsSince(start));
    walked = totals ? totals->files : -1;
  }

  double bestDeep = 1e9;
  long long deepFiles = 0;
  for (int round = 0; round < 2; ++round) {
    DeepScanRequest request;
    request.roots = {home.string()};
    request.separator = '/';
    start = BenchClock::now();
    const auto result = deepScan(posix, request, limits, nullptr);
    bestDeep = std::min(bestDeep, secondsSince(start));
    deepFiles = result.filesSeen;
  }

  // The whole service: drives, catalogue (Downloads walked twice: size and largest children),
  // deep scan, on worker threads awaited from this thread's event loop.
  auto layout =
      std::make_shared<LinuxStorageLayout>(home.string(), std::map<std::string, std::string>{}, "");
  auto drives = std::make_shared<LinuxMountDriveSource>("/proc/self/mounts", home.string());
  StorageInsightService service(
      layout, std::make_shared<PosixStorageFileSystem>(), drives,
      [] {
        return lookupAppLocalizations({"en", "", ""});
      },
      limits);
  start = BenchClock::now();
  const StorageInsight insight = QCoro::waitFor(service.inspect(true));
  const double inspectSeconds = secondsSince(start);

  double bestFind = 1e9;
  std::string findCount;
  double bestDu = 1e9;
  for (int round = 0; round < 2; ++round) {
    auto [count, seconds] = timedCommand("find '" + downloads.string() + "' -type f | wc -l");
    findCount = count;
    bestFind = std::min(bestFind, seconds);
    bestDu = std::min(bestDu, timedCommand("du -s '" + downloads.string() + "'").second);
  }

  const double walkRate = static_cast<double>(walked) / bestWalk;
  const double findRate = static_cast<double>(walked) / bestFind;
  std::printf("files counted: walk %lld, deep scan %lld, find %s\n", walked, deepFiles,
              findCount.c_str());
  std::printf("catalogue walk:   %.3f s  %.0f files/s\n", bestWalk, walkRate);
  std::printf("deep scan:        %.3f s  %.0f files/s\n", bestDeep,
              static_cast<double>(deepFiles) / bestDeep);
  std::printf("whole inspect:    %.3f s  (%zu findings, %zu drives)\n", inspectSeconds,
              insight.findings.size(), insight.drives.size());
  std::printf("find -type f|wc:  %.3f s  %.0f files/s  walk/find ratio %.2f\n", bestFind, findRate,
              walkRate / findRate);
  std::printf("du -s:            %.3f s  walk/du ratio %.2f\n", bestDu, bestDu / bestWalk);
  std::printf("peak memory VmHWM:%s\n", statusField("VmHWM:").c_str());

  start = BenchClock::now();
  std::filesystem::remove_all(root);
  std::printf("removed the tree in %.1f s\n", secondsSince(start));
  return walked == files ? 0 : 2;
}
