#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lanternwick {

// A text from outside (a backend reply, a router) made fit for a screen: surrounding white space
// trimmed, and cut to its first `maxChars` characters (Unicode code points, never inside one)
// with "…" after the cut. Bytes that are not UTF-8 are kept as they are and counted one each.
std::string boundedDisplayText(std::string_view text, std::size_t maxChars);

// The first `maxItems` of a list, each bounded as above.
std::vector<std::string> boundedDisplayList(const std::vector<std::string>& items,
                                            std::size_t maxItems, std::size_t maxChars);

}  // namespace lanternwick
