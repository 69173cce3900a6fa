#include "app/platform/private_file_writer.h"

namespace lanternwick {

// The atomic writer already creates every file for its owner alone, exclusively and never
// through a link.
FileWriteOutcome writePrivateFileAtomically(const std::filesystem::path& target,
                                            std::string_view bytes) {
  return writeFileAtomically(target, bytes);
}

}  // namespace lanternwick
