#include "helper_service/pipe_server.h"
#include "helper_service/text_encoding.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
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
  // `endEvent`, when given, ends the connection as the stop event does, for this one alone.
  Win32PipeConnection(HANDLE pipe, HANDLE stopEvent, std::chrono::milliseconds idle, HANDLE endEvent = nullptr)
      : pipe_(pipe), stop_(stopEvent), end_(endEvent), idle_(idle),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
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
      HANDLE waits[3] = {event_, stop_, end_};
      const DWORD w =
          WaitForMultipleObjects(end_ ? 3 : 2, waits, FALSE, static_cast<DWORD>(wait.count()));
      if (w != WAIT_OBJECT_0) {
        CancelIoEx(pipe_, &ov);
        GetOverlappedResult(pipe_, &ov, &done, TRUE);
        return w == WAIT_OBJECT_0 + 1 || w == WAIT_OBJECT_0 + 2 ? ReadStatus::stopped : ReadStatus::idle;
      }
    }
    if (!GetOverlappedResult(pipe_, &ov, &done, TRUE)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::closed : ReadStatus::failed;
    }
    return ReadStatus::data;
  }

  HANDLE pipe_;
  HANDLE stop_;
  HANDLE end_;
  std::chrono::milliseconds idle_;
  HANDLE event_;
};

// Whether the token's user is an interactive user of this machine: a member of INTERACTIVE,
// neither the anonymous user nor a network logon.
bool interactiveUserToken(HANDLE token) {
  HANDLE identity = nullptr;
  // Membership is asked of an impersonation token.
  if (!DuplicateToken(token, SecurityIdentification, &identity)) return false;
  const auto member = [identity](WELL_KNOWN_SID_TYPE kind) -> std::optional<bool> {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL is = FALSE;
    if (!CreateWellKnownSid(kind, nullptr, sid, &size) || !CheckTokenMembership(identity, sid, &is)) {
      return std::nullopt;
    }
    return is != FALSE;
  };
  const auto interactive = member(WinInteractiveSid);
  const auto network = member(WinNetworkSid);
  const auto anonymous = member(WinAnonymousSid);
  CloseHandle(identity);
  return interactive == true && network == false && anonymous == false;
}

// The client check: the process at the other end of the pipe, as the system recorded it at
// connect, must run the allowed program (the image path, compared whole and case-insensitively)
// and belong to an interactive user of this machine. The process is held open while it is
// read, and must have started before the connect, so its id cannot stand for a later process.
bool isAllowedClient(HANDLE pipe, const std::filesystem::path& allowed, const FILETIME& connectedAt,
                     ULONG& clientPid) {
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return false;
  clientPid = pid;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  bool allowedNow = false;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  DWORD exitCode = 0;
  wchar_t image[520];
  DWORD length = 520;
  HANDLE token = nullptr;
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) &&
      CompareFileTime(&created, &connectedAt) <= 0 && GetExitCodeProcess(process, &exitCode) &&
      exitCode == STILL_ACTIVE && QueryFullProcessImageNameW(process, 0, image, &length)) {
    const std::wstring& expected = allowed.native();
    allowedNow = CompareStringOrdinal(image, static_cast<int>(length), expected.c_str(),
                                      static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
    if (allowedNow) {
      allowedNow = OpenProcessToken(process, TOKEN_QUERY | TOKEN_DUPLICATE, &token) && interactiveUserToken(token);
      if (token) CloseHandle(token);
    }
  }
  CloseHandle(process);
  return allowedNow;
}

// Writes one line into a connected instance's buffer and closes it without a disconnect (which
// would discard the line): the client reads it and then finds the pipe closed.
void refuseAndClose(HANDLE pipe, HANDLE stopEvent, std::chrono::milliseconds idle, const std::string& line) {
  {
    Win32PipeConnection c(pipe, stopEvent, idle);
    c.write(line);
  }
  CloseHandle(pipe);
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
  ConnectionSlots slots(config_.maxInstances, config_.maxPerClient, config_.giveWayAfter, config_.now);
  const auto roomWait =
      std::min(config_.retryBusy, std::max(config_.giveWayAfter / 4, std::chrono::milliseconds(5)));
  while (!stop_.load()) {
    // At most maxInstances are served at once, the last one kept for whoever comes next.
    if (!slots.roomForNext()) {
      slots.waitForRoom(roomWait);
      continue;
    }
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
    FILETIME connectedAt{};
    GetSystemTimeAsFileTime(&connectedAt);
    // Checked here, before a thread or a slot is spent on it; a refused client holds nothing.
    ULONG pid = 0;
    if (!isAllowedClient(pipe, config_.allowedClient, connectedAt, pid)) {
      refuseAndClose(pipe, platform_->stopEvent, config_.idleTimeout, notAllowedReplyLine());
      continue;
    }
    // The event that ends this connection when it has to give way; it lives as long as the
    // slot does, so ending it never touches a handle already closed.
    std::shared_ptr<void> endEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr), [](void* h) {
      if (h) CloseHandle(h);
    });
    if (!endEvent.get()) {
      CloseHandle(pipe);
      continue;
    }
    auto slot = slots.join(pid, [endEvent] { SetEvent(endEvent.get()); });
    if (!slot) {
      refuseAndClose(pipe, platform_->stopEvent, config_.idleTimeout, tooManyConnectionsReplyLine());
      continue;
    }
    connectionStarted();
    try {
      std::thread([this, pipe, slot, endEvent, &slots] {
        {
          Win32PipeConnection c(pipe, platform_->stopEvent, config_.idleTimeout, endEvent.get());
          serveConnection(c, handler_, connectionLimitsOf(config_), &slot->progress);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        slots.leave(slot);
        connectionEnded();
      }).detach();
    } catch (...) {
      // Out of threads: this client is dropped, the server goes on.
      CloseHandle(pipe);
      slots.leave(slot);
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
