// The single-instance mutex and the show message (Win32 only, no Qt). The first instance keeps a
// hidden top-level window of the program's class: a later start finds it with FindWindowW, lets
// its process take the foreground and posts the registered show message to it.
#include "host/platform/single_instance.h"
#include "win32/utf16.h"

#include <windows.h>

namespace lanternwick {
namespace {

class WindowsSingleInstance final : public SingleInstance {
 public:
  explicit WindowsSingleInstance(const SingleInstanceNames& names)
      : mutexName_(win32::utf8ToWide(names.mutexName)),
        windowClass_(win32::utf8ToWide(names.windowClass)),
        // Registered once here and kept: the id is the same for every process that registers
        // the same name.
        showMessage_(::RegisterWindowMessageW(win32::utf8ToWide(names.showMessage).c_str())) {}

  ~WindowsSingleInstance() override {
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (classRegistered_) ::UnregisterClassW(windowClass_.c_str(), ::GetModuleHandleW(nullptr));
    // The mutex is never released explicitly: the system releases it when the owning thread
    // ends, which a waiting elevated copy sees as abandoned and accepts.
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }

  Claim claim() override {
    mutex_ = ::CreateMutexW(nullptr, TRUE, mutexName_.c_str());
    if (mutex_ == nullptr) return Claim::Unguarded;
    return ::GetLastError() == ERROR_ALREADY_EXISTS ? Claim::HeldElsewhere : Claim::Owned;
  }

  bool waitForOwnership(std::chrono::milliseconds timeout) override {
    if (mutex_ == nullptr) return false;
    const DWORD result = ::WaitForSingleObject(mutex_, static_cast<DWORD>(timeout.count()));
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
  }

  void showRunningInstance() override {
    if (HWND running = ::FindWindowW(windowClass_.c_str(), nullptr)) {
      DWORD processId = 0;
      ::GetWindowThreadProcessId(running, &processId);
      if (processId != 0) ::AllowSetForegroundWindow(processId);
      ::PostMessageW(running, showMessage_, 0, 0);
    }
    if (mutex_ != nullptr) {
      ::CloseHandle(mutex_);
      mutex_ = nullptr;
    }
  }

  bool receiveShowRequests(std::function<void()> onShow) override {
    onShow_ = std::move(onShow);
    if (window_ != nullptr) return true;
    if (showMessage_ == 0) return false;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    if (!classRegistered_) {
      WNDCLASSEXW windowClass{};
      windowClass.cbSize = sizeof(windowClass);
      windowClass.style = CS_HREDRAW | CS_VREDRAW;
      windowClass.lpfnWndProc = &WindowsSingleInstance::windowProc;
      windowClass.hInstance = instance;
      windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(101));
      windowClass.lpszClassName = windowClass_.c_str();
      if (::RegisterClassExW(&windowClass) != 0) {
        classRegistered_ = true;
      } else if (::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
      }
    }
    // Never shown: it only has to exist (a top-level window, so FindWindowW sees it) while this
    // process is the instance.
    window_ = ::CreateWindowExW(0, windowClass_.c_str(), L"Lanternwick", WS_OVERLAPPEDWINDOW, 0, 0,
                                0, 0, nullptr, nullptr, instance, this);
    return window_ != nullptr;
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self =
        reinterpret_cast<WindowsSingleInstance*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == self->showMessage_ && message != 0) {
      if (self->onShow_) self->onShow_();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  std::wstring mutexName_;
  std::wstring windowClass_;
  UINT showMessage_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  bool classRegistered_ = false;
  std::function<void()> onShow_;
};

}  // namespace

std::unique_ptr<SingleInstance> createSingleInstance(const SingleInstanceNames& names,
                                                     const std::filesystem::path&) {
  return std::make_unique<WindowsSingleInstance>(names);
}

}  // namespace lanternwick
