#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lanternwick {

// A target that a user or a remote command names reaches ping, tracert, nslookup and the
// probes only as a dotted IPv4 address or a strict host name (letters, digits, hyphens and
// dots; no leading "-" or "/"), so that it can never be read as an option of the tool.
bool isValidCommandTarget(std::string_view target);
// An IPv6 address written as the system writes one: hexadecimal groups of at most four digits,
// at most one "::", an optional dotted IPv4 tail; no brackets, no zone, no other form. Such a
// target cannot be read as an option either; ping takes it as it is.
bool isIpv6CommandTarget(std::string_view target);

class CommandTargetRejected : public std::invalid_argument {
 public:
  explicit CommandTargetRejected(const std::string& target);
};

// Returns the target unchanged, or throws CommandTargetRejected before any command runs.
const std::string& requireValidCommandTarget(const std::string& target);

}  // namespace lanternwick
