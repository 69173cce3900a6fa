#pragma once

#include <functional>
#include <memory>

namespace lanternwick {

// Tells when the user's session ends, since the process may then end without its window being
// torn down. Windows: WM_ENDSESSION (with a non-zero wparam) reaching a hidden top-level window;
// the session-end query keeps the default answer. Linux: SIGTERM or SIGHUP (what logout and the
// service manager send), after which the program leaves its event loop in order.
class SessionEndWatcher {
 public:
  virtual ~SessionEndWatcher() = default;
  // `onSessionEnding` runs on the UI thread. False when the watch cannot be set up.
  virtual bool start(std::function<void()> onSessionEnding) = 0;
};

std::unique_ptr<SessionEndWatcher> createSessionEndWatcher();

}  // namespace lanternwick
