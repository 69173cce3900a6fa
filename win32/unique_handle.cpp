/*
 * Closes the handle held, if valid, before storing the new one.
 */
#include "win32/unique_handle.h"

#include <windows.h>

namespace lanternwick::win32 {

void UniqueHandle::reset(Handle handle) {
  if (valid()) ::CloseHandle(handle_);
  handle_ = handle;
}

}  // namespace lanternwick::win32
