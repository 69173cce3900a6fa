// Session end (Win32 only, no Qt): WM_ENDSESSION is sent to every top-level window, hidden ones
// included, so a hidden window of our own hears it whatever the UI toolkit does with it.
#include "host/platform/session_end_watcher.h"

#include <windows.h>

namespace lanternwick {
namespace {

constexpr const wchar_t* kSinkClass = L"LanternwickSessionEndSink";

class WindowsSessionEndWatcher final : public SessionEndWatcher {
 public:
  ~WindowsSessionEndWatcher() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (classRegistered_) ::UnregisterClassW(kSinkClass, ::GetModuleHandleW(nullptr));
  }

  bool start(std::function<void()> onSessionEnding) override {
    onSessionEnding_ = std::move(onSessionEnding);
    if (window_ != nullptr) return true;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &WindowsSessionEndWatcher::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kSinkClass;
    if (::RegisterClassExW(&windowClass) != 0) {
      classRegistered_ = true;
    } else if (::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return false;
    }
    window_ = ::CreateWindowExW(0, kSinkClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                instance, this);
    return window_ != nullptr;
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_ENDSESSION && wparam != 0) {
      auto* self =
          reinterpret_cast<WindowsSessionEndWatcher*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self != nullptr && self->onSessionEnding_) self->onSessionEnding_();
      return 0;
    }
    // The session-end query gets the default answer: the program does not object.
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  HWND window_ = nullptr;
  bool classRegistered_ = false;
  std::function<void()> onSessionEnding_;
};

}  // namespace

std::unique_ptr<SessionEndWatcher> createSessionEndWatcher() {
  return std::make_unique<WindowsSessionEndWatcher>();
}

}  // namespace lanternwick
