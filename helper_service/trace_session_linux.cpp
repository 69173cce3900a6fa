#include "helper_service/trace_session.h"

namespace lanternwick {
namespace {

// Kernel network events are a Windows facility; the Linux console build records nothing and
// answers "traffic" and "endpoints" from empty tables.
class NoTraceSession : public TraceSession {
 public:
  explicit NoTraceSession(HelperLog& log) : log_(log) {}
  bool open(EventSink, EndedSink) override {
    log_.write("StartTrace failed: 50");
    return false;
  }
  void close() override {}
  std::uint64_t eventsLost() override { return 0; }

 private:
  HelperLog& log_;
};

}  // namespace

std::unique_ptr<TraceSession> makeSystemTraceSession(HelperLog& log) {
  return std::make_unique<NoTraceSession>(log);
}

}  // namespace lanternwick
