#pragma once

#include "app/core/json.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace lanternwick {

inline constexpr std::size_t kDefaultStoreFileCap = 4 * 1024 * 1024;
inline constexpr int kMaxJsonNesting = 128;
// Keys in one object. Far above any record or reply this program reads, and small enough that the
// order-keeping object (a linear search per key) parses any capped text in time linear in its size.
inline constexpr std::size_t kMaxJsonObjectKeys = 1024;

// Reads a small file whole. None when it is missing, a link, not a regular file, larger than
// `maxBytes`, or unreadable: stores then fall back to their defaults instead of failing.
std::optional<std::string> readFileCapped(const std::filesystem::path& path,
                                          std::size_t maxBytes = kDefaultStoreFileCap);

// Parses JSON text strictly (UTF-8 only, nesting at most kMaxJsonNesting deep, at most
// kMaxJsonObjectKeys keys in any object). None on any fault, never an exception; `whyNot`, when
// given, receives a short reason. Every reply and file from outside is read through this.
std::optional<Json> parseJsonTolerant(const std::string& text, std::string* whyNot = nullptr);

// The two together: what every store's reader starts from. A leftover "<name>.tmp" from an
// interrupted write is never read.
std::optional<Json> readJsonFileTolerant(const std::filesystem::path& path,
                                         std::size_t maxBytes = kDefaultStoreFileCap);

// The same, when the file must hold a JSON object.
std::optional<Json> readJsonObjectFileTolerant(const std::filesystem::path& path,
                                               std::size_t maxBytes = kDefaultStoreFileCap);

}  // namespace lanternwick
