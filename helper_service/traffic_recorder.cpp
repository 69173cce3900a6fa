/*
 * Starts and stops the recording and reports its state. The session's thread feeds the table
 * directly and clears running_ when the session ends by itself, so that a later start() opens it
 * again.
 */
#include "helper_service/traffic_recorder.h"

namespace lanternwick {

bool TrafficRecorder::start() {
  std::lock_guard lock(control_);
  if (running_.load()) return true;
  TrafficTable& table = table_;
  std::atomic<bool>& running = running_;
  // The end callback takes no lock, because stop() holds control_ while close() waits for that
  // thread.
  if (!session_.open([&table](const NetworkEventRecord& r) { table.onEvent(r); },
                     [&running] { running.store(false); })) {
    return false;
  }
  // Stored before running_, so that a reader who sees true also finds the new start time.
  startedAt_.store(table_.now());
  running_.store(true);
  log_.write("Recording network events.");
  return true;
}

void TrafficRecorder::stop() {
  std::lock_guard lock(control_);
  session_.close();
  running_.store(false);
}

std::string TrafficRecorder::statusJson() {
  const std::uint64_t lost = session_.eventsLost();
  const bool recording = running_.load();
  const std::int64_t seconds = recording ? table_.now() - startedAt_.load() : 0;
  return "{\"recording\":" + std::string(recording ? "true" : "false") +
         ",\"events\":" + std::to_string(table_.events()) +
         ",\"eventsLost\":" + std::to_string(lost) +
         ",\"secondsRecording\":" + std::to_string(seconds) +
         ",\"programs\":" + std::to_string(table_.programCount()) + "}";
}

}  // namespace lanternwick
