/*
 * Drives the helper's run loop over fakes, then the built helper program through its command line.
 * The loop tests prepare the state folder or the fakes first, because the start-up work depends on
 * them, then call run and judge the outcome by the log, the recorded scripts, the files or the
 * trace fake. Where the stop signal is raised before run, the loop does its start and stop work on
 * the test's own thread and returns.
 */
#include "tests/helper_service/helper_fakes.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <thread>

namespace lanternwick {
namespace {

using namespace std::chrono_literals;

const std::string kShaper = "lanternwick-shaper-0123456789abcdef0123456789abcdef";

PipeServerConfig socketIn(const test::TempFolder& folder) {
  PipeServerConfig c;
  c.name = (folder.path() / "h.sock").string();
  c.allowedClient = "/nonexistent/Lanternwick";
  return c;
}

TEST(HelperHost, RunCleansUpAtStartAndStopAndTicksTheLease) {
  test::TempFolder sockets;
  test::HelperRig rig(socketIn(sockets));
  ASSERT_TRUE(rig.services.owned.save({kShaper}));
  rig.services.policies.renewLease();
  StopSignal stop;
  std::thread run([&] { HelperHost::run(rig.services, stop, 5ms); });
  // Start: the policies of an earlier run go before anything else.
  for (int i = 0; i < 400 && rig.powerShell.runs().empty(); ++i) std::this_thread::sleep_for(5ms);
  // One script so far: the clean-up of the saved policy. The request below adds the second and the
  // lapsed lease the third, which is why the next wait looks for 3.
  ASSERT_EQ(rig.powerShell.runs().size(), 1u);
  ASSERT_EQ(rig.services.dispatcher
                .handleLine(R"({"cmd":"qos_set","name":")" + kShaper +
                            R"(","uploadBitsPerSecond":64000})")
                .substr(0, 11),
            R"({"ok":true,)");
  // The fake clock stands at 1000 until this step, so slow waiting cannot lapse the lease early;
  // it now reads 16000.
  rig.ticks += 15000;  // the lease lapses; the tick removes the policy
  for (int i = 0; i < 400 && rig.powerShell.runs().size() < 3; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rig.powerShell.runs().size(), 3u);
  EXPECT_TRUE(rig.trace->isOpen);
  stop.signal();
  run.join();
  EXPECT_FALSE(rig.trace->isOpen);
  const std::string log = rig.logText();
  EXPECT_NE(log.find("Removed 1 policies left from an earlier run."), std::string::npos);
  EXPECT_NE(log.find("The app stopped renewing the upload limit; removed 1 policies."),
            std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 10), "Stopped.\r\n");
}

TEST(HelperHost, LogsWhyNothingIsRecorded) {
  test::TempFolder sockets;
  {
    test::HelperRig rig(socketIn(sockets));
    // The session fake already exists here, since building the rig's services creates it; the flag
    // must be set before run opens it.
    rig.trace->canStart = false;
    StopSignal stop;
    stop.signal();
    HelperHost::run(rig.services, stop, 5ms);
    EXPECT_NE(rig.logText().find("Recorder did not start; traffic answers will be empty."),
              std::string::npos);
  }
  test::HelperRig rig(socketIn(sockets));
  ASSERT_TRUE(rig.services.enabled.write(false));
  StopSignal stop;
  stop.signal();
  HelperHost::run(rig.services, stop, 5ms);
  EXPECT_NE(rig.logText().find("Turned off in Lanternwick's settings; not recording."),
            std::string::npos);
  EXPECT_EQ(rig.trace->opens, 0);
}

TEST(HelperHost, AStartRemovesTheTemporariesOfAnInterruptedWriteFirst) {
  test::TempFolder sockets;
  test::HelperRig rig(socketIn(sockets));
  const auto stale = rig.state() / "owned-policies.txt.tmp.0123456789abcdef0001";
  ASSERT_TRUE(writeStateFileAtomically(stale, kShaper + "\r\n"));
  const auto elsewhere = sockets.path() / "elsewhere.txt";
  ASSERT_TRUE(writeStateFileAtomically(elsewhere, "kept\n"));
  const auto link = rig.state() / "metrics.txt.tmp.0123456789abcdef0002";
  std::filesystem::create_symlink(elsewhere, link);
  // Gives the start a policy to remove as well, so the log can show which clean-up came first.
  ASSERT_TRUE(rig.services.owned.save({kShaper}));
  StopSignal stop;
  stop.signal();
  HelperHost::run(rig.services, stop, 5ms);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(stale)));
  // The link's name has the same form as the stale file's, yet only the regular file is removed
  // and counted, and the link's target keeps its content.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readStateFile(elsewhere), "kept\n");
  const std::string log = rig.logText();
  const auto removed = log.find("Removed 1 temporary files left by an interrupted write.");
  EXPECT_NE(removed, std::string::npos) << log;
  EXPECT_LT(removed, log.find("Removed 1 policies left from an earlier run."));
}

struct ProgramRun {
  int code = -1;
  std::string out;
};

ProgramRun runProgram(const std::string& arguments) {
  ProgramRun r;
  FILE* p = ::popen((std::string(LANTERNWICK_HELPER_EXE) + " " + arguments + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.out += buf;
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(HelperProgram, VersionAndServiceModeCommandLine) {
  const ProgramRun version = runProgram("--console --version --bogus");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "1\n");
  // Options are matched by case, so this is not --console and the program answers with the hint
  // and exit code 1.
  const ProgramRun plain = runProgram("--Console");
  EXPECT_EQ(plain.code, 1);
  EXPECT_EQ(
      plain.out,
      "LanternwickHelper runs as a Windows service. For development, run it with --console from an "
      "elevated prompt.\n");
}

}  // namespace
}  // namespace lanternwick
