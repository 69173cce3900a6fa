#include "app/platform/process_desktop_command_runner.h"

#include "app/core/signal_wait.h"
#include "app/platform/console_output_decoder.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

namespace lanternwick {
namespace {

bool isStartable(const std::string& executable) {
  const QString program = QString::fromStdString(executable);
  if (program.isEmpty()) return false;
  if (program.contains(QLatin1Char('/')) || program.contains(QLatin1Char('\\'))) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

ProcessDesktopCommandRunner& ProcessDesktopCommandRunner::shared() {
  static ProcessDesktopCommandRunner runner;
  return runner;
}

QCoro::Task<DesktopCommandResult> ProcessDesktopCommandRunner::run(
    std::string executable, std::vector<std::string> arguments, std::chrono::milliseconds timeout) {
  QStringList args;
  args.reserve(static_cast<qsizetype>(arguments.size()));
  for (const auto& a : arguments) args.append(QString::fromStdString(a));

  auto process = std::make_unique<QProcess>();
  // Each argument reaches the program as it stands; there is no shell in between.
  process->setProgram(QString::fromStdString(executable));
  process->setArguments(args);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  process->setInputChannelMode(QProcess::ManagedInputChannel);

  // A program that is not there fails at once instead of after the start's time-out.
  if (!isStartable(executable)) throw DesktopCommandUnavailable(executable);
  process->start(QIODevice::ReadWrite);
  const bool started = co_await waitForStarted(*process, timeout);
  if (!started) {
    throw DesktopCommandUnavailable(executable);
  }
  process->closeWriteChannel();
  // The clock started with the process; QProcess buffers both streams while it runs.
  const auto started_at = std::chrono::steady_clock::now();
  const bool finished = co_await waitForFinished(*process, timeout);
  if (!finished || std::chrono::steady_clock::now() - started_at > timeout) {
    process->kill();
    // The killed process is reaped from the event loop: nothing on the calling (UI) thread waits
    // for it to go. Destroying a running QProcess would wait, so it lives until it finished.
    QProcess* killed = process.release();
    QObject::connect(killed, &QProcess::finished, killed, &QObject::deleteLater);
    if (killed->state() == QProcess::NotRunning) killed->deleteLater();
    throw DesktopCommandTimeout(executable, timeout);
  }
  DesktopCommandResult result;
  result.exitCode = process->exitStatus() == QProcess::CrashExit ? -1 : process->exitCode();
  result.stdoutText = decodeConsoleOutput(process->readAllStandardOutput().toStdString());
  result.stderrText = decodeConsoleOutput(process->readAllStandardError().toStdString());
  co_return result;
}

}  // namespace lanternwick
