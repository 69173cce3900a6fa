#pragma once

#include <QFuture>

#include <optional>
#include <string>

namespace lanternwick {

// Carries one request line to the helper service and gives back its reply line (both without
// the line end), or nothing.
class HelperTransport {
 public:
  virtual ~HelperTransport() = default;
  virtual QFuture<std::optional<std::string>> send(std::string line) = 0;
};

}  // namespace lanternwick
