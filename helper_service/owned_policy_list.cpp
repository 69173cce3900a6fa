#include "helper_service/owned_policy_list.h"

#include "helper_service/qos_policy_manager.h"
#include "helper_service/state_file.h"

namespace lanternwick {

std::set<std::string> OwnedPolicyList::load() const {
  std::set<std::string> names;
  const std::string text = readStateFile(file_);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (QosPolicyManager::isValidPolicyName(line)) names.insert(line);
    start = end + 1;
  }
  return names;
}

bool OwnedPolicyList::save(const std::set<std::string>& names) const {
  std::string text;
  for (const auto& n : names) text += n + "\r\n";
  return writeStateFileAtomically(file_, text);
}

}  // namespace lanternwick
