// The child of the ledger kill trials: makes one change (or undoes every change) on the file
// backend, and kills itself at the step it is given ("change 3", "undo 12"), or runs to the end
// when the step is 0 (the parent may then kill it at any moment instead).
#include "file_settings_backend.h"

#include "app/core/background_work.h"
#include "app/core/clock.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

QCoro::Task<void> runTrial(std::string mode, int killAt, std::filesystem::path data,
                           std::filesystem::path system, std::string key, std::string value) {
  using namespace lanternwick;
  test::FileSettingsBackend backend(system);
  test::BackendChangesHost host(backend);
  ChangesController changes(host, data, SystemClock::instance());
  auto step = [killAt](int n) {
    if (n == killAt) ::kill(::getpid(), SIGKILL);
  };
  try {
    if (mode == "change") {
      co_await test::changeSetting(changes, backend, key, value, step);
    } else {
      co_await test::undoEverything(changes, step);
    }
  } catch (const std::exception&) {
    QCoreApplication::exit(2);
    co_return;
  }
  QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 64;
  QCoreApplication app(argc, argv);
  const std::string mode = argv[1];
  const int killAt = std::atoi(argv[2]);
  std::filesystem::path data = argv[3];
  std::filesystem::path system = argv[4];
  std::string key = argv[5];
  std::string value = argv[6];
  QTimer::singleShot(
      0, [=] { lanternwick::startDetached(runTrial(mode, killAt, data, system, key, value)); });
  return app.exec();
}
