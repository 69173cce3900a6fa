#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace lanternwick {

// The names of the QoS policies that this service created and has not removed yet,
// "owned-policies.txt": one name per line, ascending, CR LF. The file is the truth; every change
// loads, edits and saves it.
class OwnedPolicyList {
 public:
  explicit OwnedPolicyList(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& path() const { return file_; }
  std::set<std::string> load() const;
  // Atomic replacement; true only when the new list is in place.
  bool save(const std::set<std::string>& names) const;

 private:
  std::filesystem::path file_;
};

}  // namespace lanternwick
