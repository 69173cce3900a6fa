#pragma once

#include <string_view>

namespace lanternwick {

// Why a store's read gave nothing. A damaged file is never written over: the store's next write
// keeps it aside first ("<name>.unreadable-<n>", see keepAsideUnlessWhole).
enum class ReadFailure {
  missing,     // nothing at the name: the store starts empty
  unreadable,  // there, but not a regular file, or the system refused the read
  damaged,     // read, but not what the store writes (cut, not UTF-8, not valid JSON, wrong shape)
  tooLarge,    // larger than the store ever writes
};

std::string_view readFailureName(ReadFailure failure);

}  // namespace lanternwick
