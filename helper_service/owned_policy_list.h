#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lanternwick {

// The names of the QoS policies that this service created and has not removed yet,
// "owned-policies.txt": one name per line, ascending, CR LF. The file is the truth; every change
// loads, edits and saves it.
class OwnedPolicyList {
 public:
  explicit OwnedPolicyList(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& path() const { return file_; }
  // The names that can be read. A line that is not a policy name stays in the file: every save
  // writes it back unchanged after the names, so nothing in the file is lost to a bad line.
  std::set<std::string> load() const;
  // Atomic replacement; true only when the new list is in place. A file that cannot be read (a
  // link, too large...) is left as it is: false.
  bool save(const std::set<std::string>& names) const;

 private:
  struct Contents {
    bool readable = true;
    std::set<std::string> names;
    std::vector<std::string> unreadLines;
  };
  Contents read() const;

  std::filesystem::path file_;
};

}  // namespace lanternwick
