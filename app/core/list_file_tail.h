#pragma once

#include "app/core/file_ops.h"
#include "app/core/json.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// The largest list file that is walked for its newest elements. Far past any cap of ours: past
// it a file is not ours and is refused as too large.
inline constexpr std::size_t kListFileWalkLimit = std::size_t{1} << 30;

// The newest whole elements of a list file that is larger than its reader's cap, as many as fit
// in `maxBytes`: a store that outgrew its reader keeps its newest entries instead of loading as
// empty. The file is walked in pieces, never held whole, so memory stays about twice the cap.
struct ListFileTail {
  BoundedReadStatus status = BoundedReadStatus::missing;
  Json members = Json::object();  // the object's members before the list, when they are small
  bool listFound = false;
  std::string bytes;                   // holds the kept elements
  std::vector<std::string_view> list;  // the kept elements, oldest first, pointing into `bytes`
  std::size_t total = 0;               // whole elements in the file's list
};

// `listKey` names the list member of a file that is one object ({"version":1,"entries":[...]});
// empty when the file is one list. Elements are given as text: the reader parses those it keeps
// (a damaged one then fails alone).
ListFileTail readNewestOfListFile(const std::filesystem::path& path, const std::string& listKey,
                                  std::size_t maxBytes);

}  // namespace lanternwick
