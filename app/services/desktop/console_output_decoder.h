#pragma once

#include <string>

namespace lanternwick {

// Tool output is text in the system's console code page, not necessarily UTF-8; this turns it
// into UTF-8 (one implementation per platform).
std::string decodeConsoleOutput(const std::string& bytes);

}  // namespace lanternwick
