/*
 * Turns a table of known crash folders into search locations, walks them for recent dump files,
 * and later reads the one dump that was chosen. One search object carries the entry count, the
 * clock, the duplicates seen and the unreadable labels across all locations, so the budget covers
 * the whole search and not each folder. The blocking functions do the work; the coroutines run
 * them on a worker thread and hand back the result. Folder errors become labels in the result,
 * while read errors reach the caller as CrashDumpReadError.
 */
#include "app/features/ai_doctor/windows_crash_discovery.h"

#include "app/core/path_text.h"
#include "app/core/text.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace lanternwick {
namespace {

namespace fs = std::filesystem;

// With a `fileName`, the folder is the variable's own value and `relative` is not used.
struct CrashLocationRow {
  const char* label;
  const char* variable;
  const char* relative;  // "\"-separated; empty with a file name
  int depth;
  const char* fileName;
  bool canSummarize;
};

// Order matters: the budget is shared, so later rows are the ones lost when it runs out, and a
// file reachable from two rows keeps the label of the earlier one.
constexpr CrashLocationRow kCrashLocationRows[] = {
    {"Application crashes", "LOCALAPPDATA", "CrashDumps", 0, nullptr, true},
    {"User error reports", "LOCALAPPDATA", "Microsoft\\Windows\\WER\\ReportArchive", 2, nullptr,
     true},
    {"Queued user reports", "LOCALAPPDATA", "Microsoft\\Windows\\WER\\ReportQueue", 2, nullptr,
     true},
    {"System error reports", "PROGRAMDATA", "Microsoft\\Windows\\WER\\ReportArchive", 2, nullptr,
     true},
    {"Queued system reports", "PROGRAMDATA", "Microsoft\\Windows\\WER\\ReportQueue", 2, nullptr,
     true},
    {"System crashes", "SystemRoot", "Minidump", 0, nullptr, false},
    {"Live kernel reports", "SystemRoot", "LiveKernelReports", 2, nullptr, false},
    {"System memory dump", "SystemRoot", "", 0, "MEMORY.DMP", false},
    {"Fortnite crashes", "LOCALAPPDATA", "FortniteGame\\Saved\\Crashes", 2, nullptr, true},
    {"Valorant crashes", "LOCALAPPDATA", "VALORANT\\Saved\\Crashes", 2, nullptr, true},
};

// Paths are written with the platform's separator, so the same table serves tests on Linux.
std::string crashJoin(const std::string& base, const std::string& relative) {
#ifdef _WIN32
  const char separator = '\\';
#else
  const char separator = '/';
#endif
  // Only the table's part is rewritten, the base stays as given: "/tmp/x" with
  // "FortniteGame\Saved" becomes "/tmp/x/FortniteGame/Saved" off Windows.
  std::string tail = relative;
  std::replace(tail.begin(), tail.end(), '\\', separator);
  return base + separator + tail;
}

// Both suffixes are needed, as "a.mdmp" ends in "mdmp" and not in ".dmp". The length check keeps
// the subtraction from wrapping below zero on names shorter than the suffix.
bool crashIsDumpName(const std::string& name) {
  std::string lower = name;
  lower = text::asciiLower(lower);
  const auto endsWith = [&](const std::string& suffix) {
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return endsWith(".dmp") || endsWith(".mdmp");
}

// File times have their own clock and epoch; they must be on the system clock before they can be
// compared with the age limit.
std::chrono::system_clock::time_point crashModified(fs::file_time_type time) {
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time));
}

// State of one search. Call searchLocation for each location, then finish once, since finish moves
// the collected lists out.
class CrashSearch {
 public:
  // The age limit counts back from the given `now`, by default 604800 seconds or 7 days, while the
  // time budget runs on the steady clock, which changes to the system time do not affect.
  CrashSearch(std::chrono::system_clock::time_point now, CrashSearchLimits limits)
      : since_(now - limits.maxAge), limits_(limits), started_(std::chrono::steady_clock::now()) {}

  bool exhausted() const {
    return examined_ >= limits_.maxEntries ||
           std::chrono::steady_clock::now() - started_ >= limits_.maxTime;
  }

  void searchLocation(const CrashSearchLocation& location) {
    if (location.fileName) {
      std::error_code error;
      const fs::path file = pathFromUtf8(crashJoin(location.path, *location.fileName));
      // A missing file is normal and goes unreported; other errors list the location as
      // unreadable.
      if (fs::is_regular_file(file, error)) add(file, location);
      if (error && error != std::errc::no_such_file_or_directory) unreadable(location.label);
      return;
    }
    visit(pathFromUtf8(location.path), 0, location);
  }

  CrashDiscoveryResult finish() {
    // Sorting comes before the cut so that the newest survive: of 45 dumps with a limit of 40, the
    // 5 oldest go and the result is marked truncated.
    std::stable_sort(dumps_.begin(), dumps_.end(),
                     [](const auto& a, const auto& b) { return a.modified > b.modified; });
    CrashDiscoveryResult result;
    if (dumps_.size() > limits_.maxDumps) truncated = true;
    if (dumps_.size() > limits_.maxDumps) dumps_.resize(limits_.maxDumps);
    result.dumps = std::move(dumps_);
    result.unreadableLocations = std::move(unreadable_);
    result.truncated = truncated;
    return result;
  }

  bool truncated = false;

 private:
  // Several failing folders under one location give its label once.
  void unreadable(const std::string& label) {
    if (std::find(unreadable_.begin(), unreadable_.end(), label) == unreadable_.end())
      unreadable_.push_back(label);
  }

  void visit(const fs::path& folder, int level, const CrashSearchLocation& location) {
    std::error_code error;
    // A folder that does not exist, such as that of a game not installed, is passed over without
    // being called unreadable.
    if (!fs::is_directory(folder, error)) return;
    fs::directory_iterator it(folder, fs::directory_options::none, error);
    if (error) {
      unreadable(location.label);
      return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
      if (error) {
        unreadable(location.label);
        return;
      }
      if (exhausted()) {
        truncated = true;
        return;
      }
      // Every entry counts, folders and unrelated files included. With a limit of 2000, the 2001st
      // entry met ends the search.
      ++examined_;
      std::error_code kind;
      const fs::directory_entry& entry = *it;
      if (entry.is_directory(kind)) {
        // With depth 2, folders at levels 0, 1 and 2 are listed and nothing deeper. The bound also
        // ends any loop made by links.
        if (level < location.depth) visit(entry.path(), level + 1, location);
      } else if (crashIsDumpName(pathToUtf8(entry.path().filename()))) {
        add(entry.path(), location);
      }
      // A nested visit may have run out of budget; this stops the outer levels too.
      if (truncated) return;
    }
    // A failed increment turns the iterator into the end iterator, so the loop simply ends and the
    // error is picked up here.
    if (error) unreadable(location.label);
  }

  // A file that vanishes or fails a query midway is dropped quietly. One modified exactly at the
  // limit is kept.
  void add(const fs::path& file, const CrashSearchLocation& location) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return;
    const auto modified = crashModified(fs::last_write_time(file, error));
    if (error || modified < since_) return;
    const auto size = fs::file_size(file, error);
    if (error) return;
    // The absolute, lowercased path is the identity, so "C:\A.dmp" and "c:\a.dmp" are listed once,
    // under the location that found it first.
    std::string key = pathToUtf8(fs::absolute(file, error));
    key = text::asciiLower(key);
    if (!seen_.insert(key).second) return;
    dumps_.push_back(DiscoveredCrashDump{pathToUtf8(file), location.label, modified, size,
                                         location.canSummarize});
  }

  std::chrono::system_clock::time_point since_;
  CrashSearchLimits limits_;
  std::chrono::steady_clock::time_point started_;
  std::size_t examined_ = 0;
  std::vector<DiscoveredCrashDump> dumps_;
  std::set<std::string> seen_;
  std::vector<std::string> unreadable_;
};

struct CrashReadOutcome {
  QByteArray bytes;
  std::optional<std::string> error;
};

// Turns an exception into a value, so the worker returns normally and readSelected can throw again
// on the awaiting side.
CrashReadOutcome crashReadOutcome(const DiscoveredCrashDump& dump) {
  try {
    return {WindowsCrashDiscovery::readSelectedNow(dump), std::nullopt};
  } catch (const std::exception& e) {
    return {QByteArray(), std::string(e.what())};
  }
}

}  // namespace

std::string DiscoveredCrashDump::name() const {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Keeps the table's order. Without LOCALAPPDATA, for example, five of the ten rows drop out.
std::vector<CrashSearchLocation> WindowsCrashDiscovery::locations(
    const std::map<std::string, std::string>& environment) {
  std::vector<CrashSearchLocation> found;
  for (const auto& row : kCrashLocationRows) {
    const auto value = environment.find(row.variable);
    if (value == environment.end() || value->second.empty()) continue;
    CrashSearchLocation location;
    location.label = row.label;
    location.depth = row.depth;
    location.canSummarize = row.canSummarize;
    if (row.fileName) {
      location.path = value->second;
      location.fileName = row.fileName;
    } else {
      location.path = crashJoin(value->second, row.relative);
    }
    found.push_back(std::move(location));
  }
  return found;
}

CrashDiscoveryResult WindowsCrashDiscovery::discoverIn(
    const std::vector<CrashSearchLocation>& locations, std::chrono::system_clock::time_point now,
    CrashSearchLimits limits) {
  CrashSearch search(now, limits);
  for (const auto& location : locations) {
    // Checked here as well because single-file locations do not look at the budget themselves.
    // Dumps found so far are still returned.
    if (search.exhausted()) {
      search.truncated = true;
      break;
    }
    search.searchLocation(location);
    if (search.truncated) break;
  }
  return search.finish();
}

QCoro::Task<CrashDiscoveryResult> WindowsCrashDiscovery::discover(
    std::optional<std::chrono::system_clock::time_point> now) {
  std::map<std::string, std::string> environment;
  const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
  for (const auto& row : kCrashLocationRows) {
    // An unset variable is stored as an empty string, which locations() then skips.
    environment[row.variable] = process.value(QString::fromLatin1(row.variable)).toStdString();
  }
  const auto searchLocations = locations(environment);
  const auto at = now.value_or(std::chrono::system_clock::now());
  auto future = runOnWorker([searchLocations, at] { return discoverIn(searchLocations, at); });
  co_return co_await future;
}

QByteArray WindowsCrashDiscovery::readSelectedNow(const DiscoveredCrashDump& dump) {
  if (!dump.canSummarize) throw CrashDumpReadError("Kernel dumps require a debugger.");
  std::error_code error;
  // Time may have passed since the search, so the file is checked again.
  if (!fs::is_regular_file(pathFromUtf8(dump.path), error)) {
    throw CrashDumpReadError("The selected dump is no longer a regular file.");
  }
  QFile file(QString::fromStdString(dump.path));
  if (!file.open(QIODevice::ReadOnly)) throw CrashDumpReadError(file.errorString().toStdString());
  constexpr auto kLimit = static_cast<qint64>(kMaxReadableBytes);
  if (file.size() > kLimit)
    throw CrashDumpReadError("This dump exceeds the 64 MB attachment limit.");
  // Asks for one byte over the limit, which reveals a file that grew after the size check:
  // 67108864 bytes pass, 67108865 are refused.
  QByteArray bytes = file.read(kLimit + 1);
  if (bytes.size() > kLimit)
    throw CrashDumpReadError("This dump exceeds the 64 MB attachment limit.");
  return bytes;
}

QCoro::Task<QByteArray> WindowsCrashDiscovery::readSelected(DiscoveredCrashDump dump) {
  auto future = runOnWorker(crashReadOutcome, dump);
  CrashReadOutcome outcome = co_await future;
  if (outcome.error) throw CrashDumpReadError(*outcome.error);
  co_return outcome.bytes;
}

}  // namespace lanternwick
