// First window and idle memory of the release program, beside a minimal Qt Widgets program
// (bench/reference_window) started the same way on the same X display in the same run.
//
//   xvfb-run -a dbus-run-session -- build/release/bench/first_window_bench [--rounds N]
//            [--idle-seconds S] [--returning <support folder to copy in>]
//
// A desktop session has a session bus; without one (a bare xvfb-run) each program's D-Bus library
// forks dbus-launch as it starts, which write-protects the whole process for a moment: every page
// written after it faults again. The bench says so when it finds no bus.
//
// Each round starts both programs in a fresh network namespace holding only loopback (the
// program probes public addresses; here they reach nothing) with a fresh home folder, takes the
// time from the start to the mapping of the process's first top-level window (the X server's
// MapNotify for a window whose _NET_WM_PID is the child), waits the idle time, then reads the
// resident set and the private memory (/proc/<pid>/smaps_rollup). Needs root for the namespace.
// At the mapping it also reads the processor time the process had had until then, its main
// thread's and all its threads' (/proc/<pid>/task/*/schedstat): on a busy machine the wait for a
// processor swings the first window's time from round to round, the work done before it much less.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Display {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t pidAtom = 0;
};

std::optional<Display> openDisplay() {
  Display d;
  int screenNumber = 0;
  d.connection = xcb_connect(nullptr, &screenNumber);
  if (!d.connection || xcb_connection_has_error(d.connection)) return std::nullopt;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(d.connection));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&it);
  d.root = it.data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(d.connection, d.root, XCB_CW_EVENT_MASK, &mask);
  const char* name = "_NET_WM_PID";
  auto cookie = xcb_intern_atom(d.connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  if (auto* reply = xcb_intern_atom_reply(d.connection, cookie, nullptr)) {
    d.pidAtom = reply->atom;
    std::free(reply);
  }
  xcb_flush(d.connection);
  return d;
}

std::optional<pid_t> windowPid(const Display& d, xcb_window_t window) {
  auto cookie = xcb_get_property(d.connection, 0, window, d.pidAtom, XCB_ATOM_CARDINAL, 0, 1);
  auto* reply = xcb_get_property_reply(d.connection, cookie, nullptr);
  if (!reply) return std::nullopt;
  std::optional<pid_t> pid;
  if (xcb_get_property_value_length(reply) == 4) {
    pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
  }
  std::free(reply);
  return pid;
}

// Nanoseconds on a processor of one thread (the first field of its schedstat).
double processorNs(const std::filesystem::path& schedstat) {
  std::ifstream in(schedstat);
  double ns = 0;
  in >> ns;
  return ns;
}

struct ProcessorTime {
  double mainMs = 0;  // the main (UI) thread's
  double allMs = 0;   // every thread's
};

ProcessorTime processorTimeOf(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  ProcessorTime t;
  t.mainMs = processorNs(process / "schedstat") / 1e6;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(process / "task", ec), end; !ec && it != end;
       it.increment(ec)) {
    t.allMs += processorNs(it->path() / "schedstat") / 1e6;
  }
  return t;
}

struct Shown {
  double ms = 0;
  ProcessorTime processor;
};

// Waits for a top-level window of `pid` to be mapped; the milliseconds since `start`, and the
// processor time the process had had by then.
std::optional<Shown> waitForMappedWindow(const Display& d, pid_t pid, Clock::time_point start,
                                         std::chrono::seconds limit) {
  const int fd = xcb_get_file_descriptor(d.connection);
  while (Clock::now() - start < limit) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(d.connection)) {
      const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
      const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
      std::free(event);
      if (mapped && windowPid(d, window) == pid) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return Shown{ms, processorTimeOf(pid)};
      }
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20);
    if (xcb_connection_has_error(d.connection)) return std::nullopt;
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return std::nullopt;  // ended without a window
  }
  return std::nullopt;
}

struct Memory {
  double residentMb = 0;
  double privateMb = 0;
};

// Kilobyte fields of /proc/<pid>/smaps_rollup.
Memory memoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {  // the first line names the range, the rest are "Key: n kB"
    std::istringstream fields(line);
    std::string key;
    double kb = 0;
    if (!(fields >> key >> kb)) continue;
    if (key == "Rss:") m.residentMb = kb / 1024;
    if (key == "Private_Clean:" || key == "Private_Dirty:") m.privateMb += kb / 1024;
  }
  return m;
}

struct Round {
  double firstWindowMs = 0;
  ProcessorTime processor;
  Memory memory;
};

std::optional<Round> runOnce(const Display& d, const std::string& program,
                             const std::filesystem::path& home, int idleSeconds) {
  const Clock::time_point start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // unshare execs the program itself, so the child's pid is the program's.
    ::execlp("unshare", "unshare", "--net", "--", program.c_str(), static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  const auto shown = waitForMappedWindow(d, pid, start, std::chrono::seconds(20));
  Round round;
  if (shown) {
    round.firstWindowMs = shown->ms;
    round.processor = shown->processor;
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    round.memory = memoryOf(pid);
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return shown ? std::optional(round) : std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return shown ? std::optional(round) : std::nullopt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int idleSeconds = 5;
  std::optional<std::filesystem::path> returning;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--idle-seconds" && i + 1 < argc)
      idleSeconds = std::max(0, std::atoi(argv[++i]));
    else if (a == "--returning" && i + 1 < argc)
      returning = argv[++i];
    else {
      std::fprintf(
          stderr,
          "usage: first_window_bench [--rounds N] [--idle-seconds S] [--returning <folder>]\n");
      return 2;
    }
  }
  const auto display = openDisplay();
  if (!display) {
    std::fprintf(stderr, "first_window_bench: no X display (run it under xvfb-run -a)\n");
    return 2;
  }
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    // Without a session bus the D-Bus library of both programs forks dbus-launch as they start,
    // and every page either writes after that fork faults once more: not what a desktop does.
    std::fprintf(stderr,
                 "first_window_bench: no session bus; both programs fork dbus-launch as they "
                 "start (run it under dbus-run-session to measure as on a desktop)\n");
  }
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
  const std::string lanternwick = (self.parent_path() / "host" / "Lanternwick").string();
  const std::string reference = (self / "reference_window").string();
  std::vector<double> oursMs, refMs, oursRss, refRss, oursPrivate, refPrivate;
  std::vector<double> oursMain, refMain, oursAll, refAll;
  for (int r = 0; r < rounds; ++r) {
    const auto home =
        std::filesystem::temp_directory_path() /
        ("first-window-bench-" + std::to_string(::getpid()) + "-" + std::to_string(r));
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    if (returning) {
      std::filesystem::create_directories(home / ".local/share" / "Lanternwick");
      std::filesystem::copy(*returning, home / ".local/share" / "Lanternwick" / "Lanternwick",
                            std::filesystem::copy_options::recursive);
    }
    // Alternating order: whichever goes first does not always meet a cold cache.
    const bool referenceFirst = r % 2 == 1;
    std::optional<Round> ours, ref;
    if (referenceFirst) ref = runOnce(*display, reference, home, idleSeconds);
    ours = runOnce(*display, lanternwick, home, idleSeconds);
    if (!referenceFirst) ref = runOnce(*display, reference, home, idleSeconds);
    std::filesystem::remove_all(home);
    if (!ours || !ref) {
      std::fprintf(stderr, "round %d: %s showed no window within 20 s\n", r + 1,
                   ours ? "the reference" : "Lanternwick");
      return 1;
    }
    std::printf(
        "round %d: first window %.0f ms (reference %.0f ms, ratio %.2f); processor time before "
        "it, main thread %.0f ms (reference %.0f ms), all threads %.0f ms (reference %.0f ms); "
        "resident %.1f MB (reference %.1f MB); private %.1f MB (reference %.1f MB)\n",
        r + 1, ours->firstWindowMs, ref->firstWindowMs, ours->firstWindowMs / ref->firstWindowMs,
        ours->processor.mainMs, ref->processor.mainMs, ours->processor.allMs, ref->processor.allMs,
        ours->memory.residentMb, ref->memory.residentMb, ours->memory.privateMb,
        ref->memory.privateMb);
    std::fflush(stdout);
    oursMs.push_back(ours->firstWindowMs);
    refMs.push_back(ref->firstWindowMs);
    oursMain.push_back(ours->processor.mainMs);
    refMain.push_back(ref->processor.mainMs);
    oursAll.push_back(ours->processor.allMs);
    refAll.push_back(ref->processor.allMs);
    oursRss.push_back(ours->memory.residentMb);
    refRss.push_back(ref->memory.residentMb);
    oursPrivate.push_back(ours->memory.privateMb);
    refPrivate.push_back(ref->memory.privateMb);
  }
  std::printf(
      "median: first window %.0f ms, reference %.0f ms, ratio %.2f; idle resident %.1f MB, "
      "reference %.1f MB, ratio %.2f; idle private %.1f MB, reference %.1f MB\n",
      median(oursMs), median(refMs), median(oursMs) / median(refMs), median(oursRss),
      median(refRss), median(oursRss) / median(refRss), median(oursPrivate), median(refPrivate));
  std::printf(
      "median processor time before the first window: main thread %.0f ms, reference %.0f ms, "
      "ratio %.2f; all threads %.0f ms, reference %.0f ms, ratio %.2f\n",
      median(oursMain), median(refMain), median(oursMain) / median(refMain), median(oursAll),
      median(refAll), median(oursAll) / median(refAll));
  return 0;
}
