/*
 * Records kernel network events through a real-time ETW session with a fixed name and passes them
 * on as NetworkEventRecord values. open() starts the session, opens it for reading and starts a
 * consumer thread, where ProcessTrace calls onRecord for the events until the session ends.
 * close() stops the session, closes the reading handle and joins the thread, in that order. Both
 * callbacks run on the consumer thread, so what they touch must stay alive until close() has
 * returned.
 */
#include "helper_service/trace_session.h"

#include <windows.h>
#include <evntcons.h>
#include <evntrace.h>

#include <cstring>
#include <thread>
#include <vector>

namespace lanternwick {
namespace {

const wchar_t kSessionName[] = L"LanternwickHelper";
// ETW puts the session name into the same buffer, behind the structure. Offset 120 to 172 leaves
// 52 bytes, room for 26 wide characters; the name needs 18 with its terminator.
constexpr ULONG kPropertiesSize = 172;
constexpr ULONG kNameOffset = 120;
// Microsoft-Windows-Kernel-Network.
const GUID kProvider = {
    0x7DD42A49, 0x5329, 0x4832, {0x8D, 0xFD, 0x43, 0xD9, 0x79, 0x15, 0x3A, 0x88}};

std::vector<unsigned char> zeroedProperties() {
  std::vector<unsigned char> buffer(kPropertiesSize, 0);
  auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(buffer.data());
  p->Wnode.BufferSize = kPropertiesSize;
  p->LoggerNameOffset = kNameOffset;
  return buffer;
}

class EtwTraceSession : public TraceSession {
 public:
  explicit EtwTraceSession(HelperLog& log) : log_(log) {}
  ~EtwTraceSession() override { close(); }

  bool open(EventSink onEvent, EndedSink onEnded) override {
    // The old consumer thread may still be calling the sinks, so it is joined before they are
    // replaced.
    close();
    onEvent_ = std::move(onEvent);
    onEnded_ = std::move(onEnded);
    if (!startSession()) return false;
    EVENT_TRACE_LOGFILEW logfile{};
    logfile.LoggerName = const_cast<wchar_t*>(kSessionName);
    logfile.ProcessTraceMode = PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD;
    logfile.EventRecordCallback = &EtwTraceSession::onRecord;
    logfile.Context = this;
    trace_ = OpenTraceW(&logfile);
    if (trace_ == INVALID_PROCESSTRACE_HANDLE) {
      log_.write("OpenTrace failed: " + std::to_string(GetLastError()));
      stopSession();
      return false;
    }
    consumer_ = std::thread([this] { consume(); });
    return true;
  }

  void close() override {
    // The join comes last: consume() returns only when ProcessTrace does, and stopping the session
    // and closing the handle bring that about. Both handles are reset, so a second close() does
    // nothing.
    stopSession();
    if (trace_ != INVALID_PROCESSTRACE_HANDLE) {
      CloseTrace(trace_);
      trace_ = INVALID_PROCESSTRACE_HANDLE;
    }
    if (consumer_.joinable()) consumer_.join();
  }

  std::uint64_t eventsLost() override {
    std::vector<unsigned char> buffer = zeroedProperties();
    auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(buffer.data());
    if (ControlTraceW(0, kSessionName, p, EVENT_TRACE_CONTROL_QUERY) != ERROR_SUCCESS) return 0;
    return p->EventsLost;
  }

 private:
  bool startSession() {
    // The second round is for a name that was taken; other errors end the loop at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::vector<unsigned char> buffer = zeroedProperties();
      auto* p = reinterpret_cast<EVENT_TRACE_PROPERTIES*>(buffer.data());
      p->Wnode.Flags = WNODE_FLAG_TRACED_GUID;
      p->Wnode.ClientContext = 2;  // system time
      p->LogFileMode = EVENT_TRACE_REAL_TIME_MODE;
      // Sizes are in KB: 64 times 16 asks for 1 MB of buffers at least, 64 times 128 allows 8 MB.
      // The one-second flush timer delivers events in quiet periods too, when no buffer fills up.
      p->BufferSize = 64;
      p->MinimumBuffers = 16;
      p->MaximumBuffers = 128;
      p->FlushTimer = 1;
      TRACEHANDLE handle = 0;
      const ULONG status = StartTraceW(&handle, kSessionName, p);
      if (status == ERROR_ALREADY_EXISTS) {
        // Left over from an earlier run: take the name over.
        std::vector<unsigned char> stop = zeroedProperties();
        ControlTraceW(0, kSessionName, reinterpret_cast<EVENT_TRACE_PROPERTIES*>(stop.data()),
                      EVENT_TRACE_CONTROL_STOP);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        log_.write("StartTrace failed: " + std::to_string(status));
        return false;
      }
      session_ = handle;
      const ULONG enabled = EnableTraceEx2(session_, &kProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER,
                                           TRACE_LEVEL_INFORMATION, 0x30, 0, 0, nullptr);
      if (enabled != ERROR_SUCCESS) {
        log_.write("EnableTraceEx2 failed: " + std::to_string(enabled));
        // The session is already running here and would outlive the process if it were not
        // stopped.
        stopSession();
        return false;
      }
      return true;
    }
    return false;
  }

  void stopSession() {
    if (session_ == 0) return;
    std::vector<unsigned char> buffer = zeroedProperties();
    ControlTraceW(session_, nullptr, reinterpret_cast<EVENT_TRACE_PROPERTIES*>(buffer.data()),
                  EVENT_TRACE_CONTROL_STOP);
    session_ = 0;
  }

  void consume() {
    TRACEHANDLE handles[1] = {trace_};
    const ULONG status = ProcessTrace(handles, 1, nullptr, nullptr);
    if (status != ERROR_SUCCESS && status != ERROR_CANCELLED) {
      log_.write("ProcessTrace ended: " + std::to_string(status));
    }
    // Also called after an orderly close(). The callback must not call open() or close(), which
    // would join the very thread it runs on.
    if (onEnded_) onEnded_();
  }

  static void WINAPI onRecord(PEVENT_RECORD record) {
    auto* self = static_cast<EtwTraceSession*>(record->UserContext);
    if (!self || !self->onEvent_) return;
    NetworkEventRecord r;
    const GUID& g = record->EventHeader.ProviderId;
    r.provider.data1 = g.Data1;
    r.provider.data2 = g.Data2;
    r.provider.data3 = g.Data3;
    std::memcpy(r.provider.data4.data(), g.Data4, 8);
    r.id = record->EventHeader.EventDescriptor.Id;
    r.timestamp = static_cast<std::uint64_t>(record->EventHeader.TimeStamp.QuadPart);
    // Points into ETW's own buffer, valid only until this callback returns, so the sink must use
    // or copy the bytes before then.
    r.data = static_cast<const std::uint8_t*>(record->UserData);
    r.size = record->UserDataLength;
    self->onEvent_(r);
  }

  HelperLog& log_;
  EventSink onEvent_;
  EndedSink onEnded_;
  TRACEHANDLE session_ = 0;
  TRACEHANDLE trace_ = INVALID_PROCESSTRACE_HANDLE;
  std::thread consumer_;
};

}  // namespace

std::unique_ptr<TraceSession> makeSystemTraceSession(HelperLog& log) {
  return std::make_unique<EtwTraceSession>(log);
}

}  // namespace lanternwick
