#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lanternwick {

// A target that a user or a remote command names reaches ping, tracert, nslookup and the
// probes only as a dotted IPv4 address or a strict host name (letters, digits, hyphens and
// dots; no leading "-" or "/"), so that it can never be read as an option of the tool.
bool isValidCommandTarget(std::string_view target);

class CommandTargetRejected : public std::invalid_argument {
 public:
  explicit CommandTargetRejected(const std::string& target);
};

// Returns the target unchanged, or throws CommandTargetRejected before any command runs.
const std::string& requireValidCommandTarget(const std::string& target);

}  // namespace lanternwick
