// The storage scan's reads on Windows, through the handle-relative folder of storage_tree_ops:
// a folder is reached from the top of its drive without entering a junction or link, and its
// entries are read relative to it. Win32 only through that file; no Qt.
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_tree_ops.h"

#include <utility>
#include <vector>

namespace lanternwick {

namespace {

// "C:\a\b" -> "C:\a" and "b"; none for a drive's root folder.
std::optional<std::pair<std::string, std::string>> splitWindowsLeaf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 3 && (trimmed.back() == '\\' || trimmed.back() == '/'))
    trimmed.pop_back();
  const auto cut = trimmed.find_last_of("\\/");
  if (cut == std::string::npos || cut + 1 >= trimmed.size()) return std::nullopt;
  std::string parent = trimmed.substr(0, cut);
  if (parent.size() == 2) parent.push_back('\\');  // "C:" -> "C:\"
  return std::make_pair(std::move(parent), trimmed.substr(cut + 1));
}

}  // namespace

bool WindowsStorageFileSystem::listFolder(
    const std::string& folder, const std::function<void(const StorageEntry&)>& visit) const {
  StorageOpenError openError;
  const auto opened = StorageFolder::open(folder, openError);
  if (!opened) return false;
  std::vector<std::string> names;
  std::string error;
  const bool complete =
      opened->list([&](const std::string& name) { names.push_back(name); }, error);
  StorageEntry entry;
  for (const auto& name : names) {
    entry.name = name;
    entry.bytes = -1;
    std::string statusError;
    const auto status = opened->statusOf(name, statusError);
    entry.kind = status ? status->kind : StorageEntryKind::other;
    if (status && status->kind == StorageEntryKind::file) entry.bytes = status->bytes;
    visit(entry);
  }
  return complete;
}

std::optional<StorageEntryKind> WindowsStorageFileSystem::kindOf(const std::string& path) const {
  const auto split = splitWindowsLeaf(path);
  StorageOpenError openError;
  if (!split) {
    if (StorageFolder::open(path, openError)) return StorageEntryKind::folder;
    return std::nullopt;
  }
  const auto parent = StorageFolder::open(split->first, openError);
  if (!parent) return std::nullopt;
  std::string error;
  const auto status = parent->statusOf(split->second, error);
  if (!status) return std::nullopt;
  return status->kind;
}

std::optional<std::string> WindowsStorageFileSystem::readSmallFile(const std::string& path,
                                                                   std::size_t maxBytes) const {
  const auto split = splitWindowsLeaf(path);
  if (!split) return std::nullopt;
  StorageOpenError openError;
  const auto parent = StorageFolder::open(split->first, openError);
  if (!parent) return std::nullopt;
  std::string out;
  bool tooLong = false;
  std::string error;
  const bool read = parent->readChild(
      split->second,
      [&](const char* data, std::size_t size) {
        out.append(data, size);
        tooLong = out.size() > maxBytes;
        return !tooLong;
      },
      error);
  if (!read || tooLong) return std::nullopt;
  return out;
}

}  // namespace lanternwick
