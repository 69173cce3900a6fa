#pragma once

#include <string>

namespace lanternwick {

// Removes `name` inside the open folder `parentFd` with everything below it, never through a
// link (a link is removed itself). Empty text on success, else the first reason it failed.
std::string removeStorageTreeAt(int parentFd, const char* name);

// The same for an absolute "/"-separated path.
std::string removeStorageTree(const std::string& path);

}  // namespace lanternwick
