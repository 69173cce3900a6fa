/*
 * Keeps one JSON object in one file by handing reads, writes and moves aside to a StoreFile,
 * turning the object into text before a write.
 */
#include "app/features/system_settings/file_json_record_store.h"

namespace lanternwick {

FileJsonRecordStore::FileJsonRecordStore(std::filesystem::path folder, std::string name,
                                         StoreFile::WholeCheck whole)
    : file_(folder / name, std::move(whole)) {}

ReadResult<Json> FileJsonRecordStore::read() const {
  auto object = file_.readJsonObject();
  if (object.missing()) return Json::object();
  return object;
}

KeptAsideFile FileJsonRecordStore::keepUnreadableAside(
    const std::function<bool(const std::filesystem::path&)>& worthKeeping) const {
  return file_.keepAside(worthKeeping);
}

QCoro::Task<bool> FileJsonRecordStore::write(Json object) {
  // The replace handler substitutes invalid UTF-8; the default strict one would throw and the
  // object would not be written.
  const auto outcome =
      co_await file_.write(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  co_return outcome.ok;
}

QCoro::Task<void> FileJsonRecordStore::drain() {
  co_await file_.drain();
}

}  // namespace lanternwick
