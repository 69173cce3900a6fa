#include "app/features/path_monitor/path_run_store.h"

#include "app/core/kept_aside_file.h"

#include <algorithm>
#include <system_error>

namespace lanternwick {
namespace {

std::string pathRunStoreEncode(const std::vector<PathRun>& runs) {
  Json array = Json::array();
  for (const auto& run : runs) array.push_back(run.toJson());
  return array.dump();
}

// Every raw sample of a finished run into its minute's bucket: the run is over, so nothing
// later will be set against its single answers.
void pathRunStoreFoldFinished(PathRun& run) {
  if (!run.endedAt) return;
  auto last = run.endedAt->instant;
  for (const auto& series : run.hops) {
    if (!series.samples.empty()) last = std::max(last, series.samples.back().at.instant);
  }
  DateTime past{last + HopSeries::kRawWindow + std::chrono::microseconds(1), true};
  for (auto& series : run.hops) series.compact(past);
}

}  // namespace

FilePathRunStore::FilePathRunStore(std::filesystem::path appSupportDirectory, std::size_t readCap)
    : readCap_(readCap), writer_(std::move(appSupportDirectory) / kFileName) {}

FilePathRunStore::Inspection FilePathRunStore::inspect() const {
  Inspection result;
  std::error_code ec;
  const auto& file = writer_.target();
  if (!std::filesystem::exists(file, ec)) return result;
  auto text = readFileCapped(file, readCap_);
  std::optional<Json> json = text ? parseJsonTolerant(*text) : std::nullopt;
  if (!json || !json->is_array()) {
    result.damaged = true;
    return result;
  }
  try {
    for (const auto& element : *json) {
      if (!element.is_object()) continue;
      if (auto run = PathRun::fromJson(element)) result.runs.push_back(std::move(*run));
    }
  } catch (const std::exception&) {
    result.runs.clear();
    result.damaged = true;
  }
  return result;
}

QCoro::Task<std::vector<PathRun>> FilePathRunStore::load() {
  auto inspection = inspect();
  inspected_ = true;
  damaged_ = inspection.damaged;
  co_return std::move(inspection.runs);
}

std::string FilePathRunStore::encodeWithin(std::vector<PathRun> runs, std::size_t cap) {
  if (runs.size() > kMaxRuns) runs.erase(runs.begin(), runs.end() - kMaxRuns);
  std::string text = pathRunStoreEncode(runs);
  if (text.size() <= cap) return text;
  for (auto& run : runs) pathRunStoreFoldFinished(run);
  text = pathRunStoreEncode(runs);
  if (text.size() <= cap) return text;
  for (auto& run : runs) {
    if (run.endedAt) {
      for (auto& series : run.protocols) series.samples.clear();
    }
  }
  text = pathRunStoreEncode(runs);
  while (text.size() > cap) {
    auto finished = std::find_if(runs.begin(), runs.end(),
                                 [](const PathRun& r) { return r.endedAt.has_value(); });
    if (finished == runs.end()) break;
    runs.erase(finished);
    text = pathRunStoreEncode(runs);
  }
  // Only running runs are left: their raw samples go oldest first, a tenth at a time.
  while (text.size() > cap) {
    bool dropped = false;
    for (auto& run : runs) {
      for (auto& series : run.hops) {
        const auto n = (series.samples.size() + 9) / 10;
        if (n == 0) continue;
        series.samples.erase(series.samples.begin(), series.samples.begin() + n);
        dropped = true;
      }
      for (auto& series : run.protocols) {
        const auto n = (series.samples.size() + 9) / 10;
        if (n == 0) continue;
        series.samples.erase(series.samples.begin(), series.samples.begin() + n);
        dropped = true;
      }
      for (auto& series : run.hops) {
        if (!dropped && !series.buckets.empty()) {
          series.buckets.erase(series.buckets.begin());
          dropped = true;
        }
      }
    }
    if (!dropped) {
      runs.clear();
      dropped = true;
    }
    text = pathRunStoreEncode(runs);
  }
  return text;
}

QCoro::Task<bool> FilePathRunStore::save(std::vector<PathRun> runs) {
  std::string text = encodeWithin(std::move(runs), readCap_);
  auto op = [this, text = std::move(text)]() mutable -> QCoro::Task<bool> {
    // A file that cannot be read is moved aside before anything replaces it, and nothing is
    // written while it cannot be moved.
    if (!inspected_) {
      damaged_ = inspect().damaged;
      inspected_ = true;
    }
    if (damaged_) {
      if (!keepFileAside(writer_.target())) co_return false;
      damaged_ = false;
    }
    auto write = writer_.writeNow(std::move(text));
    const FileWriteOutcome outcome = co_await std::move(write);
    co_return outcome.ok;
  };
  auto task = writer_.queue().run(std::move(op));
  co_return co_await std::move(task);
}

}  // namespace lanternwick
