#include "app/platform/console_output_decoder.h"

#include <QString>

namespace lanternwick {

// Tools here write in the locale's encoding, which is UTF-8 on every system we support; invalid
// sequences become replacement characters rather than leaking raw bytes into the UI.
std::string decodeConsoleOutput(const std::string& bytes) {
  return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace lanternwick
