/*
 * Loads and saves the list of policy names, splitting the file into valid names and lines it does
 * not understand. A save reads the file again to carry those lines over, then replaces it in one
 * step.
 */
#include "helper_service/owned_policy_list.h"

#include "helper_service/qos_policy_manager.h"
#include "helper_service/state_file.h"

namespace lanternwick {

OwnedPolicyList::Contents OwnedPolicyList::read() const {
  Contents c;
  const StateFileRead file = readStateFileBounded(file_);
  if (!file.replaceable()) {
    c.readable = false;
    return c;
  }
  for (std::string& line : stateFileLines(file.bytes)) {
    // Trimming works on a copy, so a line that is no valid name is kept with its trailing spaces.
    std::string name = line;
    while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
    if (QosPolicyManager::isValidPolicyName(name)) {
      c.names.insert(std::move(name));
    } else if (line.find_first_not_of(" \t\r") != std::string::npos) {
      // A policy this version cannot name may still be one of ours: it is kept for a later look.
      c.unreadLines.push_back(std::move(line));
    }
  }
  return c;
}

std::set<std::string> OwnedPolicyList::load() const {
  // An unreadable file gives an empty set here; only save tells the two apart.
  return read().names;
}

bool OwnedPolicyList::save(const std::set<std::string>& names) const {
  const Contents current = read();
  if (!current.readable) return false;
  std::string text;
  // The set has already sorted the names and merged duplicates.
  for (const auto& n : names) text += n + "\r\n";
  for (const auto& line : current.unreadLines) text += line + "\r\n";
  return writeStateFileAtomically(file_, text);
}

}  // namespace lanternwick
