#include "helper_service/pipe_server.h"
#include "helper_service/text_encoding.h"

#include <windows.h>
#include <sddl.h>

#include <thread>

namespace lanternwick {

struct PipeServer::Platform {
  HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Platform() { CloseHandle(stopEvent); }
};

namespace {

// Overlapped I/O on one pipe instance, so that every wait is bounded by the idle time-out and
// ends at once when the server stops.
class Win32PipeConnection : public PipeConnection {
 public:
  Win32PipeConnection(HANDLE pipe, HANDLE stopEvent, std::chrono::milliseconds idle)
      : pipe_(pipe), stop_(stopEvent), idle_(idle), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Win32PipeConnection() override { CloseHandle(event_); }

  ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
    DWORD got = 0;
    const ReadStatus s = transfer(false, buffer, static_cast<DWORD>(size), got, wait);
    if (s != ReadStatus::data) return {s, 0};
    return {got == 0 ? ReadStatus::closed : ReadStatus::data, got};
  }

  bool write(std::string_view bytes) override {
    DWORD done = 0;
    return transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), done, idle_) ==
               ReadStatus::data &&
           done == bytes.size();
  }

 private:
  ReadStatus transfer(bool writing, char* buffer, DWORD size, DWORD& done, std::chrono::milliseconds wait) {
    OVERLAPPED ov{};
    ov.hEvent = event_;
    ResetEvent(event_);
    const BOOL ok = writing ? WriteFile(pipe_, buffer, size, nullptr, &ov)
                            : ReadFile(pipe_, buffer, size, nullptr, &ov);
    if (!ok) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return ReadStatus::closed;
      if (error != ERROR_IO_PENDING) return ReadStatus::failed;
      HANDLE waits[2] = {event_, stop_};
      const DWORD w = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(wait.count()));
      if (w != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        GetOverlappedResult(pipe_, &ov, &done, TRUE);
        return w == WAIT_OBJECT_0 + 1 ? ReadStatus::stopped : ReadStatus::idle;
      }
    }
    if (!GetOverlappedResult(pipe_, &ov, &done, TRUE)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::closed : ReadStatus::failed;
    }
    return ReadStatus::data;
  }

  HANDLE pipe_;
  HANDLE stop_;
  std::chrono::milliseconds idle_;
  HANDLE event_;
};

bool isAllowedClient(HANDLE pipe, const std::filesystem::path& allowed) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  wchar_t image[520];
  DWORD length = 520;
  const BOOL ok = QueryFullProcessImageNameW(process, 0, image, &length);
  CloseHandle(process);
  if (!ok) return false;
  const std::wstring& expected = allowed.native();
  return CompareStringOrdinal(image, static_cast<int>(length), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

const wchar_t* PipeServer::securityDescriptorSddl() {
  // 0x12019b is FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_CREATE_PIPE_INSTANCE (0x4):
  // with plain GW an interactive user could create instances of the name and pose as the helper.
  return L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";
}

PipeServer::PipeServer(PipeServerConfig config, LineHandler handler, HelperLog& log)
    : config_(std::move(config)), handler_(std::move(handler)), log_(log),
      platform_(std::make_unique<Platform>()) {}

PipeServer::~PipeServer() { requestStop(); }

void PipeServer::connectionStarted() {
  std::lock_guard lock(connectionsMutex_);
  ++connections_;
}

void PipeServer::connectionEnded() {
  std::lock_guard lock(connectionsMutex_);
  --connections_;
  connectionsChanged_.notify_all();
}

void PipeServer::requestStop() {
  stop_.store(true);
  SetEvent(platform_->stopEvent);
}

void PipeServer::serve() {
  // Each server is served once; a stop requested before the thread got here still counts.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(securityDescriptorSddl(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    log_.write("Could not build the pipe ACL: " + std::to_string(GetLastError()));
    return;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
  const std::wstring name = toUtf16(config_.name);
  bool firstInstance = true;
  bool failureLogged = false;
  HANDLE connectEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (!stop_.load()) {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (firstInstance) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), openMode,
                                   PIPE_REJECT_REMOTE_CLIENTS | PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                   static_cast<DWORD>(config_.maxInstances), 65536, 65536, 0, &sa);
    if (pipe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (!(firstInstance && failureLogged)) {
        std::string text = "CreateNamedPipe failed: " + std::to_string(error);
        if (firstInstance && error == ERROR_ACCESS_DENIED) {
          text += " (another process holds the pipe name; retrying)";
        }
        log_.write(text);
        if (firstInstance) failureLogged = true;
      }
      const auto delay = firstInstance ? config_.retryFirstInstance : config_.retryBusy;
      WaitForSingleObject(platform_->stopEvent, static_cast<DWORD>(delay.count()));
      continue;
    }
    if (failureLogged) log_.write("Pipe name free again; serving.");

    OVERLAPPED ov{};
    ov.hEvent = connectEvent;
    ResetEvent(connectEvent);
    bool connected = ConnectNamedPipe(pipe, &ov) != FALSE;
    if (!connected) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connectEvent, platform_->stopEvent};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
          DWORD unused = 0;
          connected = GetOverlappedResult(pipe, &ov, &unused, FALSE) != FALSE;
        } else {
          CancelIoEx(pipe, &ov);
          DWORD unused = 0;
          GetOverlappedResult(pipe, &ov, &unused, TRUE);
        }
      }
    }
    if (stop_.load()) {
      CloseHandle(pipe);
      break;
    }
    firstInstance = false;
    failureLogged = false;
    if (!connected) {
      CloseHandle(pipe);
      continue;
    }
    connectionStarted();
    try {
      std::thread([this, pipe] {
        if (!isAllowedClient(pipe, config_.allowedClient)) {
          // One line into the pipe's buffer, then the handle closes without a disconnect, which
          // would discard the line: the client reads it and then finds the pipe closed. Nothing
          // is waited for, so a refused client never holds an instance.
          Win32PipeConnection c(pipe, platform_->stopEvent, config_.idleTimeout);
          c.write(notAllowedReplyLine());
        } else {
          Win32PipeConnection c(pipe, platform_->stopEvent, config_.idleTimeout);
          serveConnection(c, handler_, {config_.idleTimeout, config_.requestDeadline});
          DisconnectNamedPipe(pipe);
        }
        CloseHandle(pipe);
        connectionEnded();
      }).detach();
    } catch (...) {
      // Out of threads: this client is dropped, the server goes on.
      CloseHandle(pipe);
      connectionEnded();
    }
  }
  CloseHandle(connectEvent);
  LocalFree(descriptor);
  // Connection threads see the stop event in their next wait.
  std::unique_lock lock(connectionsMutex_);
  connectionsChanged_.wait(lock, [this] { return connections_ == 0; });
}

std::filesystem::path ownProgramFolder() {
  wchar_t path[520];
  const DWORD n = GetModuleFileNameW(nullptr, path, 520);
  const std::wstring full(path, n);
  const auto cut = full.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  return full.substr(0, cut);
}

}  // namespace lanternwick
