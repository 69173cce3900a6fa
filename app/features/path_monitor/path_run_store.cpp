#include "app/features/path_monitor/path_run_store.h"

#include "app/core/kept_aside_file.h"

#include <QCoroFuture>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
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
  for (auto& series : run.hops) {
    // The run's figures are those of its last hour: kept beside the buckets.
    if (!series.samples.empty()) series.foldedRecent = series.recent();
    series.compact(past);
  }
}

}  // namespace

FilePathRunStore::FilePathRunStore(std::filesystem::path appSupportDirectory, std::size_t readCap)
    : readCap_(readCap), writer_(std::move(appSupportDirectory) / kFileName) {}

FilePathRunStore::Inspection FilePathRunStore::inspect(const std::filesystem::path& file,
                                                      std::size_t readCap) {
  Inspection result;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return result;
  auto text = readFileCapped(file, readCap);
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
  // Eight megabytes of JSON take a while to decode: a worker reads, the window keeps drawing.
  auto reading = QtConcurrent::run(&FilePathRunStore::inspect, writer_.target(), readCap_);
  Inspection inspection = co_await std::move(reading);
  inspected_ = true;
  damaged_ = inspection.damaged;
  co_return std::move(inspection.runs);
}

std::string FilePathRunStore::encodeWithin(std::vector<PathRun> runs, std::size_t cap) {
  if (runs.size() > kMaxRuns) runs.erase(runs.begin(), runs.end() - kMaxRuns);
  // Each run is encoded alone, so that a step re-encodes only the runs it changed.
  std::vector<std::string> parts(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) parts[i] = runs[i].toJson().dump();
  auto total = [&parts] {
    std::size_t n = 2 + (parts.empty() ? 0 : parts.size() - 1);
    for (const auto& part : parts) n += part.size();
    return n;
  };
  auto join = [&parts] {
    std::string text = "[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) text += ',';
      text += parts[i];
    }
    text += ']';
    return text;
  };
  auto reencodeFinished = [&] {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].endedAt) parts[i] = runs[i].toJson().dump();
    }
  };
  if (total() <= cap) return join();

  for (auto& run : runs) pathRunStoreFoldFinished(run);
  reencodeFinished();
  if (total() <= cap) return join();

  for (auto& run : runs) {
    if (run.endedAt) {
      for (auto& series : run.protocols) series.samples.clear();
    }
  }
  reencodeFinished();

  // Every finished run gives up the same share of its oldest minutes, so that all of them stay.
  while (total() > cap) {
    std::size_t bucketBytes = 0;
    for (const auto& run : runs) {
      if (!run.endedAt) continue;
      for (const auto& series : run.hops) {
        for (const auto& bucket : series.buckets) bucketBytes += bucket.toJson().dump().size() + 1;
      }
    }
    if (bucketBytes == 0) break;
    const double share =
        std::min(1.0, static_cast<double>(total() - cap) / static_cast<double>(bucketBytes) + 0.01);
    for (auto& run : runs) {
      if (!run.endedAt) continue;
      for (auto& series : run.hops) {
        const auto n = std::min(
            series.buckets.size(),
            static_cast<std::size_t>(std::ceil(share * static_cast<double>(series.buckets.size()))));
        series.buckets.erase(series.buckets.begin(), series.buckets.begin() + n);
      }
    }
    reencodeFinished();
  }

  while (total() > cap) {
    auto finished = std::find_if(runs.begin(), runs.end(),
                                 [](const PathRun& r) { return r.endedAt.has_value(); });
    if (finished == runs.end()) break;
    parts.erase(parts.begin() + (finished - runs.begin()));
    runs.erase(finished);
  }
  std::string text = join();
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
  SharedPathRuns shared;
  shared.reserve(runs.size());
  for (auto& run : runs) shared.push_back(std::make_shared<const PathRun>(std::move(run)));
  return save(std::move(shared));
}

QCoro::Task<bool> FilePathRunStore::save(SharedPathRuns runs) {
  auto op = [this, runs = std::move(runs)]() mutable -> QCoro::Task<bool> {
    // A file that cannot be read is moved aside before anything replaces it, and nothing is
    // written while it cannot be moved.
    if (!inspected_) {
      auto inspecting = QtConcurrent::run(
          [file = writer_.target(), cap = readCap_] { return inspect(file, cap).damaged; });
      damaged_ = co_await std::move(inspecting);
      inspected_ = true;
    }
    if (damaged_) {
      if (!keepFileAside(writer_.target())) co_return false;
      damaged_ = false;
    }
    // Ten day-long runs take seconds to encode and shrink: a worker does it.
    auto encoding = QtConcurrent::run([runs = std::move(runs), cap = readCap_] {
      // The copies the shrink may cut down are made here, off the caller's thread.
      std::vector<PathRun> copies;
      copies.reserve(runs.size());
      for (const auto& run : runs) copies.push_back(*run);
      return encodeWithin(std::move(copies), cap);
    });
    std::string text = co_await std::move(encoding);
    auto write = writer_.writeNow(std::move(text));
    const FileWriteOutcome outcome = co_await std::move(write);
    co_return outcome.ok;
  };
  auto task = writer_.queue().run(std::move(op));
  co_return co_await std::move(task);
}

}  // namespace lanternwick
