#pragma once

// The one owner of a Win32 kernel handle (a file, process, event, mutex ...): closed with
// CloseHandle when the owner goes. Both null and INVALID_HANDLE_VALUE stand for "no handle", as
// the calls that return handles use either.
namespace lanternwick::win32 {

class UniqueHandle {
 public:
  using Handle = void*;  // HANDLE, without bringing <windows.h> into every includer

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  bool valid() const { return handle_ != nullptr && handle_ != invalidValue(); }
  explicit operator bool() const { return valid(); }
  Handle get() const { return handle_; }
  // Closes the handle held (if any) and takes `handle`.
  void reset(Handle handle = nullptr);
  // Gives the handle up without closing it.
  Handle release() {
    Handle h = handle_;
    handle_ = nullptr;
    return h;
  }

 private:
  static Handle invalidValue() { return reinterpret_cast<Handle>(static_cast<long long>(-1)); }

  Handle handle_ = nullptr;
};

}  // namespace lanternwick::win32
