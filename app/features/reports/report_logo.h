#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace lanternwick {

// A brand logo carried inside the HTML page as a data address, so that opening the page
// fetches nothing. Only PNG, JPEG and GIF are taken, recognised by their header (never SVG,
// which can hold scripts), and at most 512 KiB.
class ReportLogo {
 public:
  static constexpr std::size_t maxBytes = 512 * 1024;
  static std::optional<ReportLogo> fromImageBytes(std::span<const std::uint8_t> bytes);

  // "data:image/png;base64,..."
  const std::string& dataAddress() const { return dataAddress_; }

 private:
  explicit ReportLogo(std::string dataAddress) : dataAddress_(std::move(dataAddress)) {}
  std::string dataAddress_;
};

}  // namespace lanternwick
