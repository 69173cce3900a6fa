#include "app/features/connection_test/connection_history_store.h"

#include "app/core/future_result.h"
#include "app/core/json_salvage.h"
#include "app/core/list_file_tail.h"
#include "app/core/path_text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/core/worker_pool.h"

#include <QCoroFuture>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

namespace lanternwick {
namespace {

std::string dumpHistoryResult(const ConnectionTestResult& result) {
  // Text from outside (a provider name from the worker) may hold invalid UTF-8; it is replaced
  // rather than failing the save.
  return result.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string ConnectionHistoryStore::encode(const std::vector<ConnectionTestResult>& results,
                                           std::size_t maxEntries, std::size_t capBytes) {
  // The newest results that fit in what the reader reads: a file over the cap would load as an
  // empty history.
  const std::size_t skip = results.size() > maxEntries ? results.size() - maxEntries : 0;
  std::string head = "{\"version\":" + std::to_string(kVersion) + ",\"entries\":[";
  std::vector<std::string> parts;
  std::size_t total = head.size() + 2;
  for (std::size_t i = results.size(); i-- > skip;) {
    std::string part = dumpHistoryResult(results[i]);
    const std::size_t with = total + part.size() + (parts.empty() ? 0 : 1);
    if (with > capBytes) break;
    total = with;
    parts.push_back(std::move(part));
  }
  if (parts.size() < results.size() - skip) {
    qWarning().noquote() << "The connection history is over its size limit: the newest"
                         << parts.size() << "of" << (results.size() - skip)
                         << "results are saved, the older ones are left out.";
  }
  std::string text = std::move(head);
  text.reserve(total);
  for (std::size_t i = parts.size(); i-- > 0;) {
    text += parts[i];
    if (i) text += ',';
  }
  text += "]}";
  return text;
}

ConnectionHistoryStore::ConnectionHistoryStore(std::filesystem::path supportFolder,
                                               std::size_t maxEntries, FileOps& ops,
                                               std::size_t capBytes)
    : maxEntries_(maxEntries),
      capBytes_(capBytes),
      file_(std::move(supportFolder) / kFileName, &ConnectionHistoryStore::readsWhole, capBytes,
            ops) {}

namespace {

// A missing version counts as 0; a file written by a newer program is not read. None when the
// version is not a number.
std::optional<bool> newerVersion(const Json& members) {
  const auto v = members.find("version");
  if (v == members.end() || v->is_null()) return false;
  if (!v->is_number()) return std::nullopt;
  return std::trunc(v->get<double>()) > ConnectionHistoryStore::kVersion;
}

}  // namespace

bool ConnectionHistoryStore::readsWhole(const std::string& text) {
  const auto file = scanJsonObjectWithList(text, "entries");
  if (!file || !file->whole || !file->listFound) return false;
  const auto newer = newerVersion(file->members);
  return newer && !*newer;
}

ConnectionHistoryStore::FileRead ConnectionHistoryStore::readFile() const {
  return readFileAt(path(), maxEntries_, capBytes_);
}

QCoro::Task<ConnectionHistoryStore::FileRead> ConnectionHistoryStore::readFileOnWorker() const {
  auto reading = runOnWorker(&ConnectionHistoryStore::readFileAt, path(), maxEntries_, capBytes_);
  co_return co_await takeResult(std::move(reading));
}

std::vector<ConnectionTestResult> ConnectionHistoryStore::resultsOf(
    const std::vector<std::string_view>& list, std::size_t maxEntries) {
  // Only the newest `maxEntries` are kept (the next write drops the others anyway), so a long
  // file costs one pass over its text and not the conversion of every result.
  std::vector<ConnectionTestResult> results;
  results.reserve(std::min(list.size(), maxEntries));
  for (auto it = list.rbegin(); it != list.rend() && results.size() < maxEntries; ++it) {
    const auto entry = parseJsonTolerant(std::string(*it));
    if (!entry || !entry->is_object()) continue;
    try {
      results.push_back(ConnectionTestResult::fromJson(*entry));
    } catch (const std::exception&) {
      // One unreadable result does not cost the others.
    }
  }
  std::reverse(results.begin(), results.end());
  return results;
}

ConnectionHistoryStore::FileRead ConnectionHistoryStore::readFileAt(
    const std::filesystem::path& path, std::size_t maxEntries, std::size_t capBytes) {
  FileRead out;
  const auto read = readStoreBytes(path, capBytes);
  if (!read) {
    out.failure = read.failure();
    if (read.missing()) return out;
    out.state = FileState::damaged;
  }
  if (!read && read.failure() == ReadFailure::tooLarge) {
    // Past what is read (an older version wrote it): the newest results that fit are read, and
    // the next write keeps the file aside whole.
    auto tail = readNewestOfListFile(path, "entries", capBytes);
    if (newerVersion(tail.members).value_or(false)) {
      out.state = FileState::newer;
      out.failure.reset();
      return out;
    }
    out.results = resultsOf(tail.list, maxEntries);
    qWarning().noquote() << "The connection history is over its size limit: the newest"
                         << out.results.size() << "of" << tail.total << "results are read.";
    return out;
  }
  if (!read) return out;
  out.state = FileState::damaged;
  out.failure = ReadFailure::damaged;
  // The file is checked whole without building it (a history at its cap holds thousands of
  // results), then only the results that are kept are parsed. A file that is not valid JSON is
  // read as far as it is whole.
  const auto file = scanJsonObjectWithList(*read, "entries");
  if (!file) return out;
  const auto newer = newerVersion(file->members);
  if (!newer) return out;
  if (*newer) {
    out.state = FileState::newer;
    out.failure.reset();
    return out;
  }
  if (!file->listFound) return out;

  out.results = resultsOf(file->list, maxEntries);
  if (file->whole) {
    out.state = FileState::whole;
    out.failure.reset();
  }
  return out;
}

std::vector<ConnectionTestResult> ConnectionHistoryStore::load() const {
  if (readOnly_) return inMemory_;
  auto read = readFile();
  lastReadFailure_ = read.failure;
  if (read.state == FileState::newer) return inMemory_;
  return std::move(read.results);
}

QCoro::Task<std::vector<ConnectionTestResult>> ConnectionHistoryStore::loadOnWorker() {
  // In the chain, so that an append asked meanwhile lands after this read and not under it.
  auto op = [this]() -> QCoro::Task<std::vector<ConnectionTestResult>> {
    if (readOnly_) co_return inMemory_;
    auto reading = readFileOnWorker();
    auto read = co_await std::move(reading);
    lastReadFailure_ = read.failure;
    if (read.state == FileState::newer) co_return inMemory_;
    co_return std::move(read.results);
  };
  co_return co_await file_.queue().run(std::move(op));
}

bool ConnectionHistoryStore::prepareToWrite(const FileRead& read) {
  if (readOnly_) return false;
  lastReadFailure_ = read.failure;
  if (read.state == FileState::newer) {
    readOnly_ = true;
    qWarning().noquote() << "The connection history" << pathToQString(path())
                         << "was written by a newer version; this run keeps its results in "
                            "memory only and leaves the file as it is.";
    return false;
  }
  if (read.state == FileState::damaged && read.failure) {
    const std::string why(readFailureName(*read.failure));
    qWarning().noquote() << QString::fromStdString(
        "The connection history could not be read whole (" + why +
        (*read.failure == ReadFailure::unreadable ? "); it is left as it is."
                                                  : "); the next write keeps it aside."));
  }
  return true;
}

QCoro::Task<void> ConnectionHistoryStore::save(std::vector<ConnectionTestResult> results) {
  // The operation is named before the co_await: g++ 12 destroys a lambda written inside a
  // co_await expression twice.
  auto shared = std::make_shared<std::vector<ConnectionTestResult>>(std::move(results));
  auto op = [this, shared] { return saveInChain(std::move(*shared)); };
  co_await file_.queue().run(std::move(op));
}

QCoro::Task<std::vector<ConnectionTestResult>> ConnectionHistoryStore::append(
    std::vector<ConnectionTestResult> results) {
  auto shared = std::make_shared<std::vector<ConnectionTestResult>>(std::move(results));
  auto op = [this, shared] { return appendInChain(std::move(*shared)); };
  co_return co_await file_.queue().run(std::move(op));
}

QCoro::Task<void> ConnectionHistoryStore::clear() {
  auto op = [this] { return clearInChain(); };
  co_await file_.queue().run(std::move(op));
}

QCoro::Task<void> ConnectionHistoryStore::saveInChain(std::vector<ConnectionTestResult> results) {
  if (!readOnly_) {
    // Only the state matters here: the write keeps a damaged file aside before it replaces it.
    if (!prepareToWrite(readFile())) {
      const std::size_t skip = results.size() > maxEntries_ ? results.size() - maxEntries_ : 0;
      inMemory_.assign(std::make_move_iterator(results.begin() + std::ptrdiff_t(skip)),
                       std::make_move_iterator(results.end()));
      co_return;
    }
  } else {
    const std::size_t skip = results.size() > maxEntries_ ? results.size() - maxEntries_ : 0;
    inMemory_.assign(std::make_move_iterator(results.begin() + std::ptrdiff_t(skip)),
                     std::make_move_iterator(results.end()));
    co_return;
  }
  co_await writeInChain(std::move(results));
}

QCoro::Task<void> ConnectionHistoryStore::writeInChain(std::vector<ConnectionTestResult> results) {
  // A history at its cap is hundreds of kilobytes of JSON: encoded on a worker, the window keeps
  // drawing.
  auto encoding = runOnWorker([list = std::move(results), max = maxEntries_, cap = capBytes_] {
    return encode(list, max, cap);
  });
  std::string bytes = co_await std::move(encoding);
  const auto outcome = co_await file_.writeNow(std::move(bytes));
  if (!outcome.ok) {
    throw ConnectionHistoryStoreError("Could not save the connection history: " + outcome.error);
  }
}

QCoro::Task<std::vector<ConnectionTestResult>> ConnectionHistoryStore::appendInChain(
    std::vector<ConnectionTestResult> results) {
  if (results.empty()) co_return load();
  // Read, and read back after the write, on workers: the file holds the whole history.
  FileRead read{FileState::newer, {}, std::nullopt};
  if (!readOnly_) read = co_await readFileOnWorker();
  const bool writable = prepareToWrite(read);
  auto history = writable ? std::move(read.results) : inMemory_;
  history.insert(history.end(), std::make_move_iterator(results.begin()),
                 std::make_move_iterator(results.end()));
  if (history.size() > maxEntries_) {
    history.erase(history.begin(), history.end() - std::ptrdiff_t(maxEntries_));
  }
  if (!writable) {
    inMemory_ = history;
    co_return history;
  }
  co_await writeInChain(std::move(history));
  FileRead back = co_await readFileOnWorker();
  lastReadFailure_ = back.failure;
  if (back.state == FileState::newer) co_return inMemory_;
  co_return std::move(back.results);
}

QCoro::Task<void> ConnectionHistoryStore::clearInChain() {
  if (readOnly_ || readFile().state == FileState::newer) {
    readOnly_ = true;
    inMemory_.clear();
    qWarning().noquote() << "The connection history was written by a newer version; it is "
                            "cleared for this run only.";
    co_return;
  }
  // A folder or a link at the name is not the history: it is left as it is.
  if (auto why = notAStoreFile(path()); !why.empty()) {
    throw ConnectionHistoryStoreError("Could not delete the connection history: " + why);
  }
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) {
    throw ConnectionHistoryStoreError("Could not delete the connection history: " + ec.message());
  }
  lastReadFailure_ = ReadFailure::missing;
  co_return;
}

}  // namespace lanternwick
