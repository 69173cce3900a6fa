/*
 * Registers a window class, creates one hidden window from it and routes its messages to the
 * stored handler. The window carries a pointer to its SinkWindow, through which the static
 * windowProc finds the handler.
 */
#include "host/platform/win32_sink_window.h"

#include <utility>

namespace lanternwick::win32 {

SinkWindow::~SinkWindow() {
  // The window goes first: a class cannot be unregistered while a window of it exists.
  if (window_ != nullptr) ::DestroyWindow(window_);
  if (classRegistered_) ::UnregisterClassW(className_, ::GetModuleHandleW(nullptr));
}

bool SinkWindow::create(Handler handler) {
  handler_ = std::move(handler);
  if (window_ != nullptr) return true;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = &SinkWindow::windowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = className_;
  if (::RegisterClassExW(&windowClass) != 0) {
    // Set only by the object that registered the class, so one that found it existing leaves it
    // registered.
    classRegistered_ = true;
  } else if (::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return false;
  }
  window_ = ::CreateWindowExW(0, className_, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                              messageOnly_ ? HWND_MESSAGE : nullptr, nullptr, instance, this);
  return window_ != nullptr;
}

LRESULT CALLBACK SinkWindow::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Arrives while CreateWindowExW is still running, with `this` as its creation parameter.
  // Messages before it find a null pointer and get the default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (auto* self = reinterpret_cast<SinkWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
             self != nullptr && self->handler_ && self->handler_(message, wparam)) {
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace lanternwick::win32
