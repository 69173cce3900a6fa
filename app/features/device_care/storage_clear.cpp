#include "app/features/device_care/storage_clear.h"

#include <limits>

namespace lanternwick {

namespace {

ReclaimEntry::Kind clearEntryKind(StorageEntryKind kind) {
  switch (kind) {
    case StorageEntryKind::folder: return ReclaimEntry::Kind::folder;
    case StorageEntryKind::link: return ReclaimEntry::Kind::link;
    case StorageEntryKind::file:
    case StorageEntryKind::other: break;
  }
  return ReclaimEntry::Kind::file;
}

bool clearKindMatches(ReclaimEntry::Kind planned, StorageEntryKind now) {
  return clearEntryKind(now) == planned;
}

std::string childPath(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (out.empty() || out.back() != storagePathSeparator()) out.push_back(storagePathSeparator());
  return out + name;
}

bool plainClearName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || (storagePathSeparator() == '\\' && c == '\\')) return false;
  }
  return true;
}

std::int64_t addBytes(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                          : a + b;
}

}  // namespace

std::int64_t storageBytesBelow(const StorageFolder& folder, const std::string& name) {
  std::string error;
  const auto status = folder.statusOf(name, error);
  if (!status) return 0;
  if (status->kind == StorageEntryKind::file) return status->bytes;
  if (status->kind != StorageEntryKind::folder) return 0;
  StorageOpenError openError;
  const auto child = folder.openChild(name, openError);
  if (!child || !(child->id() == status->id)) return 0;
  std::int64_t total = 0;
  (void)child->list([&](const std::string& inner) {
    total = addBytes(total, storageBytesBelow(*child, inner));
  }, error);
  return total;
}

StorageClearListing listStorageToClear(const std::string& folder,
                                       std::chrono::system_clock::time_point now,
                                       std::chrono::seconds recency) {
  StorageClearListing listing;
  StorageOpenError openError;
  const auto root = StorageFolder::open(folder, openError);
  if (!root) {
    listing.refused = openError;
    return listing;
  }
  listing.folderId = root->id();
  std::string error;
  (void)root->list([&](const std::string& name) {
    std::string path = childPath(folder, name);
    std::string statusError;
    const auto status = root->statusOf(name, statusError);
    if (!status) {
      listing.unreadable.push_back(std::move(path));
      return;
    }
    ReclaimEntry entry{name, path, clearEntryKind(status->kind), 0, status->id};
    if (status->kind != StorageEntryKind::link) {
      if (now - status->modified < recency) {
        listing.keptRecent.push_back(std::move(path));
        return;
      }
      entry.bytes = status->kind == StorageEntryKind::folder ? storageBytesBelow(*root, name)
                                                             : status->bytes;
    }
    listing.toDelete.push_back(std::move(entry));
  }, error);
  return listing;
}

StorageClearResult clearListedStorage(const std::string& folder, const StorageNodeId& folderId,
                                      const std::vector<ReclaimEntry>& entries,
                                      std::chrono::system_clock::time_point now,
                                      std::chrono::seconds recency) {
  StorageClearResult result;
  StorageOpenError openError;
  // Opened once: every deletion below is relative to this folder, whatever happens to its path.
  const auto root = StorageFolder::open(folder, openError);
  if (!root) {
    result.refused = openError;
    return result;
  }
  if (!(root->id() == folderId)) {
    result.replaced = true;
    return result;
  }
  for (const auto& entry : entries) {
    if (!plainClearName(entry.name) || entry.path != childPath(folder, entry.name)) {
      result.failures.push_back({entry.path, "it is not a child of the folder being cleared"});
      continue;
    }
    std::string error;
    const auto status = root->statusOf(entry.name, error);
    if (!status) {
      result.failures.push_back({entry.path, error});
      continue;
    }
    if (!clearKindMatches(entry.kind, status->kind) || !(status->id == entry.id)) {
      // Swapped for a link, a link for a folder, or another file under the same name.
      result.failures.push_back({entry.path, "it changed since it was listed"});
      continue;
    }
    if (status->kind != StorageEntryKind::link && now - status->modified < recency) {
      ++result.skippedRecent;
      continue;
    }
    error = root->removeChild(entry.name, *status);
    if (error.empty()) {
      result.freedBytes = addBytes(result.freedBytes, entry.bytes);
      result.deleted.push_back(entry.path);
    } else {
      result.failures.push_back({entry.path, error});
    }
  }
  return result;
}

}  // namespace lanternwick
