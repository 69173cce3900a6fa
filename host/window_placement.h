#pragma once

#include "app/core/store_file.h"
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
// that cannot be read as a placement is kept aside before the next save replaces it, and
// anything but a regular file at the name is left as it is (the save fails).
class WindowPlacementFile {
 public:
  // A placement is a few dozen bytes; anything much larger is not one.
  static constexpr std::size_t kMaxBytes = 4096;

  explicit WindowPlacementFile(std::filesystem::path file);

  // The placement, or why there is none.
  ReadResult<WindowPlacement> load() const;
  // Written before it returns (the program may be ending). False when it could not be written;
  // the window goes on as it is.
  bool save(const WindowPlacement& placement);
  const std::filesystem::path& path() const { return file_.path(); }

 private:
  StoreFile file_;
};

}  // namespace lanternwick
