#pragma once

#include <optional>
#include <string>

namespace lanternwick {

// The name (and optional https logo address) under which a user passes reports on.
class ReportBrand {
 public:
  // None for a name that is empty, over 80 characters, holds "[", "]" or a control character,
  // or for a logo address that is not a plain https address (a bad logo discards the brand).
  static std::optional<ReportBrand> create(const std::string& name,
                                           const std::optional<std::string>& logoUrl);

  const std::string& name() const { return name_; }
  const std::optional<std::string>& logoUrl() const { return logoUrl_; }

 private:
  ReportBrand(std::string name, std::optional<std::string> logoUrl)
      : name_(std::move(name)), logoUrl_(std::move(logoUrl)) {}
  std::string name_;
  std::optional<std::string> logoUrl_;
};

}  // namespace lanternwick
