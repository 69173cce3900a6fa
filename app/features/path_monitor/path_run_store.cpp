#include "app/features/path_monitor/path_run_store.h"

#include "app/core/future_result.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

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

// Only running runs are left and `text` is theirs: their raw samples go oldest first, a tenth at
// a time, until the text fits.
std::string pathRunStoreShrinkRunning(std::vector<PathRun> runs, std::string text,
                                      std::size_t cap) {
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

// ---- a run's text list by list -----------------------------------------------------------------

// The long lists of a run's text, in the order they stand in it: each hop's samples, then its
// minutes, then each end-to-end series' samples. A run's text with these lists emptied is its
// frame; the lists' texts go between the frame's pieces.
constexpr std::string_view kSamplesMark = "\"samples\":[]";
constexpr std::string_view kBucketsMark = "\"buckets\":[]";

PathRun pathRunEmptied(PathRun run) {
  for (auto& series : run.hops) {
    series.samples.clear();
    series.buckets.clear();
  }
  for (auto& series : run.protocols) series.samples.clear();
  return run;
}

// The frame of `emptied` (a run whose long lists are empty) cut where the lists go: piece i ends
// with the key of list i, piece i + 1 starts after its "[]". None when the marks are not where
// the lists are: a string's quotes are escaped in the text, so a mark is always a key.
std::optional<std::vector<std::string>> pathRunFrame(const PathRun& emptied) {
  const std::string text = emptied.toJson().dump();
  std::vector<std::string_view> expected;
  for (std::size_t h = 0; h < emptied.hops.size(); ++h) {
    expected.push_back(kSamplesMark);
    expected.push_back(kBucketsMark);
  }
  for (std::size_t p = 0; p < emptied.protocols.size(); ++p) expected.push_back(kSamplesMark);
  std::vector<std::string> pieces;
  pieces.reserve(expected.size() + 1);
  std::size_t at = 0;
  for (const auto mark : expected) {
    const auto samples = text.find(kSamplesMark, at);
    const auto buckets = text.find(kBucketsMark, at);
    const auto found = std::min(samples, buckets);
    if (found == std::string::npos || (found == samples) != (mark == kSamplesMark)) {
      return std::nullopt;
    }
    const std::size_t listStart = found + mark.size() - 2;
    pieces.push_back(text.substr(at, listStart - at));
    at = listStart + 2;
  }
  if (text.find(kSamplesMark, at) != std::string::npos ||
      text.find(kBucketsMark, at) != std::string::npos) {
    return std::nullopt;
  }
  pieces.push_back(text.substr(at));
  return pieces;
}

template <typename T>
void pathRunAppendList(std::string& out, const std::vector<T>& items, std::size_t from = 0) {
  out += '[';
  for (std::size_t i = from; i < items.size(); ++i) {
    if (i > from) out += ',';
    out += items[i].toJson().dump();
  }
  out += ']';
}

template <typename T>
std::string pathRunListText(const std::vector<T>& items) {
  std::string out;
  pathRunAppendList(out, items);
  return out;
}

// The length of a list's text, "[a,b,c]".
template <typename T>
std::size_t pathRunListSize(const std::vector<T>& items) {
  std::size_t n = 2 + (items.empty() ? 0 : items.size() - 1);
  for (const auto& item : items) n += item.toJson().dump().size();
  return n;
}

std::size_t pathRunFrameSize(const std::vector<std::string>& frame) {
  std::size_t n = 0;
  for (const auto& piece : frame) n += piece.size();
  return n;
}

}  // namespace

std::string encodePathRunText(const PathRun& run) {
  const auto frame = pathRunFrame(pathRunEmptied(run));
  if (!frame) return run.toJson().dump();
  std::string out;
  std::size_t slot = 0;
  for (const auto& series : run.hops) {
    out += (*frame)[slot++];
    pathRunAppendList(out, series.samples);
    out += (*frame)[slot++];
    pathRunAppendList(out, series.buckets);
  }
  for (const auto& series : run.protocols) {
    out += (*frame)[slot++];
    pathRunAppendList(out, series.samples);
  }
  out += frame->back();
  return out;
}

// ---- the encoder that keeps finished runs' texts ------------------------------------------------

struct PathRunFileEncoder::Entry {
  std::shared_ptr<const PathRun> run;
  // The run's text as it is; the text itself only while the last file held the run so.
  std::size_t rawSize = 0;
  std::string rawText;
  // The folded run (the store's first shrink) cut where its lists go.
  std::vector<std::string> frame;
  std::size_t frameSize = 0;
  // Per hop: the folded run's samples (none: folding takes them all), and its minutes, each
  // encoded once. `ends[i]` is the length of minutes 0..i-1 back to back; `texts` holds minutes
  // `from`.. back to back. Folded minute i is the run's own minute `offset + i` for i < `stable`
  // (the minutes before the run's last hour), so one dropped earlier can be encoded again.
  struct Minutes {
    std::string samplesList;
    std::vector<std::uint32_t> ends;
    std::size_t from = 0;
    std::string texts;
    std::size_t offset = 0;
    std::size_t stable = 0;
    std::size_t count() const { return ends.size() - 1; }
    std::size_t listSize(std::size_t drop) const {
      const std::size_t n = count() - drop;
      return 2 + (ends.back() - ends[drop]) + (n > 0 ? n - 1 : 0);
    }
  };
  std::vector<Minutes> hops;
  // The end-to-end series' texts as lists, kept while the last file held them.
  std::vector<std::size_t> protocolSizes;
  std::vector<std::string> protocolTexts;
  // The minutes each hop gives up in the current call.
  std::vector<std::size_t> drop;

  bool prepare() {
    const PathRun& source = *run;
    {
      const auto rawFrame = pathRunFrame(pathRunEmptied(source));
      if (!rawFrame) return false;
      rawSize = pathRunFrameSize(*rawFrame);
      for (const auto& series : source.hops) {
        rawSize += pathRunListSize(series.samples) + pathRunListSize(series.buckets);
      }
      for (const auto& series : source.protocols) rawSize += pathRunListSize(series.samples);
    }
    PathRun folded = source;
    pathRunStoreFoldFinished(folded);
    hops.assign(folded.hops.size(), {});
    for (std::size_t h = 0; h < folded.hops.size(); ++h) {
      const auto& minutes = folded.hops[h].buckets;
      const auto& own = source.hops[h].buckets;
      Minutes& m = hops[h];
      m.samplesList = pathRunListText(folded.hops[h].samples);
      m.ends.assign(1, 0);
      m.ends.reserve(minutes.size() + 1);
      for (const auto& bucket : minutes) {
        const std::string text = bucket.toJson().dump();
        m.texts += text;
        m.ends.push_back(static_cast<std::uint32_t>(m.ends.back() + text.size()));
      }
      if (!minutes.empty()) {
        const auto first = std::lower_bound(
            own.begin(), own.end(), minutes.front().start,
            [](const HopBucket& b, const DateTime& start) { return b.start < start; });
        m.offset = static_cast<std::size_t>(first - own.begin());
        while (m.stable < minutes.size() && m.offset + m.stable < own.size() &&
               own[m.offset + m.stable] == minutes[m.stable]) {
          ++m.stable;
        }
      }
    }
    protocolSizes.clear();
    for (const auto& series : folded.protocols)
      protocolSizes.push_back(pathRunListSize(series.samples));
    protocolTexts.clear();
    auto foldedFrame = pathRunFrame(pathRunEmptied(std::move(folded)));
    if (!foldedFrame) return false;
    frame = std::move(*foldedFrame);
    frameSize = pathRunFrameSize(frame);
    return true;
  }

  std::size_t foldedSize(bool withProtocols) const {
    std::size_t n = frameSize;
    for (std::size_t h = 0; h < hops.size(); ++h) {
      n += hops[h].samplesList.size() + hops[h].listSize(withProtocols ? 0 : drop[h]);
    }
    for (const auto size : protocolSizes) n += withProtocols ? size : 2;
    return n;
  }

  // The minutes from `drop` on as a list; those given up before and wanted again are encoded
  // again from the run.
  void appendMinutes(std::string& out, std::size_t h, std::size_t from) {
    Minutes& m = hops[h];
    if (from < m.from) {
      std::string earlier;
      const auto& own = run->hops[h].buckets;
      for (std::size_t i = from; i < m.from; ++i) earlier += own[m.offset + i].toJson().dump();
      m.texts.insert(0, earlier);
      m.from = from;
    }
    out += '[';
    for (std::size_t i = from; i < m.count(); ++i) {
      if (i > from) out += ',';
      out.append(m.texts, m.ends[i] - m.ends[m.from], m.ends[i + 1] - m.ends[i]);
    }
    out += ']';
  }

  void appendFolded(std::string& out, bool withProtocols) {
    std::size_t slot = 0;
    for (std::size_t h = 0; h < hops.size(); ++h) {
      out += frame[slot++];
      out += hops[h].samplesList;
      out += frame[slot++];
      appendMinutes(out, h, withProtocols ? 0 : drop[h]);
    }
    if (withProtocols && protocolTexts.size() != protocolSizes.size()) {
      protocolTexts.clear();
      for (const auto& series : run->protocols)
        protocolTexts.push_back(pathRunListText(series.samples));
    }
    for (std::size_t p = 0; p < protocolSizes.size(); ++p) {
      out += frame[slot++];
      out += withProtocols ? protocolTexts[p] : std::string("[]");
    }
    out += frame.back();
  }

  // After a call: only the texts the file holds are kept, and the minutes that cannot be encoded
  // again from the run.
  void keepFor(int stage) {
    if (stage != 0) std::string().swap(rawText);
    if (stage != 1) std::vector<std::string>().swap(protocolTexts);
    if (stage < 2) return;
    for (std::size_t h = 0; h < hops.size(); ++h) {
      Minutes& m = hops[h];
      const std::size_t keep = std::min(drop[h], m.stable);
      if (keep <= m.from) continue;
      m.texts.erase(0, m.ends[keep] - m.ends[m.from]);
      m.texts.shrink_to_fit();
      m.from = keep;
    }
  }
};

PathRunFileEncoder::PathRunFileEncoder() = default;
PathRunFileEncoder::~PathRunFileEncoder() = default;

std::size_t PathRunFileEncoder::knownRuns() const {
  return entries_.size();
}

std::string PathRunFileEncoder::encode(const SharedPathRuns& input, std::size_t cap) {
  const std::size_t skip =
      input.size() > FilePathRunStore::kMaxRuns ? input.size() - FilePathRunStore::kMaxRuns : 0;
  const SharedPathRuns runs(input.begin() + static_cast<std::ptrdiff_t>(skip), input.end());
  auto fullEncode = [&runs, cap] {
    std::vector<PathRun> copies;
    for (const auto& run : runs) copies.push_back(*run);
    return FilePathRunStore::encodeWithin(std::move(copies), cap);
  };

  // The finished runs' entries, known or new; the running runs' texts.
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<Entry*> finished(runs.size(), nullptr);
  std::vector<std::string> running(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i]->endedAt) {
      running[i] = encodePathRunText(*runs[i]);
      continue;
    }
    auto known = std::find_if(entries_.begin(), entries_.end(),
                              [&](const auto& entry) { return entry && entry->run == runs[i]; });
    if (known == entries_.end()) {
      // The same run twice in one list is shrunk twice over: encoded whole, as it always was.
      const auto again = std::find_if(entries.begin(), entries.end(),
                                      [&](const auto& entry) { return entry->run == runs[i]; });
      if (again != entries.end()) {
        entries_.clear();
        return fullEncode();
      }
      auto entry = std::make_unique<Entry>();
      entry->run = runs[i];
      ++prepared_;
      if (!entry->prepare()) {
        entries_.clear();
        return fullEncode();
      }
      entries.push_back(std::move(entry));
    } else {
      entries.push_back(std::move(*known));
    }
    finished[i] = entries.back().get();
    finished[i]->drop.assign(finished[i]->hops.size(), 0);
  }
  entries_ = std::move(entries);  // runs no longer handed over are forgotten

  std::vector<bool> kept(runs.size(), true);
  int stage = 0;
  auto partSize = [&](std::size_t i) -> std::size_t {
    if (!finished[i]) return running[i].size();
    if (stage == 0) return finished[i]->rawSize;
    return finished[i]->foldedSize(stage == 1);
  };
  auto total = [&] {
    std::size_t n = 2;
    std::size_t count = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (!kept[i]) continue;
      n += partSize(i);
      ++count;
    }
    return n + (count > 0 ? count - 1 : 0);
  };

  if (total() > cap) stage = 1;
  if (stage == 1 && total() > cap) {
    stage = 2;
    // Every finished run gives up the same share of its oldest minutes, so that all of them stay.
    while (total() > cap) {
      std::size_t minuteBytes = 0;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!finished[i] || !kept[i]) continue;
        const Entry& entry = *finished[i];
        for (std::size_t h = 0; h < entry.hops.size(); ++h) {
          const auto& m = entry.hops[h];
          minuteBytes += (m.ends.back() - m.ends[entry.drop[h]]) + (m.count() - entry.drop[h]);
        }
      }
      if (minuteBytes == 0) break;
      const double share = std::min(
          1.0, static_cast<double>(total() - cap) / static_cast<double>(minuteBytes) + 0.01);
      for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!finished[i] || !kept[i]) continue;
        Entry& entry = *finished[i];
        for (std::size_t h = 0; h < entry.hops.size(); ++h) {
          const std::size_t left = entry.hops[h].count() - entry.drop[h];
          entry.drop[h] += std::min(
              left, static_cast<std::size_t>(std::ceil(share * static_cast<double>(left))));
        }
      }
    }
    while (total() > cap) {
      std::size_t i = 0;
      while (i < runs.size() && !(finished[i] && kept[i])) ++i;
      if (i == runs.size()) break;
      kept[i] = false;
    }
  }

  std::string text = "[";
  bool first = true;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!kept[i]) continue;
    if (!first) text += ',';
    first = false;
    if (!finished[i]) {
      text += running[i];
    } else if (stage == 0) {
      Entry& entry = *finished[i];
      if (entry.rawText.empty()) entry.rawText = encodePathRunText(*entry.run);
      text += entry.rawText;
    } else {
      finished[i]->appendFolded(text, stage == 1);
    }
  }
  text += ']';
  for (const auto& entry : entries_) entry->keepFor(stage);
  if (text.size() <= cap) return text;
  // Only running runs are left, and they alone pass the cap.
  std::vector<PathRun> copies;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (kept[i]) copies.push_back(*runs[i]);
  }
  return pathRunStoreShrinkRunning(std::move(copies), std::move(text), cap);
}

FilePathRunStore::FilePathRunStore(std::filesystem::path appSupportDirectory, std::size_t readCap)
    : readCap_(readCap) {
  auto whole = [known = known_](const std::string& text) {
    return fingerprintOf(text) == known->load() || readsWhole(text);
  };
  file_ = std::make_shared<StoreFile>(std::move(appSupportDirectory) / kFileName, whole, readCap);
}

std::size_t FilePathRunStore::fingerprintOf(std::string_view text) {
  const std::size_t mark =
      std::hash<std::string_view>{}(text) ^ (text.size() * std::size_t{0x9E3779B97F4A7C15ull});
  return mark == 0 ? 1 : mark;
}

namespace {

// The runs of a file's JSON; none when it is not a list of runs.
std::optional<std::vector<PathRun>> runsOf(const std::string& text) {
  const std::optional<Json> json = parseJsonTolerant(text);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<PathRun> runs;
  try {
    for (const auto& element : *json) {
      if (!element.is_object()) continue;
      if (auto run = PathRun::fromJson(element)) runs.push_back(std::move(*run));
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return runs;
}

}  // namespace

bool FilePathRunStore::readsWhole(const std::string& text) {
  return runsOf(text).has_value();
}

FilePathRunStore::Inspection FilePathRunStore::inspect(const std::filesystem::path& file,
                                                       std::size_t readCap) {
  Inspection result;
  const auto text = readStoreBytes(file, readCap);
  if (!text) {
    result.failure = text.failure();
    return result;
  }
  auto runs = runsOf(*text);
  if (!runs) {
    result.failure = ReadFailure::damaged;
    return result;
  }
  result.runs = std::move(*runs);
  result.fingerprint = fingerprintOf(*text);
  return result;
}

QCoro::Task<std::vector<PathRun>> FilePathRunStore::load() {
  // Eight megabytes of JSON take a while to decode: a worker reads, the window keeps drawing.
  auto reading = runOnWorker(&FilePathRunStore::inspect, file_->path(), readCap_);
  Inspection inspection = co_await takeResult(std::move(reading));
  lastReadFailure_ = inspection.failure;
  if (inspection.fingerprint != 0) known_->store(inspection.fingerprint);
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
        const auto n = std::min(series.buckets.size(),
                                static_cast<std::size_t>(
                                    std::ceil(share * static_cast<double>(series.buckets.size()))));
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
  return pathRunStoreShrinkRunning(std::move(runs), join(), cap);
}

QCoro::Task<bool> FilePathRunStore::save(std::vector<PathRun> runs) {
  SharedPathRuns shared;
  shared.reserve(runs.size());
  for (auto& run : runs) shared.push_back(std::make_shared<const PathRun>(std::move(run)));
  return save(std::move(shared));
}

QCoro::Task<bool> FilePathRunStore::save(SharedPathRuns runs) {
  auto op = [this, runs = std::move(runs)]() mutable -> QCoro::Task<bool> {
    // A worker encodes: finished runs only the first time the encoder sees them (ten day-long
    // runs took seconds to encode and shrink at every save before it kept their texts).
    auto encoding =
        runOnWorker([runs = std::move(runs), cap = readCap_, encoder = encoder_]() mutable {
          std::string text = encoder->encode(runs, cap);
          // The runs are let go here, not on the caller's thread.
          runs.clear();
          const std::size_t mark = fingerprintOf(text);
          return std::make_pair(std::move(text), mark);
        });
    auto [text, mark] = co_await takeResult(std::move(encoding));
    // The write keeps a file that is not a list of runs aside before it replaces it, and writes
    // nothing while it cannot be moved or is no file at all.
    const std::shared_ptr<StoreFile> file = file_;
    auto write = file->writeNow(std::move(text));
    const FileWriteOutcome outcome = co_await std::move(write);
    if (!outcome.ok) {
      qWarning().noquote() << "The path runs could not be saved:"
                           << QString::fromStdString(outcome.error);
      co_return false;
    }
    known_->store(mark);
    co_return true;
  };
  auto task = file_->queue().run(std::move(op));
  co_return co_await std::move(task);
}

}  // namespace lanternwick
