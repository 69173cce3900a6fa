// The traffic-control members over small stand-ins of the helper service (a Windows service)
// and of the rest of the application: the limiter switch's reported outcome, the helper's start
// and the undo of a connection-priority change the helper refuses.
#include "app/features/traffic_control/traffic_control_controller.h"
#include "app/core/json.h"
#include "app/features/helper_client/helper_transport.h"
#include "app/features/helper_client/windows_helper_client.h"
#include "app/features/traffic_control/traffic_control_components.h"
#include "fake_traffic_helper.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

#include <QFuture>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;
using test::runTask;

// The tests put this in the reply table under "status" to make the helper appear to be running.
constexpr const char* kHelperAnswering = R"({"ok":true,"status":{"enabled":true}})";

// Plays the helper service's pipe: each request is answered by its command from a table; a
// command the table lacks gets no answer.
class TrafficPartTransport : public HelperTransport {
 public:
  // Parsing is told not to throw, so a line that is not a JSON object is logged as an empty
  // command. The future returned is already finished; a command without a reply yields an empty
  // result at once instead of running into a timeout.
  QFuture<std::optional<std::string>> send(std::string line) override {
    const Json request = Json::parse(line, nullptr, false);
    const std::string command = request.is_object() ? request.value("cmd", "") : "";
    commands.push_back(command);
    const auto it = replies.find(command);
    std::optional<std::string> reply;
    if (it != replies.end()) reply = it->second;
    return QtFuture::makeReadyFuture(reply);
  }
  std::map<std::string, std::string> replies;
  std::vector<std::string> commands;
};

// Wires a controller to two separate helper doubles. The client talks through `transport`, which
// answers commands such as "metric_restore", while the upload shaper uses the `FakeTrafficHelper`.
// Setting one does not affect the other, so a test must configure the one its path goes through.
// The callbacks capture `this` and read the fields when called, which lets tests change them after
// construction but ties the rig to its place in memory.
struct TrafficPartRig {
  TrafficPartRig() {
    services.helperTransport = transport;
    services.helperClient = std::make_unique<WindowsHelperClient>(transport, true, 200ms);
    auto port = std::make_unique<test::FakeTrafficHelper>();
    // The raw pointer is taken before ownership moves to `services`, and is valid as long as
    // `services` keeps the port. The probe below is handled the same way.
    helper = port.get();
    services.helperPort = std::move(port);
    auto scripted = std::make_unique<test::ScriptedProbe>();
    UploadShaper::Dependencies deps;
    deps.helper = helper;
    deps.probe = scripted.get();
    services.probe = std::move(scripted);
    deps.capacity = [this] { return capacity; };
    deps.settingsFile = dir.file("upload-limit.json");
    deps.ownExecutable = "lanternwick.exe";
    deps.tickTimer = false;
    services.uploadShaper = std::make_unique<UploadShaper>(deps);

    TrafficControlHost host;
    host.notify = [this] { ++notifications; };
    // An event is stored as its name, a space and compact JSON, which is the form the expected
    // strings in the tests must have.
    host.sendEvent = [this](std::string name, Json properties) {
      events.push_back(name + " " + properties.dump());
    };
    host.onWindows = [this] { return windows; };
    host.boostLoaded = []() -> QCoro::Task<void> { co_return; };
    host.helperServiceState = [this]() -> QCoro::Task<HelperServiceState> {
      co_return serviceState;
    };
    host.startHelperService = [this]() -> QCoro::Task<ElevationLaunchResult> {
      ++launches;
      // The helper starts to answer whatever `launch` says, so a case that plays a declined or
      // failed start must also set `answersOnceLaunched` to false.
      if (answersOnceLaunched) transport->replies["status"] = kHelperAnswering;
      co_return launch;
    };
    part = std::make_unique<TrafficControlController>(services, changes, std::move(host));
  }
  // Runs in the destructor body, while the shaper and the temporary folder holding its settings
  // file still exist.
  ~TrafficPartRig() { runTask(services.uploadShaper->flush()); }

  // Members are destroyed in reverse order, so the order here matters: `part` goes before the
  // services it was built on, the services go before the values their callbacks read, and the
  // folder goes last.
  test::TempDir dir;
  std::shared_ptr<TrafficPartTransport> transport = std::make_shared<TrafficPartTransport>();
  test::FakeTrafficHelper* helper = nullptr;
  std::optional<double> capacity = 10'000'000;
  bool windows = true;
  HelperServiceState serviceState = HelperServiceState::stopped;
  ElevationLaunchResult launch = ElevationLaunchResult::launched;
  bool answersOnceLaunched = true;
  int launches = 0;
  int notifications = 0;
  std::vector<std::string> events;
  TrafficControlComponents services;
  ChangeNotifier changes;
  std::unique_ptr<TrafficControlController> part;
};

// The call returns true in every case, even when the limiter could not start, so the outcome has
// to be read from the event and from `running()`. Comparing the whole event list also proves that
// one switch sends exactly one event.
TEST(TrafficControlController, TheLimiterSwitchReportsWhyItDidNotStart) {
  struct Case {
    const char* name;
    // No status at all and a status of not enabled are different inputs that must both be reported
    // as "needs_helper".
    std::optional<HelperStatus> helperStatus;
    std::optional<double> capacity;
    bool on;
    const char* event;
    bool running;
  };
  const Case cases[] = {
      {"starts", HelperStatus{true}, 10'000'000, true,
       R"(shaper.switched {"on":true,"result":"running"})", true},
      {"no helper", std::nullopt, 10'000'000, true,
       R"(shaper.switched {"on":true,"result":"needs_helper"})", false},
      {"helper off", HelperStatus{false}, 10'000'000, true,
       R"(shaper.switched {"on":true,"result":"needs_helper"})", false},
      {"no speed test", HelperStatus{true}, std::nullopt, true,
       R"(shaper.switched {"on":true,"result":"needs_speed_test"})", false},
      {"off", HelperStatus{true}, 10'000'000, false,
       R"(shaper.switched {"on":false,"result":"off"})", false},
  };
  for (const auto& c : cases) {
    TrafficPartRig rig;
    rig.helper->statusAnswer = c.helperStatus;
    rig.capacity = c.capacity;
    EXPECT_TRUE(runTask(rig.part->setUploadShaperEnabled(c.on))) << c.name;
    EXPECT_EQ(rig.events, std::vector<std::string>{c.event}) << c.name;
    EXPECT_EQ(rig.part->uploadShaper().running(), c.running) << c.name;
    // Stops a limiter that did start before its rig is destroyed at the end of the iteration.
    if (c.running) runTask(rig.part->uploadShaper().stop(false, false));
  }
}

// Separates the ways a start can end. A declined prompt counts as one launch but not as a failure,
// while a failed launch sets the failure flag. For a service that is missing, the launch is set to
// succeed on purpose: the zero launches then show that it was never tried.
TEST(TrafficControlController, StartingTheHelperAsksForRightsOnlyWhenItIsStopped) {
  struct Case {
    const char* name;
    HelperServiceState state;
    ElevationLaunchResult launch;
    bool answersOnceLaunched;
    int launches;
    bool answering;
    bool startFailed;
  };
  const Case cases[] = {
      {"started", HelperServiceState::stopped, ElevationLaunchResult::launched, true, 1, true,
       false},
      {"prompt declined", HelperServiceState::stopped, ElevationLaunchResult::cancelled, false, 1,
       false, false},
      {"start failed", HelperServiceState::stopped, ElevationLaunchResult::failed, false, 1, false,
       true},
      {"not installed", HelperServiceState::missing, ElevationLaunchResult::launched, true, 0,
       false, false},
  };
  for (const auto& c : cases) {
    TrafficPartRig rig;
    rig.serviceState = c.state;
    rig.launch = c.launch;
    rig.answersOnceLaunched = c.answersOnceLaunched;
    runTask(rig.part->startHelper());
    EXPECT_EQ(rig.launches, c.launches) << c.name;
    // A status is present only if the transport has a "status" reply, and here the launch callback
    // is what adds it.
    EXPECT_EQ(rig.part->helperStatus().has_value(), c.answering) << c.name;
    EXPECT_EQ(rig.part->helperStartFailed(), c.startFailed) << c.name;
    // Known means that the question was settled, not that the helper answered: this holds in the
    // declined, failed and missing cases too, where the status itself is empty.
    EXPECT_TRUE(rig.part->helperStatusKnown()) << c.name;
    EXPECT_FALSE(rig.part->helperStarting()) << c.name;
    // A lower bound, so that further notifications do not break the test.
    EXPECT_GE(rig.notifications, 2) << c.name;
  }

  // Off Windows the helper is never asked.
  TrafficPartRig elsewhere;
  // Takes effect although the controller is already built, because `onWindows` reads the field on
  // each call. The empty command list then shows that neither call reached the pipe.
  elsewhere.windows = false;
  runTask(elsewhere.part->startHelper());
  runTask(elsewhere.part->refreshHelperStatus());
  EXPECT_TRUE(elsewhere.transport->commands.empty());
  EXPECT_FALSE(elsewhere.part->helperStatusKnown());
  EXPECT_EQ(elsewhere.launches, 0);
}

// Runs three undos on one rig: a refusal without a code, a refusal with one, then a success.
// Sharing the rig matters for the last step, since there has to be an earlier error and code for
// the success to clear.
TEST(TrafficControlController, UndoingARefusedConnectionPriorityKeepsTheHelpersReason) {
  TrafficPartRig rig;
  rig.windows = false;  // no links to read again afterwards
  rig.transport->replies["metric_restore"] = R"({"ok":false,"error":"Access is denied."})";
  const auto reason = runTask(rig.part->undoSession("connectionPriority"));
  EXPECT_EQ(reason, "Access is denied.");
  // What the screen shows afterwards is still the reason, not an emptied text.
  EXPECT_EQ(rig.part->connectionPriorityError(), "Access is denied.");
  // The event carries only the outcome; the helper's sentence stays out of it.
  EXPECT_EQ(rig.events, std::vector<std::string>{R"(connection_priority.restored {"ok":false})"});

  EXPECT_EQ(rig.part->connectionPriorityErrorCode(), std::nullopt);  // an older helper: no code

  // A helper that gives a code: the screen gets it beside the sentence.
  rig.transport->replies["metric_restore"] =
      R"({"ok":false,"error":"Windows refused to restore one adapter's priority.","code":"restore_refused"})";
  runTask(rig.part->undoSession("connectionPriority"));
  EXPECT_EQ(rig.part->connectionPriorityErrorCode(), "restore_refused");

  // A successful undo returns no reason and must empty both the sentence and the code left by the
  // refusal before it.
  rig.transport->replies["metric_restore"] = R"({"ok":true})";
  EXPECT_EQ(runTask(rig.part->undoSession("connectionPriority")), std::nullopt);
  EXPECT_EQ(rig.part->connectionPriorityError(), std::nullopt);
  EXPECT_EQ(rig.part->connectionPriorityErrorCode(), std::nullopt);
}

// Undoing the upload limit has two effects that can part ways: the setting in memory and the one
// on disk. The test blocks the disk in one case and expects the memory to change in both, with a
// reason returned only when the save failed.
TEST(TrafficControlController, UndoingUploadHogsSaysWhetherTheSettingWasSaved) {
  struct Case {
    const char* name;
    bool fileBlocked;  // a folder stands where the settings file goes: the write fails
  };
  for (const Case& c : {Case{"saved", false}, Case{"not saved", true}}) {
    SCOPED_TRACE(c.name);
    TrafficPartRig rig;
    const auto file = rig.dir.file("upload-limit.json");
    // Creating a subfolder turns the settings path itself into a folder that is not empty, so a
    // file can neither be opened there nor be moved over it.
    if (c.fileBlocked) std::filesystem::create_directories(file / "in-the-way");
    // The setting must begin as on, or finding it off after the undo would prove nothing.
    ASSERT_TRUE(rig.services.uploadShaper->settings().alwaysLimitEnabled());
    const auto reason = runTask(rig.part->undoSession("uploadHogs"));
    // Off for this run either way.
    EXPECT_FALSE(rig.services.uploadShaper->settings().alwaysLimitEnabled());
    if (c.fileBlocked) {
      ASSERT_TRUE(reason.has_value());
      // Only this part of the sentence is checked: it tells the user that the limit is off for now
      // but will return.
      EXPECT_NE(reason->find("comes back at the next start"), std::string::npos) << *reason;
    } else {
      EXPECT_EQ(reason, std::nullopt);
      // The file is read with no flush in between, so the undo must have written it by the time
      // its task finishes.
      std::ifstream in(file);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      // The match expects compact JSON, with no space after the colon.
      EXPECT_NE(text.find(R"("alwaysLimitEnabled":false)"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace lanternwick
