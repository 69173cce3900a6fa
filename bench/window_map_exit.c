// Preloaded into a program (LD_PRELOAD) to end it the moment it maps its first window, so that
// what it did before, and only that, can be counted: its page faults and processor time under
// `perf stat`, its instructions under callgrind (bench/first_window_counts).
#include <stdint.h>
#include <unistd.h>

// libxcb's own layout of the call's result; the process never returns from the call.
typedef struct {
  unsigned int sequence;
} xcb_void_cookie_t;

xcb_void_cookie_t xcb_map_window(void* connection, uint32_t window) {
  (void)connection;
  (void)window;
  _exit(0);
}
