// Session end (Win32 only, no Qt): WM_ENDSESSION is sent to every top-level window, hidden ones
// included, so a hidden window of our own hears it whatever the UI toolkit does with it.
#include "host/platform/session_end_watcher.h"

#include "host/platform/win32_sink_window.h"

namespace lanternwick {
namespace {

constexpr const wchar_t* kSessionEndSinkClass = L"LanternwickSessionEndSink";

class WindowsSessionEndWatcher final : public SessionEndWatcher {
 public:
  bool start(std::function<void()> onSessionEnding) override {
    onSessionEnding_ = std::move(onSessionEnding);
    return window_.create([this](UINT message, WPARAM wparam) {
      // The session-end query gets the default answer: the program does not object.
      if (message != WM_ENDSESSION || wparam == 0) return false;
      if (onSessionEnding_) onSessionEnding_();
      return true;
    });
  }

 private:
  std::function<void()> onSessionEnding_;
  win32::SinkWindow window_{kSessionEndSinkClass, false};  // top-level: WM_ENDSESSION is not posted
};

}  // namespace

std::unique_ptr<SessionEndWatcher> createSessionEndWatcher() {
  return std::make_unique<WindowsSessionEndWatcher>();
}

}  // namespace lanternwick
