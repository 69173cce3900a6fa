#pragma once

// A hidden window of the program's own (Win32 only, no Qt). Files that need winsock2 include
// this after it, as they include <windows.h>.
#include <windows.h>

#include <functional>

namespace lanternwick::win32 {

// Hands the messages the window is sent to one handler, on the thread that created it (run by
// that thread's message loop). Destroying it destroys the window and unregisters its class.
class SinkWindow {
 public:
  // True when the handler dealt with the message (the window answers 0); false: the default.
  using Handler = std::function<bool(UINT message, WPARAM wparam)>;

  // `messageOnly`: a message-only window, which receives posted messages but no broadcasts;
  // otherwise a never-shown top-level window, which also hears broadcasts such as WM_ENDSESSION.
  SinkWindow(const wchar_t* className, bool messageOnly)
      : className_(className), messageOnly_(messageOnly) {}
  ~SinkWindow();
  SinkWindow(const SinkWindow&) = delete;
  SinkWindow& operator=(const SinkWindow&) = delete;

  // Makes the window the first time (false when it cannot be made); later calls keep it and
  // only replace the handler.
  bool create(Handler handler);
  HWND handle() const { return window_; }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const wchar_t* className_;
  bool messageOnly_;
  HWND window_ = nullptr;
  bool classRegistered_ = false;
  Handler handler_;
};

}  // namespace lanternwick::win32
