// The Win32 sides of the main program's platform interfaces, run under Wine (or Windows). Qt-free.
#include "host/platform/instance_start.h"
#include "host/platform/network_change_notifier.h"
#include "host/platform/network_path.h"
#include "host/platform/session_end_watcher.h"
#include "host/platform/single_instance.h"
#include "host/platform/system_counters.h"
#include "host/platform/system_theme.h"
#include "win32/utf16.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Runs the calling thread's message loop until `done` or the time-out.
template <typename Done>
bool pumpUntil(Done done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the queue is read, and the queue is emptied completely before
  // the clock is looked at, so messages already waiting are handled even when the time-out is very
  // short.
  while (!done()) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::Sleep(5);
  }
  return true;
}

bool windowsCanBeCreated() {
  HWND probe = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  ::DestroyWindow(probe);
  return true;
}

constexpr const char* kNoWindows =
    "no window can be created here (Wine has no display for its graphics driver)";

// The first instance on a thread of its own, as another process would run it: it owns the
// mutex, keeps its window and pumps its messages until asked to end, then ends without
// releasing the mutex.
class FirstInstance {
 public:
  FirstInstance() {
    // A Win32 mutex belongs to the thread that took it, which could take it again, and a window's
    // messages arrive at the thread that made it. Claiming, receiving and pumping therefore share
    // this one thread, apart from the test's.
    thread_ = std::thread([this] {
      auto instance = createSingleInstance();
      const bool owned = instance->claim() == SingleInstance::Claim::Owned;
      const bool receiving = owned && instance->receiveShowRequests([this] { ++shows; });
      // Set before the pump starts, so ready() returns while this thread goes on serving; the 60 s
      // limit ends the pump even if nobody asks.
      ready_.set_value(owned && receiving);
      pumpUntil([this] { return stop_.load(); }, 60s);
    });
  }
  ~FirstInstance() { end(); }
  // May be called once for each object: a promise gives out its future a single time and throws at
  // the second get_future().
  bool ready() { return ready_.get_future().get(); }
  // Can run twice, from a test and then from the destructor: the second call finds the thread no
  // longer joinable.
  void end() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> shows{0};

 private:
  std::promise<bool> ready_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Unlike pumpUntil, this handles no messages of the calling thread; it suits conditions that
// another thread brings about.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(WindowsSingleInstance, UsesTheProgramsNames) {
  const SingleInstanceNames names;
  EXPECT_EQ(names.mutexName, "Local\\Lanternwick.SingleInstance");
  EXPECT_EQ(names.windowClass, "LANTERNWICK_RUNNER_WIN32_WINDOW");
  EXPECT_EQ(names.showMessage, "LanternwickShowMainWindow");
  // Registering the same text gives the same number throughout the session, in the range 0xC000 to
  // 0xFFFF; two processes can agree on a message this way.
  const UINT id = ::RegisterWindowMessageW(L"LanternwickShowMainWindow");
  EXPECT_GE(id, 0xC000u) << "a registered message";
  EXPECT_EQ(::RegisterWindowMessageW(L"LanternwickShowMainWindow"), id) << "stable";
}

TEST(WindowsSingleInstance, ASecondStartShowsTheFirstAndGivesWay) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << kNoWindows;
  FirstInstance first;
  ASSERT_TRUE(first.ready());
  EXPECT_NE(::FindWindowW(L"LANTERNWICK_RUNNER_WIN32_WINDOW", nullptr), nullptr);

  auto second = createSingleInstance();
  EXPECT_EQ(decideStart(*second, "C:\\Lanternwick\\Lanternwick.exe --launched-at-login"),
            StartDecision::GiveWay);
  // The message is handled on the first instance's thread, maybe after decideStart has returned,
  // so the count is waited for.
  EXPECT_TRUE(waitFor([&] { return first.shows == 1; })) << "the show message arrived";
}

TEST(WindowsSingleInstance, AnElevatedStartTakesOverWhenTheFirstEndsAndGivesWayOtherwise) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << kNoWindows;
  auto first = std::make_unique<FirstInstance>();
  ASSERT_TRUE(first->ready());

  // The relaunch flag makes decideStart wait for the mutex; the first instance keeps it beyond 200
  // ms, so this start gives way and asks for the window like a plain one.
  auto impatient = createSingleInstance();
  EXPECT_EQ(decideStart(*impatient, "Lanternwick.exe --elevated-relaunch", 200ms),
            StartDecision::GiveWay);
  EXPECT_TRUE(waitFor([&] { return first->shows == 1; }));

  auto elevated = createSingleInstance();
  // decideStart blocks while it waits, so it runs on a thread of its own and leaves this one free
  // to end the first instance. The flag counts even inside a longer word, as in the
  // "x--elevated-relaunchx" given here.
  auto decision = std::async(std::launch::async, [&] {
    return decideStart(*elevated, "\"Lanternwick.exe\" x--elevated-relaunchx", 20s);
  });
  std::this_thread::sleep_for(100ms);
  first->end();  // ends without releasing: the mutex is abandoned
  EXPECT_EQ(decision.get(), StartDecision::Run);

  auto later = createSingleInstance();
  EXPECT_EQ(later->claim(), SingleInstance::Claim::HeldElsewhere)
      << "the elevated copy owns the mutex now";
}

TEST(WindowsSessionEnd, OnlyAnEndingSessionIsReported) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << kNoWindows;
  auto watcher = createSessionEndWatcher();
  int endings = 0;
  ASSERT_TRUE(watcher->start([&] { ++endings; }));
  HWND sink = ::FindWindowW(L"LanternwickSessionEndSink", nullptr);
  ASSERT_NE(sink, nullptr);
  // SendMessageW to a window of the same thread calls its procedure directly, so the count can be
  // checked at once without a pump.
  EXPECT_EQ(::SendMessageW(sink, WM_QUERYENDSESSION, 0, 0), TRUE) << "no objection";
  ::SendMessageW(sink, WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(endings, 0) << "the session end was cancelled";
  ::SendMessageW(sink, WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(endings, 1);
}

TEST(WindowsNetworkChanges, EveryPostedNoticeReachesTheCallbackOnThisThread) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << kNoWindows;
  auto notifier = createNetworkChangeNotifier();
  int changes = 0;
  const DWORD thread = ::GetCurrentThreadId();
  bool otherThread = false;
  notifier->start([&] {
    ++changes;
    otherThread = otherThread || ::GetCurrentThreadId() != thread;
  });
  HWND sink = ::FindWindowExW(HWND_MESSAGE, nullptr, L"LanternwickNetworkChangeSink", nullptr);
  ASSERT_NE(sink, nullptr);
  // What the system's callbacks do, from a thread of their own.
  std::thread([sink] {
    ::PostMessageW(sink, WM_APP + 120, 0, 0);
    ::PostMessageW(sink, WM_APP + 120, 0, 0);
  }).join();
  // Both posts are queued by now, but the callback runs only when this thread pumps its messages;
  // two notices must make two calls, not one merged.
  EXPECT_TRUE(pumpUntil([&] { return changes == 2; }));
  EXPECT_FALSE(otherThread);
  notifier->stop();
}

TEST(WindowsNetworkChanges, RegistersRouteAndInterfaceNotifications) {
  if (!windowsCanBeCreated()) GTEST_SKIP() << kNoWindows;
  auto notifier = createNetworkChangeNotifier();
  if (!notifier->start([] {})) {
    GTEST_SKIP() << "NotifyRouteChange2 or NotifyIpInterfaceChange is refused here";
  }
  notifier->stop();
  EXPECT_TRUE(notifier->start([] {})) << "a new watch after a stop";
  notifier->stop();
  notifier->stop();
}

// Also where GetIpInterfaceEntry is missing (Wine 8): the call is looked up at run time.
TEST(WindowsNetworkPath, TheForwardTableGivesAKnownKind) {
  const std::optional<std::string> kind = createNetworkPathReader()->connectionKind();
  // No value means the table could not be read; "none" in the list below is a proper answer.
  if (!kind) GTEST_SKIP() << "GetIpForwardTable2 is not available here";
  const std::vector<std::string> kinds = {"wifi", "ethernet", "cellular", "other", "none"};
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), *kind), kinds.end()) << *kind;
}

TEST(WindowsSystemCounters, ReadsTheSystemAndListsThisProcess) {
  const SystemCounters counters = createSystemCounterReader()->read(true);
  // The fallbacks are chosen to fail: a missing uptime turns into 0 here and into 1 below, and a
  // missing own CPU time into -1, while a true 0 passes there.
  EXPECT_GT(counters.uptimeMicros.value_or(0), 0);
  EXPECT_EQ(counters.uptimeMicros.value_or(1) % 1000, 0);
  EXPECT_GT(counters.cores.value_or(0), 0);
  if (counters.cpuTicks) {
    EXPECT_EQ(counters.cpuTicks->at(3), 0);
  }
  EXPECT_GE(counters.selfCpuMicros.value_or(-1), 0);
  EXPECT_GT(counters.physicalBytes.value_or(0), 0);
  EXPECT_TRUE(counters.pressure == 1 || counters.pressure == 2 || counters.pressure == 4);
  ASSERT_TRUE(counters.apps.has_value());
  // Matches the file name, so the test program has to be built under exactly this name.
  const auto self = std::find_if(
      counters.apps->begin(), counters.apps->end(),
      [](const ProcessMemory& process) { return process.name == "host_platform_win_tests.exe"; });
  ASSERT_NE(self, counters.apps->end()) << "this process is listed";
  EXPECT_GT(self->bytes, 0);
  EXPECT_GT(self->id.size(), self->name.size()) << "the id is the full image path";

  EXPECT_FALSE(createSystemCounterReader()->read(false).apps.has_value());
}

TEST(WindowsSystemTheme, TheDarkTitleBarFollowsAppsUseLightTheme) {
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // The test writes the current user's real setting, so the value found is kept and put back near
  // the end; when there was none, the deletion has already restored that.
  const std::optional<std::uint32_t> saved = readAppsUseLightTheme();
  const auto set = [&](DWORD value) {
    return ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value,
                             sizeof(value)) == ERROR_SUCCESS;
  };
  ASSERT_TRUE(set(0));
  EXPECT_EQ(readAppsUseLightTheme(), 0u);
  EXPECT_EQ(darkTitleBarFor(readAppsUseLightTheme()), true);
  ASSERT_TRUE(set(1));
  EXPECT_EQ(darkTitleBarFor(readAppsUseLightTheme()), false);
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  EXPECT_EQ(readAppsUseLightTheme(), std::nullopt);
  EXPECT_EQ(darkTitleBarFor(std::nullopt), std::nullopt) << "the system default stays";
  EXPECT_FALSE(applySystemTheme(nullptr));
  if (saved) set(*saved);

  MSG message{};
  message.message = WM_DWMCOLORIZATIONCOLORCHANGED;
  EXPECT_TRUE(isThemeChangeMessage(&message));
  message.message = WM_SIZE;
  EXPECT_FALSE(isThemeChangeMessage(&message));
}

TEST(Win32Text, StrictFromUtf8AndLenientToUtf8) {
  EXPECT_EQ(win32::utf8ToWide("caf\xC3\xA9"), L"caf\u00e9");
  EXPECT_EQ(win32::utf8ToWide("bad\xFF"), L"");
  EXPECT_EQ(win32::utf8ToWide("\xED\xA0\x80"), L"") << "an encoded surrogate";
  EXPECT_EQ(win32::wideToUtf8(L"C:\\Games\\caf\u00e9.exe"), "C:\\Games\\caf\xC3\xA9.exe");
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(win32::wideToUtf8(unpaired),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace lanternwick
