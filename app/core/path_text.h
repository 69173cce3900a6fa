#pragma once

// The one conversion between the program's texts and file-system paths. Qt and the records speak
// Unicode (QString, UTF-8 `std::string`); a `std::filesystem::path` holds the system's own form:
// UTF-16 on Windows, bytes (UTF-8) on Linux. Never build a path from `std::string` or read one
// with `string()`: on Windows both go through the ANSI code page, which turns "Jörg" into
// "JÃ¶rg" and "Дмитрий" into question marks (or throws). Names of our own that are plain ASCII
// ("settings.json") may be joined to a path as they are.
#include <filesystem>
#include <string>
#include <string_view>

class QString;

namespace lanternwick {

std::filesystem::path pathFromQString(const QString& text);
QString pathToQString(const std::filesystem::path& path);

// UTF-8 text as kept in records and messages. Neither direction throws: on Windows a broken part
// (invalid UTF-8, an unpaired surrogate) becomes U+FFFD; on Linux the bytes pass unchanged, so
// every name the kernel gives comes back to the same file.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace lanternwick
