// The IP Helper ICMP functions, looked up by name in iphlpapi.dll at every call (never bound
// when the program is built). Win32 and the standard library only.
#include "app/features/diagnostics/windows_icmp_reply.h"

#include <windows.h>
#include <ipexport.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace lanternwick {
namespace {

using IcmpCreateFileFn = HANDLE(WINAPI*)();
using IcmpCloseHandleFn = BOOL(WINAPI*)(HANDLE);
using IcmpSendEcho2Fn = DWORD(WINAPI*)(HANDLE, HANDLE, FARPROC, PVOID, IPAddr, LPVOID, WORD,
                                       PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD);

// Must equal the length of the array from windowsIcmpPayload, which is copied whole into a buffer
// of this size. The reply buffer has to hold the reply record and the echoed payload, so a larger
// payload needs a larger reply size too.
constexpr std::size_t kWinIcmpPayloadSize = 32;
constexpr std::size_t kWinIcmpOptionSize = 16;
constexpr std::size_t kWinIcmpReplySize = 80;

// The library and its functions for one call; the library is released with it.
struct IpHelper {
  HMODULE module = nullptr;
  IcmpCreateFileFn create = nullptr;
  IcmpCloseHandleFn close = nullptr;
  IcmpSendEcho2Fn send = nullptr;

  // A library that does not load, or a name that is not found, leaves the pointers null. Callers
  // therefore test the functions they need and not the module.
  IpHelper() {
    module = ::LoadLibraryW(L"iphlpapi.dll");
    if (!module) return;
    create = reinterpret_cast<IcmpCreateFileFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "IcmpCreateFile")));
    close = reinterpret_cast<IcmpCloseHandleFn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "IcmpCloseHandle")));
    send = reinterpret_cast<IcmpSendEcho2Fn>(
        reinterpret_cast<void*>(::GetProcAddress(module, "IcmpSendEcho2")));
  }
  ~IpHelper() {
    if (module) ::FreeLibrary(module);
  }
  IpHelper(const IpHelper&) = delete;
  IpHelper& operator=(const IpHelper&) = delete;
};

// Both values are refused: IcmpCreateFile reports failure with INVALID_HANDLE_VALUE, and null is
// no usable handle either.
bool winIcmpHandleValid(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Frees the three zero-filled buffers on every path.
struct WinIcmpBuffers {
  void* payload = std::calloc(1, kWinIcmpPayloadSize);
  void* options = std::calloc(1, kWinIcmpOptionSize);
  void* reply = std::calloc(1, kWinIcmpReplySize);
  ~WinIcmpBuffers() {
    std::free(payload);
    std::free(options);
    std::free(reply);
  }
};

// Opening a handle is the whole test; no echo is sent, so true says nothing about whether a host
// can be reached.
bool winIcmpAvailable() {
  try {
    IpHelper api;
    if (!api.create || !api.close) return false;
    const HANDLE handle = api.create();
    if (!winIcmpHandleValid(handle)) return false;
    api.close(handle);
    return true;
  } catch (...) {
    return false;
  }
}

HopReply winIcmpExchange(std::array<int, 4> target, int ttl, std::uint32_t timeoutMs) {
  try {
    IpHelper api;
    if (!api.create || !api.close || !api.send) return HopReply::failed("IcmpCreateFile failed");
    const HANDLE handle = api.create();
    if (!winIcmpHandleValid(handle)) return HopReply::failed("IcmpCreateFile failed");
    // Declared after the library object and so destroyed before it: the handle is closed while the
    // library that holds the close function is still loaded. Moving it above that object would
    // break this order.
    struct Closer {
      IcmpCloseHandleFn close;
      HANDLE handle;
      ~Closer() { close(handle); }
    } closer{api.close, handle};

    WinIcmpBuffers buffers;
    // An early return here still frees whichever buffers were allocated, since free accepts null,
    // and closes the handle.
    if (!buffers.payload || !buffers.options || !buffers.reply) {
      return HopReply::failed("out of memory");
    }
    const auto payload = windowsIcmpPayload(ttl);
    std::memcpy(buffers.payload, payload.data(), payload.size());
    auto* options = static_cast<IP_OPTION_INFORMATION*>(buffers.options);
    // The TTL decides how many routers the echo may pass: with 3, the third router on a longer
    // path drops it and may answer with time exceeded.
    options->Ttl = static_cast<UCHAR>(ttl);
    options->Tos = 0;
    options->Flags = 0;
    options->OptionsSize = 0;
    options->OptionsData = nullptr;

    // The stopwatch spans the send call alone, so loading the library and opening the handle do
    // not add to the measured time.
    const auto started = std::chrono::steady_clock::now();
    // With no event and no completion routine the call is synchronous: it returns the number of
    // reply records stored, after a reply or the timeout.
    const DWORD stored =
        api.send(handle, nullptr, nullptr, nullptr, windowsIcmpDestination(target), buffers.payload,
                 static_cast<WORD>(kWinIcmpPayloadSize), options, buffers.reply,
                 static_cast<DWORD>(kWinIcmpReplySize), static_cast<DWORD>(timeoutMs));
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // No stored record becomes a timeout, and the reply buffer is left unread.
    if (stored == 0) return HopReply::timeout();
    // The record lies inside the buffers freed on return; its fields are passed by value, so the
    // result does not point into them.
    const auto* record = static_cast<const ICMP_ECHO_REPLY*>(buffers.reply);
    return interpretWindowsEchoReply(record->Address, record->Status, record->RoundTripTime,
                                     elapsed);
  } catch (const std::exception& error) {
    return HopReply::failed(error.what());
  }
}

}  // namespace

WindowsIcmpApi systemWindowsIcmpApi() {
  return WindowsIcmpApi{winIcmpAvailable, winIcmpExchange};
}

}  // namespace lanternwick
