// The runner of a wake with its real parts: the log in the support folder, the light check over
// its own HTTP client against a loopback worker, telemetry to a loopback backend with the
// stored identity only. The key store is an in-memory one; the interface names are given.
#include "app/features/watch_probe/watch_probe_runner.h"

#include "app/core/signal_wait.h"
#include "app/features/identity/file_desktop_billing_identity_store.h"

#include "support/loopback_http_server.h"
#include "support/loopback_worker_fixture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Stands in for the system's key store. Tests plant values straight into `entries`, which leaves
// `writes` at zero, so that counter shows only what the code under test stored.
class MemoryKeyStore final : public SecureKeyStorage {
 public:
  QCoro::Task<std::optional<std::string>> read(std::string key) override {
    // Makes the caller really suspend, as a store that answers later would, instead of finishing
    // within the call.
    co_await sleepFor(1ms);
    const auto it = entries.find(key);
    if (it == entries.end()) co_return std::nullopt;
    // A copy: QCoro's co_return moves from what it is given.
    std::optional<std::string> value = it->second;
    co_return value;
  }
  QCoro::Task<void> write(std::string key, std::string value) override {
    // Counted before the pause, so even a write that never completes is noticed.
    ++writes;
    co_await sleepFor(1ms);
    entries[key] = value;
  }
  std::map<std::string, std::string> entries;
  int writes = 0;
};

// A missing file gives 0, because the first read from the unopened stream already fails.
std::size_t wakeLogLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Gives each test its own folder, key store and telemetry backend beside the fixture's worker. The
// backend accepts everything with 202 and records it, so the tests judge what was sent from its
// requests.
class WatchWakeRunner : public test::LoopbackWorkerFixture {
 protected:
  test::TempDir dir;
  std::shared_ptr<MemoryKeyStore> keys = std::make_shared<MemoryKeyStore>();
  test::LoopbackHttpServer backend{[](const test::RecordedRequest&) { return test::answer(202); }};
  std::vector<std::string> names{"lo", "wlan0"};

  std::unique_ptr<WatchProbeRunner> runner() {
    WatchWakeSettings settings;
    settings.supportFolder = dir.path();
    settings.apiBaseUrl = backend.url(QString()).toString().toStdString();
    settings.workerBaseUrl = workerBaseUrl().toString().toStdString();
    settings.keyStorage = keys;
    // Read when the runner asks, so a test may change `names` after building it. The captured
    // pointer also means that the runner must not outlive the fixture.
    settings.interfaceNames = [this] { return names; };
    return makeWatchWakeRunner(std::move(settings));
  }
  // Lists the event names in the order the requests arrived. An event may stand alone as the body
  // or be the first entry of an `events` array; later entries of an array are not looked at. A
  // body that is not JSON parses to a discarded value instead of throwing, and is then skipped
  // because it contains no `name`.
  std::vector<std::string> sentNames() const {
    std::vector<std::string> out;
    for (const auto& request : backend.requests()) {
      if (request.path() != "/api/telemetry/ingest") continue;
      const Json body = Json::parse(request.body.toStdString(), nullptr, false);
      const Json& record =
          body.contains("events") && body["events"].is_array() && !body["events"].empty()
              ? body["events"][0]
              : body;
      if (record.contains("name")) out.push_back(record["name"].get<std::string>());
    }
    return out;
  }
  std::filesystem::path logFile() const { return dir.path() / WatchProbeLog::kFileName; }
};

// Without an identity the events have nowhere to go, so the two lines must remain on disk for a
// later wake. The key store and the identity file are both checked, since an identity could be
// created in either.
TEST_F(WatchWakeRunner, WithoutAStoredIdentityTheLogStaysAndNoIdentityIsMade) {
  auto wake = runner();
  test::runTask(wake->onWake(std::nullopt), 60s);
  EXPECT_EQ(wakeLogLines(logFile()), 2u);  // received, completed
  EXPECT_TRUE(backend.requests().empty());
  EXPECT_EQ(keys->writes, 0);
  EXPECT_FALSE(std::filesystem::exists(FileDesktopBillingIdentityStore(dir.path()).filePath()));
  // Telemetry's identity store never makes one either.
  auto identity = std::make_shared<SecureDesktopBillingIdentityStore>(
      keys, std::make_shared<FileDesktopBillingIdentityStore>(dir.path()));
  StoredIdentityOnly storedOnly(identity);
  try {
    // Reaching the next line means that loadOrCreate() succeeded, so the failure is recorded there
    // explicitly; the expected path goes through the catch.
    test::runTask(storedOnly.loadOrCreate());
    ADD_FAILURE() << "an identity was made";
  } catch (const IdentityStoreError& error) {
    EXPECT_STREQ(error.what(), "identity unavailable");
  }
  EXPECT_EQ(keys->writes, 0);
}

// The counterpart of the test above: the same wake, but with an identity placed directly in the
// key store. Both events must arrive with that identity's token, after which the log file is
// removed.
TEST_F(WatchWakeRunner, WithAStoredIdentityTheWakesEventsGoToTelemetryAndTheLogIsGone) {
  const DesktopBillingIdentity stored = FileDesktopBillingIdentityStore::generateIdentity();
  keys->entries[SecureDesktopBillingIdentityStore::kSecureKey] = stored.toJsonText();
  auto wake = runner();
  test::runTask(wake->onWake(std::string("2026-12-15T01:00:00Z")), 60s);
  EXPECT_FALSE(std::filesystem::exists(logFile()));
  EXPECT_EQ(sentNames(),
            (std::vector<std::string>{"watch.wake_received", "watch.check_completed"}));
  for (const auto& request : backend.requests()) {
    EXPECT_EQ(request.header("authorization").toStdString(), "Bearer " + stored.token());
  }
  EXPECT_EQ(keys->writes, 0);
}

// Neither lo nor eth0 counts as Wi-Fi. No identity is stored, so the log remains and its second
// line can be read for the reason; the worker must not even see a connection.
TEST_F(WatchWakeRunner, OffWifiTheCheckIsSkippedWithoutTraffic) {
  names = {"lo", "eth0"};
  auto wake = runner();
  test::runTask(wake->onWake(std::nullopt), 30s);
  std::ifstream in(logFile());
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_NE(second.find("\"watch.check_skipped\""), std::string::npos);
  EXPECT_NE(second.find("\"not_wifi\""), std::string::npos);
  EXPECT_EQ(worker().stats().connectionsAccepted, 0);
}

// Asks the real system, where lo is the loopback interface's name on Linux.
TEST(WatchWakeInterfaces, ThisComputersInterfacesAreListed) {
  const auto names = systemInterfaceNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "lo"), names.end());
}

}  // namespace
}  // namespace lanternwick
