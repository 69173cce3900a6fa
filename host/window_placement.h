#pragma once

#include "host/window_geometry.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lanternwick {

// Where the main window was left: its normal (not maximised) rectangle in device-independent
// pixels, the origin being the frame's as move() takes it, and whether it was maximised.
struct WindowPlacement {
  WindowRect normal;
  bool maximized = false;
  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// The placement as it is kept: {"x", "y", "width", "height", "maximized"}.
std::string windowPlacementText(const WindowPlacement& placement);
// None for anything but a whole placement with a positive width and height.
std::optional<WindowPlacement> windowPlacementFromText(std::string_view text);

// The file the placement is kept in between runs. Read bounded and never through a link; a file
// that cannot be read as a placement is kept aside before the next save replaces it.
class WindowPlacementFile {
 public:
  explicit WindowPlacementFile(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<WindowPlacement> load() const;
  // False when it could not be written; the window goes on as it is.
  bool save(const WindowPlacement& placement) const;
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace lanternwick
