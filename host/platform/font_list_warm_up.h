#pragma once

#include <thread>

namespace lanternwick {

// Reads the system's font list on a thread of its own while the application connects to the
// window system, so that the window's first text does not wait for it on the UI thread.
//
// On Linux that is fontconfig's set-up: parsing its configuration files and loading its font
// caches, about a quarter of the UI thread's work before the first window, which Qt otherwise does
// at the first font it needs. fontconfig keeps one process-wide configuration, so what the thread
// builds is what Qt then finds. On Windows there is nothing to read ahead.
class FontListWarmUp {
 public:
  // Starts reading. Made before the QApplication.
  FontListWarmUp();
  // Waits for the reading to end.
  ~FontListWarmUp() { wait(); }

  FontListWarmUp(const FontListWarmUp&) = delete;
  FontListWarmUp& operator=(const FontListWarmUp&) = delete;

  // Waits for the reading to end: called before the first text is laid out, so that the UI
  // thread never builds a second configuration beside the thread's.
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace lanternwick
