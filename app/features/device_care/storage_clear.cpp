/*
 * Measures and deletes the direct children of one folder in two passes that share a plan. The
 * listing pass opens the folder, records its identity and sorts the children into those to delete,
 * those too recent and those it could not read. The clearing pass takes that plan back, opens the
 * folder again and deletes a child only if folder, name, kind, identity and age all still pass.
 * Byte counts come from the listing and are reused when clearing.
 */
#include "app/features/device_care/storage_clear.h"

#include <limits>
#include <utility>

namespace lanternwick {

namespace {

// A plan has only three kinds, so anything that is neither folder nor link, `other` included, is
// planned as a file.
ReclaimEntry::Kind clearEntryKind(StorageEntryKind kind) {
  switch (kind) {
    case StorageEntryKind::folder:
      return ReclaimEntry::Kind::folder;
    case StorageEntryKind::link:
      return ReclaimEntry::Kind::link;
    case StorageEntryKind::file:
    case StorageEntryKind::other:
      break;
  }
  return ReclaimEntry::Kind::file;
}

// Both sides go through the same folding, so a file that became `other` still matches here; the
// identity comparison made beside this call has to tell them apart.
bool clearKindMatches(ReclaimEntry::Kind planned, StorageEntryKind now) {
  return clearEntryKind(now) == planned;
}

// Adds a separator only when one is missing: "/" and "a" give "/a", "/c" and "a" give "/c/a".
// Listing and clearing must both build paths here, because the clear compares the strings.
std::string childPath(const std::string& folder, const std::string& name) {
  std::string out = folder;
  if (out.empty() || out.back() != storagePathSeparator()) out.push_back(storagePathSeparator());
  return out + name;
}

// Accepts a name only if it stays directly inside the folder. A backslash is refused only where it
// is the path separator; elsewhere it is an ordinary character in a name.
bool plainClearName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || (storagePathSeparator() == '\\' && c == '\\')) return false;
  }
  return true;
}

// Stops at the largest value instead of overflowing: with a at max - 5 and b at 10, a exceeds max
// - 10, so the result is max. `b` must not be negative, or the subtraction itself overflows.
std::int64_t addBytes(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                          : a + b;
}

}  // namespace

// Walks depth first with its own stack instead of recursion. Links and other kinds count as zero
// and unreadable entries are skipped, so the total covers only what could be read.
StorageTreeBytes storageBytesBelow(const StorageFolder& folder, const std::string& name) {
  StorageTreeBytes total;
  std::string error;
  const auto status = folder.statusOf(name, error);
  if (!status) return total;
  if (status->kind == StorageEntryKind::file) {
    total.bytes = status->bytes;
    return total;
  }
  if (status->kind != StorageEntryKind::folder) return total;
  // One entry per folder level being read: its open folder and the names still to visit.
  struct Level {
    StorageFolder folder;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  levels.reserve(kStorageMaxFolderDepth);
  const auto enter = [&](const StorageFolder& parent, const std::string& child,
                         const StorageNodeId& expected) {
    StorageOpenError openError;
    auto opened = parent.openChild(child, openError);
    // The name may have been given to another folder between the status read and the open; such a
    // folder is left out of the sum.
    if (!opened || !(opened->id() == expected)) return;
    Level level{std::move(*opened), {}, 0};
    std::string listError;
    (void)level.folder.list([&](const std::string& inner) { level.names.push_back(inner); },
                            listError);
    levels.push_back(std::move(level));
  };
  enter(folder, name, status->id);
  while (!levels.empty()) {
    Level& top = levels.back();
    if (top.next == top.names.size()) {
      levels.pop_back();
      continue;
    }
    // The index advances before the entry is looked at, so one that is skipped or cannot be opened
    // is not visited again.
    const std::string& inner = top.names[top.next++];
    const auto innerStatus = top.folder.statusOf(inner, error);
    if (!innerStatus) continue;
    if (innerStatus->kind == StorageEntryKind::file) {
      total.bytes = addBytes(total.bytes, innerStatus->bytes);
    } else if (innerStatus->kind == StorageEntryKind::folder) {
      // The starting child is level one, so the check fires on a folder one level past the limit,
      // before opening it and even if it is empty. The bytes returned are then partial.
      if (levels.size() >= kStorageMaxFolderDepth) {
        total.tooDeep = true;
        return total;
      }
      enter(top.folder, inner, innerStatus->id);  // may move `top`: not used after this
    }
  }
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
  (void)root->list(
      [&](const std::string& name) {
        std::string path = childPath(folder, name);
        std::string statusError;
        const auto status = root->statusOf(name, statusError);
        if (!status) {
          listing.unreadable.push_back(std::move(path));
          return;
        }
        // A link keeps zero bytes and bypasses the recency test below, so it is planned for
        // deletion whatever its age.
        ReclaimEntry entry{name, path, clearEntryKind(status->kind), 0, status->id};
        if (status->kind != StorageEntryKind::link) {
          bool tooDeep = false;
          if (status->kind == StorageEntryKind::folder) {
            const StorageTreeBytes below = storageBytesBelow(*root, name);
            entry.bytes = below.bytes;
            tooDeep = below.tooDeep;
          } else {
            entry.bytes = status->bytes;
          }
          // What stays is measured too, so the screens can say how much of the folder is in use;
          // only what would go can make the clear too deep.
          if (now - status->modified < recency) {
            listing.keptRecent.push_back(std::move(path));
            listing.keptRecentBytes = addBytes(listing.keptRecentBytes, entry.bytes);
            return;
          }
          if (tooDeep) listing.tooDeep = true;
        }
        listing.toDelete.push_back(std::move(entry));
      },
      error);
  return listing;
}

// One failed entry does not stop the rest: each ends up deleted, counted as recent, or among the
// failures.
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
    // Recomputing the path ensures that the path reported is the one the name refers to.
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
    // Age is tested again because the child may have been written since the listing. With a window
    // of 60 seconds, a change 59 seconds ago keeps it and one 60 seconds ago does not; a time
    // later than `now` keeps it too.
    if (status->kind != StorageEntryKind::link && now - status->modified < recency) {
      ++result.skippedRecent;
      result.skippedRecentBytes = addBytes(result.skippedRecentBytes, entry.bytes);
      continue;
    }
    error = root->removeChild(entry.name, *status);
    if (error.empty()) {
      // Counts the size measured for the plan, so growth since the listing is not included.
      result.freedBytes = addBytes(result.freedBytes, entry.bytes);
      result.deleted.push_back(entry.path);
    } else {
      result.failures.push_back({entry.path, error});
    }
  }
  return result;
}

}  // namespace lanternwick
