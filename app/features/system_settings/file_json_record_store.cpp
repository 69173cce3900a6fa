#include "app/features/system_settings/file_json_record_store.h"

#include "app/core/kept_aside_file.h"
#include "app/core/private_folder.h"

#include <system_error>

namespace lanternwick {

FileJsonRecordStore::FileJsonRecordStore(std::filesystem::path folder, std::string name,
                                         ChainedFileWriter::WholeCheck whole)
    : folder_(folder), writer_(folder / name), whole_(std::move(whole)) {
  if (!whole_) {
    whole_ = [](const std::string& text) {
      const auto object = parseJsonTolerant(text);
      return object && object->is_object();
    };
  }
}

std::optional<Json> FileJsonRecordStore::read() const {
  std::error_code error;
  if (!std::filesystem::exists(path(), error) && !error) return Json::object();
  return readJsonObjectFileTolerant(path());
}

bool FileJsonRecordStore::keepUnreadableAside() const {
  return static_cast<bool>(keepFileAside(path()));
}

QCoro::Task<bool> FileJsonRecordStore::write(Json object) {
  ensurePrivateFolder(folder_);
  const auto outcome = co_await writer_.writeKeepingAside(
      object.dump(-1, ' ', false, Json::error_handler_t::replace), whole_, kDefaultStoreFileCap);
  co_return outcome.ok;
}

QCoro::Task<void> FileJsonRecordStore::drain() {
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  co_await writer_.queue().run(nothing);
}

}  // namespace lanternwick
