#pragma once

#include <QCoroTask>

#include <optional>
#include <string>

namespace lanternwick {

// What the file manager is asked to open for `path`, or none when the path is not one to hand
// to another program: it comes from the saved state, so it must be absolute, free of control
// characters, quotes and ".." segments, and exist. On Windows the item is selected in File
// Explorer ("/select," and the path); elsewhere its folder is opened, never the item itself, so
// a stored path can never make a file run.
std::optional<std::string> fileManagerTargetFor(const std::string& path);

// Starts the file manager on the item (not through a shell). Throws std::runtime_error when the
// path is refused or the program cannot be started.
QCoro::Task<void> revealPathInFileManager(std::string path);

}  // namespace lanternwick
