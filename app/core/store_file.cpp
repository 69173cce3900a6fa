#include "app/core/store_file.h"

#include "app/core/private_folder.h"

namespace lanternwick {

std::string_view readFailureName(ReadFailure failure) {
  switch (failure) {
    case ReadFailure::missing:
      return "missing";
    case ReadFailure::unreadable:
      return "unreadable";
    case ReadFailure::damaged:
      return "damaged";
    case ReadFailure::tooLarge:
      return "too large";
  }
  return "unreadable";
}

ReadResult<std::string> readStoreBytes(const std::filesystem::path& path, std::size_t maxBytes) {
  auto read = readRegularFileBounded(path, maxBytes);
  switch (read.status) {
    case BoundedReadStatus::ok:
      return std::move(read.bytes);
    case BoundedReadStatus::missing:
      return ReadResult<std::string>::failed(ReadFailure::missing);
    case BoundedReadStatus::tooLarge:
      return ReadResult<std::string>::failed(ReadFailure::tooLarge,
                                             "over " + std::to_string(maxBytes) + " bytes");
    case BoundedReadStatus::notRegular:
      return ReadResult<std::string>::failed(ReadFailure::unreadable, "not a regular file");
    case BoundedReadStatus::unreadable:
      break;
  }
  return ReadResult<std::string>::failed(ReadFailure::unreadable, "could not be read");
}

ReadResult<Json> readStoreJson(const std::filesystem::path& path, std::size_t maxBytes) {
  auto bytes = readStoreBytes(path, maxBytes);
  if (!bytes) return bytes.as<Json>();
  std::string whyNot;
  auto parsed = parseJsonTolerant(*bytes, &whyNot);
  if (!parsed) return ReadResult<Json>::failed(ReadFailure::damaged, std::move(whyNot));
  return std::move(*parsed);
}

ReadResult<Json> readStoreJsonObject(const std::filesystem::path& path, std::size_t maxBytes) {
  auto json = readStoreJson(path, maxBytes);
  if (json && !json->is_object()) {
    return ReadResult<Json>::failed(ReadFailure::damaged, "not a JSON object");
  }
  return json;
}

StoreFile::StoreFile(std::filesystem::path path, WholeCheck whole, std::size_t maxBytes,
                     FileOps& ops)
    : writer_(std::move(path), ops), whole_(std::move(whole)), maxBytes_(maxBytes) {
  if (!whole_) {
    whole_ = [](const std::string& text) {
      const auto object = parseJsonTolerant(text);
      return object && object->is_object();
    };
  }
}

QCoro::Task<FileWriteOutcome> StoreFile::write(std::string bytes) {
  ensurePrivateFolder(path().parent_path());
  co_return co_await writer_.writeKeepingAside(std::move(bytes), whole_, maxBytes_);
}

QCoro::Task<FileWriteOutcome> StoreFile::writeNow(std::string bytes) {
  ensurePrivateFolder(path().parent_path());
  co_return co_await writer_.writeKeepingAsideNow(std::move(bytes), whole_, maxBytes_);
}

QCoro::Task<void> StoreFile::drain() {
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  co_await writer_.queue().run(nothing);
}

}  // namespace lanternwick
