#include "app/platform/private_temp_folder.h"

#include <system_error>
#include <vector>

namespace lanternwick {

int removeLeftPrivateTempFolders(const std::filesystem::path& parent, const std::string& prefix) {
  std::vector<std::filesystem::path> left;
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, error);
  if (error) return 0;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    if (!privateFolderProblem(entry.path())) left.push_back(entry.path());
  }
  int removed = 0;
  for (const auto& folder : left) {
    std::error_code ignored;
    if (std::filesystem::remove_all(folder, ignored) > 0 && !ignored) ++removed;
  }
  return removed;
}

}  // namespace lanternwick
