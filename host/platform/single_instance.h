#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

// The names that tie the instances of one logon session together.
struct SingleInstanceNames {
  std::string mutexName = "Local\\Lanternwick.SingleInstance";
  std::string windowClass = "LANTERNWICK_RUNNER_WIN32_WINDOW";
  std::string showMessage = "LanternwickShowMainWindow";
};

// One running instance per logon session. On Windows this is the named mutex, the registered show
// message and a hidden window of the program's class that a later start finds; on Linux a lock
// file and a local socket in the user's runtime folder. Everything runs on the UI thread.
class SingleInstance {
 public:
  enum class Claim {
    Owned,          // this process is the instance
    HeldElsewhere,  // another process is
    Unguarded,      // the guard could not be created: run without it
  };

  virtual ~SingleInstance() = default;

  // Creates the guard with ownership. Called once.
  virtual Claim claim() = 0;
  // After HeldElsewhere: waits until the running instance ends (normally or not) and takes the
  // guard over. False when the wait ran out or failed.
  virtual bool waitForOwnership(std::chrono::milliseconds timeout) = 0;
  // After HeldElsewhere: asks the running instance to show its window and lets it come to the
  // foreground. Nothing happens when no running instance can be found.
  virtual void showRunningInstance() = 0;
  // While owned: calls `onShow` on the UI thread for every show request of a later start.
  // False when requests cannot be received.
  virtual bool receiveShowRequests(std::function<void()> onShow) = 0;
};

// Linux only: where the lock file and the socket may live, in order of preference:
// $XDG_RUNTIME_DIR, "<temporary folder>/lanternwick-<uid>", then "lanternwick" in the user's own
// cache folder ($XDG_CACHE_HOME, else ~/.cache).
std::vector<std::filesystem::path> defaultSingleInstanceFolders();
// Linux only: the first candidate that is, or is made, a real folder owned by this user alone
// (mode 0700, not a link); empty when none is.
std::filesystem::path choosePrivateFolder(const std::vector<std::filesystem::path>& candidates);

// The implementation for the platform the program runs on. `folder` is used on Linux only: where
// the lock file and the socket live (empty: the user's runtime folder).
std::unique_ptr<SingleInstance> createSingleInstance(const SingleInstanceNames& names = {},
                                                     const std::filesystem::path& folder = {});

}  // namespace lanternwick
