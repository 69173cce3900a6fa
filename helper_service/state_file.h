#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lanternwick {

// Small text files of the state folder.

// The file's bytes; empty when it is missing or unreadable.
std::string readStateFile(const std::filesystem::path& path);

// Replaces the file's content in place. True when every byte was written.
bool writeStateFileDirectly(const std::filesystem::path& path, std::string_view bytes);

// Writes "<name>.tmp", flushes it to the device and moves it over the file (on Windows with a
// write-through move). A reader, or the next start after a crash, sees the old or the new file.
// True only when the new content is in place.
bool writeStateFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// The platform step: flush `tmp` to the device and move it over `target`.
bool commitReplacement(const std::filesystem::path& tmp, const std::filesystem::path& target);

}  // namespace lanternwick
