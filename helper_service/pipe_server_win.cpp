// The Windows half of the pipe server: the named pipe's instances, and the peer judged by the
// process the system recorded at connect.
#include "helper_service/pipe_server.h"
#include "win32/unique_handle.h"
#include "win32/utf16.h"

#include <windows.h>
#include <sddl.h>

#include <memory>
#include <optional>

namespace lanternwick {

struct PipeServer::Platform {
  win32::UniqueHandle stopEvent{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

namespace {

// Whether the token's user is an interactive user of this machine: a member of INTERACTIVE,
// neither the anonymous user nor a network logon.
bool interactiveUserToken(HANDLE token) {
  HANDLE duplicate = nullptr;
  // Membership is asked of an impersonation token.
  if (!DuplicateToken(token, SecurityIdentification, &duplicate)) return false;
  const win32::UniqueHandle owned(duplicate);
  const auto member = [identity = owned.get()](WELL_KNOWN_SID_TYPE kind) -> std::optional<bool> {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    BOOL is = FALSE;
    if (!CreateWellKnownSid(kind, nullptr, sid, &size) ||
        !CheckTokenMembership(identity, sid, &is)) {
      return std::nullopt;
    }
    return is != FALSE;
  };
  const auto interactive = member(WinInteractiveSid);
  const auto network = member(WinNetworkSid);
  const auto anonymous = member(WinAnonymousSid);
  return interactive == true && network == false && anonymous == false;
}

// One connected pipe instance and its peer. Overlapped I/O, so that every wait is bounded by
// the idle time-out and ends at once when the server stops or the connection has to give way.
class PipeClient final : public AcceptedClient {
 public:
  PipeClient(HANDLE pipe, HANDLE stopEvent, const PipeServerConfig& config, FILETIME connectedAt)
      : pipe_(pipe),
        stop_(stopEvent),
        config_(config),
        connectedAt_(connectedAt),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        end_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  ~PipeClient() override {
    // A refused client's line stays readable: the instance is closed without a disconnect,
    // which would discard it.
    if (!refused_) DisconnectNamedPipe(pipe_.get());
  }

  std::uint64_t peerId() const override { return pid_; }

  // The process at the other end of the pipe, as the system recorded it at connect, must run
  // the allowed program (the image path, compared whole and case-insensitively) and belong to an
  // interactive user of this machine. It is held open from here on, and must have started
  // before the connect, so its id cannot stand for a later process.
  PeerStanding standingAtConnect() override {
    if (!event_ || !end_) return PeerStanding::refused;
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe_.get(), &pid)) return PeerStanding::refused;
    pid_ = pid;
    process_.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
    if (!process_) return PeerStanding::refused;
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    wchar_t image[520];
    DWORD length = 520;
    if (!GetProcessTimes(process_.get(), &created, &exited, &kernel, &user) ||
        CompareFileTime(&created, &connectedAt_) > 0 || !running() ||
        !QueryFullProcessImageNameW(process_.get(), 0, image, &length)) {
      return PeerStanding::refused;
    }
    const std::wstring& expected = config_.allowedClient.native();
    if (CompareStringOrdinal(image, static_cast<int>(length), expected.c_str(),
                             static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL) {
      return PeerStanding::refused;
    }
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process_.get(), TOKEN_QUERY | TOKEN_DUPLICATE, &token);
    const win32::UniqueHandle ownedToken(opened ? token : nullptr);
    const bool interactive = opened && interactiveUserToken(ownedToken.get());
    return interactive ? PeerStanding::program : PeerStanding::refused;
  }

  // For every request: the process that connected still runs. Windows tells nothing of who
  // wrote the bytes; once that process is gone, whoever holds the instance now is unknown.
  PeerStanding standing() override {
    return running() ? PeerStanding::program : PeerStanding::refused;
  }

  ReadResult read(char* buffer, std::size_t size, std::chrono::milliseconds wait) override {
    DWORD got = 0;
    const ReadStatus s = transfer(false, buffer, static_cast<DWORD>(size), got, wait);
    if (s != ReadStatus::data) return {s, 0};
    return {got == 0 ? ReadStatus::closed : ReadStatus::data, got};
  }

  bool write(std::string_view bytes) override {
    DWORD done = 0;
    return transfer(true, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), done,
                    config_.idleTimeout) == ReadStatus::data &&
           done == bytes.size();
  }

  void refuse(const std::string& line) override {
    refused_ = true;
    if (event_) write(line);
  }

  void end() override {
    if (end_) SetEvent(end_.get());
  }

 private:
  bool running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
  }

  ReadStatus transfer(bool writing, char* buffer, DWORD size, DWORD& done,
                      std::chrono::milliseconds wait) {
    OVERLAPPED ov{};
    ov.hEvent = event_.get();
    ResetEvent(event_.get());
    const BOOL ok = writing ? WriteFile(pipe_.get(), buffer, size, nullptr, &ov)
                            : ReadFile(pipe_.get(), buffer, size, nullptr, &ov);
    if (!ok) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return ReadStatus::closed;
      if (error != ERROR_IO_PENDING) return ReadStatus::failed;
      HANDLE waits[3] = {event_.get(), stop_, end_.get()};
      const DWORD w =
          WaitForMultipleObjects(end_ ? 3 : 2, waits, FALSE, static_cast<DWORD>(wait.count()));
      if (w != WAIT_OBJECT_0) {
        CancelIoEx(pipe_.get(), &ov);
        GetOverlappedResult(pipe_.get(), &ov, &done, TRUE);
        return w == WAIT_OBJECT_0 + 1 || w == WAIT_OBJECT_0 + 2 ? ReadStatus::stopped
                                                                : ReadStatus::idle;
      }
    }
    if (!GetOverlappedResult(pipe_.get(), &ov, &done, TRUE)) {
      return GetLastError() == ERROR_BROKEN_PIPE ? ReadStatus::closed : ReadStatus::failed;
    }
    return ReadStatus::data;
  }

  const win32::UniqueHandle pipe_;
  const HANDLE stop_;
  const PipeServerConfig& config_;
  const FILETIME connectedAt_;
  const win32::UniqueHandle event_;
  const win32::UniqueHandle end_;
  ULONG pid_ = 0;
  win32::UniqueHandle process_;
  bool refused_ = false;
};

}  // namespace

PipeServer::PipeServer(PipeServerConfig config, LineHandler handler, HelperLog& log)
    : config_(std::move(config)),
      handler_(std::move(handler)),
      log_(log),
      platform_(std::make_unique<Platform>()) {}

PipeServer::~PipeServer() {
  requestStop();
}

void PipeServer::requestStop() {
  stop_.store(true);
  SetEvent(platform_->stopEvent.get());
}

void PipeServer::serve() {
  // Each server is served once; a stop requested before the thread got here still counts.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          securityDescriptorSddl(), SDDL_REVISION_1, &descriptor, nullptr)) {
    log_.write("Could not build the pipe ACL: " + std::to_string(GetLastError()));
    return;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
  const std::wstring name = win32::utf8ToWideReplacing(config_.name);
  bool firstInstance = true;
  bool failureLogged = false;
  const win32::UniqueHandle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ConnectionSlots slots(config_.maxInstances, config_.maxPerClient, config_.giveWayAfter,
                        config_.now);
  while (!stop_.load()) {
    // At most maxInstances are served at once, the last one kept for whoever comes next.
    if (!slots.roomForNext()) {
      slots.waitForRoom(roomWait());
      continue;
    }
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (firstInstance) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), openMode,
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
      WaitForSingleObject(platform_->stopEvent.get(), static_cast<DWORD>(delay.count()));
      continue;
    }
    if (failureLogged) log_.write("Pipe name free again; serving.");

    OVERLAPPED ov{};
    ov.hEvent = connectEvent.get();
    ResetEvent(connectEvent.get());
    bool connected = ConnectNamedPipe(pipe, &ov) != FALSE;
    if (!connected) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {connectEvent.get(), platform_->stopEvent.get()};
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
    admit(std::make_shared<PipeClient>(pipe, platform_->stopEvent.get(), config_, connectedAt),
          slots);
  }
  LocalFree(descriptor);
  waitForConnections();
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
