// The built program, started as a user would: two starts in one session, the elevated relaunch,
// the session end, an orderly exit and a missing application code. The test application module
// (data/app.so beside this copy of the program) reports the window's visibility to a file.
#include "support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <optional>

namespace lanternwick::test {
namespace {

const QString kProgram = QStringLiteral(HOST_TEST_PROGRAM_DIR "/Lanternwick");
const QString kProgramWithoutApp = QStringLiteral(HOST_TEST_PROGRAM_WITHOUT_APP_DIR "/Lanternwick");
constexpr int kPatience = 30000;  // sanitised builds start slowly

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The session's runtime folder: private, as the system makes it.
    ::chmod(runtime_.path().c_str(), 0700);
  }

  void TearDown() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(kPatience);
      }
    }
  }

  QProcess& start(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(runtime_.path().string()));
    // What the program keeps (the window's place) goes here, not into the user's own folders.
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       QString::fromStdString(data_.path().string()));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->setProgram(program);
    process->setArguments(arguments);
    process->start();
    EXPECT_TRUE(process->waitForStarted(kPatience));
    processes_.push_back(std::move(process));
    return *processes_.back();
  }

  QString file(const std::string& name) {
    return QString::fromStdString(files_.file(name).string());
  }

  // The lines the test module wrote so far.
  static QStringList lines(const QString& report) {
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  static bool waitForLines(const QString& report, const QStringList& expected) {
    return QTest::qWaitFor([&] { return lines(report) == expected; }, kPatience);
  }
  static void expectCleanExit(QProcess& process) {
    ASSERT_TRUE(process.waitForFinished(kPatience));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
  }

  TempDir runtime_;
  TempDir files_;
  TempDir data_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(ProgramTest, ASecondStartBringsTheFirstToTheFrontAndExits) {
  const QString report = file("first.txt");
  const QString marker = file("session-liveness.json");
  QProcess& first =
      start(kProgram, {QStringLiteral("--report=") + report, QStringLiteral("--marker=") + marker,
                       QStringLiteral("--hide-when-shown")});
  // Shown after the first frame, then hidden to the tray by the application code.
  ASSERT_TRUE(waitForLines(
      report, {QStringLiteral("started"), QStringLiteral("shown"), QStringLiteral("hidden")}))
      << lines(report).join(QLatin1Char(',')).toStdString();
  EXPECT_TRUE(QFile::exists(marker));

  const QString secondReport = file("second.txt");
  QProcess& second = start(kProgram, {QStringLiteral("--report=") + secondReport});
  expectCleanExit(second);
  EXPECT_FALSE(QFile::exists(secondReport)) << "the second start never ran application code";
  ASSERT_TRUE(waitForLines(report, {QStringLiteral("started"), QStringLiteral("shown"),
                                    QStringLiteral("hidden"), QStringLiteral("shown")}))
      << "the first instance showed its window again";

  // The session ends: the marker goes, and the program ends in order.
  first.terminate();
  expectCleanExit(first);
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(ProgramTest, AnElevatedRelaunchWaitsForTheFirstInstanceAndTakesOver) {
  const QString report = file("first.txt");
  QProcess& first = start(kProgram, {QStringLiteral("--report=") + report});
  ASSERT_TRUE(waitForLines(report, {QStringLiteral("started"), QStringLiteral("shown")}));

  const QString elevatedReport = file("elevated.txt");
  QProcess& elevated =
      start(kProgram, {QStringLiteral("--report=") + elevatedReport,
                       QStringLiteral("--hide-when-shown"), QStringLiteral("--elevated-relaunch")});
  QTest::qWait(500);
  EXPECT_EQ(elevated.state(), QProcess::Running) << "it waits instead of giving way";
  EXPECT_FALSE(QFile::exists(elevatedReport));

  first.terminate();
  expectCleanExit(first);
  ASSERT_TRUE(waitForLines(elevatedReport, {QStringLiteral("started"), QStringLiteral("shown"),
                                            QStringLiteral("hidden")}))
      << "the elevated copy took over";

  // It is now the instance that later starts bring to the front.
  QProcess& later = start(kProgram, {});
  expectCleanExit(later);
  ASSERT_TRUE(waitForLines(elevatedReport, {QStringLiteral("started"), QStringLiteral("shown"),
                                            QStringLiteral("hidden"), QStringLiteral("shown")}));
  elevated.terminate();
  expectCleanExit(elevated);
}

TEST_F(ProgramTest, ExitFromTheApplicationCodeEndsInOrderAndDeletesTheMarker) {
  const QString report = file("report.txt");
  const QString marker = file("session-liveness.json");
  QProcess& program =
      start(kProgram, {QStringLiteral("--report=") + report, QStringLiteral("--marker=") + marker,
                       QStringLiteral("--exit-when-shown")});
  expectCleanExit(program);
  EXPECT_EQ(lines(report).value(1), QStringLiteral("shown"));
  EXPECT_FALSE(QFile::exists(marker));
  // Where the window was is kept for the next start, in the application's own folder.
  const std::filesystem::path kept =
      data_.path() / "Lanternwick" / "Lanternwick" / "window-placement.json";
  EXPECT_TRUE(std::filesystem::is_regular_file(kept));
}

// On X11 the program asks for no OpenGL: none is shared, none can be made, and the request stays
// out of the environment that the application code and the programs it starts see. A user's own
// choice of GL integration is left as it is.
TEST_F(ProgramTest, OnX11TheProgramLoadsNoOpenGlUnlessTheUserChoseAnIntegration) {
  const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
  if (xvfbRun.isEmpty()) GTEST_SKIP() << "needs xvfb-run";
  struct Case {
    const char* name;
    std::optional<QString> userChoice;
    QStringList expected;
  };
  const Case cases[] = {
      {"the program's default",
       std::nullopt,
       {QStringLiteral("platform xcb"), QStringLiteral("opengl no"),
        QStringLiteral("shared-contexts no"), QStringLiteral("QT_XCB_GL_INTEGRATION unset")}},
      {"the user's choice",
       QStringLiteral("xcb_glx"),
       {QStringLiteral("platform xcb"), QStringLiteral("opengl yes"),
        QStringLiteral("shared-contexts no"), QStringLiteral("QT_XCB_GL_INTEGRATION xcb_glx")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString graphics = file(std::string("graphics-") + (c.userChoice ? "user" : "default"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    if (c.userChoice) environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), *c.userChoice);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                       QString::fromStdString(runtime_.path().string()));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(xvfbRun,
                  {QStringLiteral("-a"), kProgram, QStringLiteral("--report-graphics=") + graphics,
                   QStringLiteral("--exit-when-shown")});
    ASSERT_TRUE(process.waitForFinished(kPatience));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(lines(graphics), c.expected) << lines(graphics).join(QLatin1Char(',')).toStdString();
  }
}

TEST_F(ProgramTest, WithoutApplicationCodeTheProgramSaysSoAndExitsWithCode1) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                     QString::fromStdString(runtime_.path().string()));
  environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  process.setProcessEnvironment(environment);
  process.start(kProgramWithoutApp, {});
  ASSERT_TRUE(process.waitForFinished(kPatience));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 1);
  const QString error = QString::fromLocal8Bit(process.readAllStandardError());
  EXPECT_TRUE(error.contains(QStringLiteral("Lanternwick could not start.")))
      << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("Application code not found: ")))
      << error.toStdString();
}

}  // namespace
}  // namespace lanternwick::test
