#include "app/features/connection_test/connection_history_store.h"

#include "app/core/tolerant_json_reader.h"

#include <cmath>
#include <memory>
#include <system_error>

namespace lanternwick {
namespace {

// A full history of thinned results is well under a megabyte; the cap only guards against a
// file that is not ours.
constexpr std::size_t kHistoryFileCap = 16 * 1024 * 1024;

std::string encodeHistory(const std::vector<ConnectionTestResult>& results,
                          std::size_t maxEntries) {
  const std::size_t skip = results.size() > maxEntries ? results.size() - maxEntries : 0;
  Json entries = Json::array();
  for (std::size_t i = skip; i < results.size(); ++i) entries.push_back(results[i].toJson());
  Json file = Json::object();
  file["version"] = ConnectionHistoryStore::kVersion;
  file["entries"] = std::move(entries);
  // Text from outside (a provider name from the worker) may hold invalid UTF-8; it is replaced
  // rather than failing the save.
  return file.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

ConnectionHistoryStore::ConnectionHistoryStore(std::filesystem::path supportFolder,
                                               std::size_t maxEntries, FileOps& ops)
    : folder_(std::move(supportFolder)),
      maxEntries_(maxEntries),
      writer_(folder_ / kFileName, ops) {}

std::vector<ConnectionTestResult> ConnectionHistoryStore::load() const {
  std::vector<ConnectionTestResult> out;
  const auto file = readJsonFileTolerant(path(), kHistoryFileCap);
  if (!file || !file->is_object()) return out;

  // A missing version counts as 0; a file written by a newer program is not read.
  if (const auto v = file->find("version"); v != file->end() && !v->is_null()) {
    if (!v->is_number() || !(std::trunc(v->get<double>()) <= kVersion)) return out;
  }

  const auto entries = file->find("entries");
  if (entries == file->end() || !entries->is_array()) return out;
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    try {
      out.push_back(ConnectionTestResult::fromJson(entry));
    } catch (const std::exception&) {
      // One unreadable result does not cost the others.
    }
  }
  return out;
}

QCoro::Task<void> ConnectionHistoryStore::save(std::vector<ConnectionTestResult> results) {
  // The operation is named before the co_await: g++ 12 destroys a lambda written inside a
  // co_await expression twice.
  auto shared = std::make_shared<std::vector<ConnectionTestResult>>(std::move(results));
  auto op = [this, shared] { return saveInChain(std::move(*shared)); };
  co_await writer_.queue().run(std::move(op));
}

QCoro::Task<std::vector<ConnectionTestResult>> ConnectionHistoryStore::append(
    std::vector<ConnectionTestResult> results) {
  auto shared = std::make_shared<std::vector<ConnectionTestResult>>(std::move(results));
  auto op = [this, shared] { return appendInChain(std::move(*shared)); };
  co_return co_await writer_.queue().run(std::move(op));
}

QCoro::Task<void> ConnectionHistoryStore::clear() {
  auto op = [this] { return clearInChain(); };
  co_await writer_.queue().run(std::move(op));
}

QCoro::Task<void> ConnectionHistoryStore::saveInChain(std::vector<ConnectionTestResult> results) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    throw ConnectionHistoryStoreError("Could not create the folder of the connection history: " +
                                      ec.message());
  }
  const auto outcome = co_await writer_.writeNow(encodeHistory(results, maxEntries_));
  if (!outcome.ok) {
    throw ConnectionHistoryStoreError("Could not save the connection history: " + outcome.error);
  }
}

QCoro::Task<std::vector<ConnectionTestResult>> ConnectionHistoryStore::appendInChain(
    std::vector<ConnectionTestResult> results) {
  auto history = load();
  if (!results.empty()) {
    history.insert(history.end(), std::make_move_iterator(results.begin()),
                   std::make_move_iterator(results.end()));
    co_await saveInChain(std::move(history));
  }
  co_return load();
}

QCoro::Task<void> ConnectionHistoryStore::clearInChain() {
  std::error_code ec;
  std::filesystem::remove(path(), ec);
  if (ec) {
    throw ConnectionHistoryStoreError("Could not delete the connection history: " + ec.message());
  }
  co_return;
}

}  // namespace lanternwick
