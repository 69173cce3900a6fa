#pragma once

#include <string>

namespace lanternwick {

// Tool output is text in the system's console code page, not necessarily UTF-8; this turns it
// into UTF-8 (one implementation per platform).
std::string decodeConsoleOutput(const std::string& bytes);

#if defined(_WIN32)
// The same for bytes known to be in the given Windows code page (866, 850, 437 ...).
std::string decodeConsoleOutput(const std::string& bytes, unsigned int codePage);
#endif

}  // namespace lanternwick
