#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <string>

namespace lanternwick {

// Whether Windows counts the internet connection as metered, from the Windows Runtime's
// connection cost through PowerShell. Every failure answers "not metered".
class MeteredConnectionReader {
 public:
  explicit MeteredConnectionReader(DesktopCommandRunner& runner) : runner_(runner) {}
  QCoro::Task<bool> isMetered();
  // "<cost type>|<approaching limit>|<over limit>|<roaming>", or "none".
  static bool parse(const std::string& text);
  static const char* script();

 private:
  DesktopCommandRunner& runner_;
};

}  // namespace lanternwick
