// The client's socket side against the real helper server (the Linux stand-in for the pipe).
#include "app/features/helper_client/named_pipe_helper_transport.h"
#include "app/features/helper_client/windows_helper_client.h"
#include "support/run_task.h"
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

// Client and server run in this one test process, so its own path is both the client the server
// allows and the server the client expects.
std::filesystem::path ownExe() {
  return std::filesystem::read_symlink("/proc/self/exe");
}

// Runs a real PipeServer on a thread with a socket in a temp folder. start is separate from SetUp
// so that a test can bring the server up again with another allowed client.
class HelperOverSocket : public ::testing::Test {
 protected:
  void SetUp() override { start(ownExe()); }
  void start(std::filesystem::path allowedClient) {
    PipeServerConfig config;
    config.name = (sockets.path() / "helper.sock").string();
    config.allowedClient = std::move(allowedClient);
    server = std::make_unique<PipeServer>(
        config,
        [this](std::string_view line, PeerStanding standing) {
          // Counts the lines that get as far as the handler, so zero means that no request was
          // passed on. It is atomic because the server thread writes it while the test reads it.
          ++handled;
          return rig.services.dispatcher.handleLine(line, standing);
        },
        rig.services.log);
    thread = std::thread([this] { server->serve(); });
    for (int i = 0; i < 200 && !std::filesystem::exists(config.name); ++i)
      std::this_thread::sleep_for(5ms);
    // By now the socket exists or a second has gone by, in 200 waits of 5 ms, so a client does not
    // normally race the server's start.
    endpoint = {config.name, ownExe(), 1000ms};
  }
  void TearDown() override {
    // The stop has to come before the join, which would otherwise wait for a serve that has no
    // reason to return.
    server->requestStop();
    thread.join();
  }
  WindowsHelperClient client(HelperPipeEndpoint e) {
    return WindowsHelperClient(std::make_shared<NamedPipeHelperTransport>(std::move(e)));
  }

  test::TempFolder sockets;
  test::HelperRig rig;
  std::unique_ptr<PipeServer> server;
  std::thread thread;
  HelperPipeEndpoint endpoint;
  std::atomic<int> handled{0};
};

TEST_F(HelperOverSocket, OperationsReachTheHelper) {
  WindowsHelperClient c = client(endpoint);
  const auto status = test::runTask(c.status());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->enabled);
  EXPECT_TRUE(test::runTask(c.renewLease()));
  // Has a name but neither DSCP nor a limit, so the refusal shows that the helper's own answer
  // travels back to the client.
  HelperPolicyRequest p;
  p.name = "lanternwick-shaper-00000000000000000000000000000000";
  EXPECT_EQ(test::runTask(c.setPolicy(p)),
            (HelperFailure{"bad_request", "A policy needs DSCP or an upload limit."}));
  // Turned off last, because the calls after it are answered as off.
  EXPECT_TRUE(test::runTask(c.setEnabled(false)));
  EXPECT_EQ(test::runTask(c.setInterfaceMetric(3)),
            (HelperFailure{"helper_off", "Lanternwick Helper is turned off."}));
  EXPECT_EQ(test::runTask(c.traffic(3)), std::nullopt);
}

TEST_F(HelperOverSocket, AnotherProgramOnTheSocketGetsNoRequest) {
  HelperPipeEndpoint impostor = endpoint;
  impostor.expectedServer = "/opt/lanternwick/LanternwickHelper";
  WindowsHelperClient c = client(impostor);
  EXPECT_EQ(test::runTask(c.restoreInterfaceMetrics()),
            (HelperFailure{"not_running", "Lanternwick Helper is not running."}));
  // The client must find out who is at the other end before it sends; a check made afterwards
  // would leave a handled line.
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(HelperOverSocket, AHelperThatRefusesThisProgramCountsAsNotRunning) {
  // Stops the server from SetUp first: assigning to a thread that is still joinable would end the
  // program.
  TearDown();
  start("/opt/lanternwick/Lanternwick");
  WindowsHelperClient c = client(endpoint);
  EXPECT_EQ(test::runTask(c.setInterfaceMetric(3)),
            (HelperFailure{"not_running", "Lanternwick Helper is not running."}));
  EXPECT_FALSE(test::runTask(c.status()));
  EXPECT_EQ(handled.load(), 0);
}

TEST_F(HelperOverSocket, NoHelperAnswersAtOnce) {
  HelperPipeEndpoint absent = endpoint;
  absent.name = (sockets.path() / "absent.sock").string();
  WindowsHelperClient c = client(absent);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(test::runTask(c.status()));
  // Stays below the endpoint's 1000 ms timeout, so the answer cannot come from waiting that
  // timeout out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 900ms);
}

TEST(HelperReplyLine, FirstLineOnlyAndMalformedUtf8Replaced) {
  EXPECT_EQ(replyLineFrom("{\"a\":1}\n{\"b\":2}\n"), "{\"a\":1}");
  // Text without a newline is an unfinished reply and gives none, even if it is complete JSON.
  EXPECT_EQ(replyLineFrom("{\"a\":1}"), std::nullopt);
  // The valid é is kept. FF, a C3 with no second byte and the cut-off pair E2 82 each become one
  // replacement mark, three in all.
  EXPECT_EQ(replyLineFrom("\"caf\xC3\xA9 \xFF\xC3 \xE2\x82\"\n"),
            "\"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\"");
  EXPECT_EQ(sanitizedUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD");  // a lone surrogate
}

}  // namespace
}  // namespace lanternwick
