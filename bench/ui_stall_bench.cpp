// Event-loop stalls of the real controller and screens, offscreen, through heavy flows: it starts
// with full stores (the result history file at its size cap, 100 incidents, ten day-long path
// runs and their file, a full change ledger), runs a connection test against the loopback worker
// with Home showing it, stops and saves a path run, opens the Watch section and rebuilds it on
// notifications, opens This PC, scans a generated tree of 200,000 files with it open and rebuilds
// it on notifications, and receives an AI Doctor chat reply at the answer's size cap from a
// loopback server. For each flow it prints the longest stall of the UI thread and the 99th
// percentile of the stall meter's firings, beside the same figures of an idle event loop on a
// thread of its own (the reference: how late a loaded machine wakes a thread with nothing to do).
// The screens are built as the program builds them: in its typefaces, with its theme applied.
// The figures are for reading, not asserted: the program exits 0 whenever every flow ran to its
// end.
//
//   ui_stall_bench [--short] [--write-stores <folder>]
//                  [--only startup|home|connection-test|path-run-encode|path-run-save|watch|
//                          this-pc|storage-scan|ai-reply]
//
// home (Home open, notifications that change nothing it shows) and watch print the UI thread's
// processor time per rebuilding notification; watch prints the section's opening and its
// rebuilds apart. startup prints first, as its reference, the time the history file
// takes to read on the UI thread. path-run-encode prints the processor time of the path-run
// save's encoding (on a worker in the program): the whole encode against the encoder that keeps
// finished runs' texts, over the ten day-long runs and a running one.
//
// --short: the path-run save alone, over two one-hour runs (a few seconds; CI runs this).
// --write-stores <folder>: writes the full stores into an existing folder and stops (a returning
// user's support folder for bench/first_window_bench --returning).
//
// The ten day-long runs are the history of a program that has been watching for ten days: the
// bench's path-run store reads the file they were saved to, as start-up does, but hands the
// monitor the runs as they were (a file of that size would not be read back whole), and writes
// through the program's own file store.

#include "app/core/background_work.h"
#include "app/features/ai_doctor/diagnostic_chat_service.h"
#include "app/features/connection_test/connection_history_store.h"
#include "app/l10n/app_strings.h"
#include "app/l10n/language_preference.h"
#include "app/net/http_client.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/home/home_surface.h"
#include "bench/ui_stall_inputs.h"
#include "bench/ui_stall_meter.h"
#include "bench/ui_stall_stand_ins.h"
#include "tests/support/short_test_controller.h"
#include "tests/support/wait_until.h"
#include "tools/dev_worker/loopback_worker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace lanternwick;

namespace {

using namespace bench;
using test::waitUntil;

struct Options {
  bool shortRun = false;
  std::string only;
  std::string storesOnly;  // write the full stores into this folder and stop
  bool wants(const std::string& flow) const { return only.empty() || only == flow; }
};

// Ten symptom marks and ten clears, each given time to be shown: notifications that change
// nothing the open section shows, so what they cost is the section's rebuilds alone.
void markAndClearSymptoms(AppController& controller) {
  for (int i = 0; i < 10; ++i) {
    startDetached(controller.markSymptom());
    settle(150);
    startDetached(controller.clearSymptomMarker());
    settle(150);
  }
}

// The open section's rebuilds on notifications: the stalls, and the UI thread's processor time
// per notification. On a loaded machine the wall-clock stalls include the time the UI thread
// waits for a core, so the processor time is given against the same event loop running as long
// with nothing to do (the reference, in the same run), which is subtracted.
void meterRebuilds(AppController& controller, BenchMeter& meter, const char* flow) {
  const double idleStart = uiThreadCpuMs();
  settle(3000);
  const double idle = uiThreadCpuMs() - idleStart;
  meter.reset();
  const double busyStart = uiThreadCpuMs();
  markAndClearSymptoms(controller);
  const double busy = uiThreadCpuMs() - busyStart;
  report(flow, meter);
  std::printf(
      "%s  UI thread %.1f ms of processor time per mark or clear (idle loop: %.1f ms over the "
      "same 3 s, subtracted)\n",
      flow, (busy - idle) / 20.0, idle);
}

int run(const Options& options) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const std::filesystem::path folder =
      options.storesOnly.empty() ? dir.path().toStdString() : options.storesOnly;
  const auto now = SysClock::now();
  const bool full = !options.shortRun;

  // The stores, full.
  std::vector<PathRun> runs;
  const int runCount = options.shortRun ? 2 : 10;
  for (int i = 0; i < runCount; ++i) {
    const auto end = now - std::chrono::hours(24 * (runCount - i));
    runs.push_back(options.shortRun ? watchedRun(end, std::chrono::minutes(60), 12, i)
                                    : watchedRun(end, std::chrono::hours(25), 15, i));
  }
  if (full) {
    seedFullHistory(folder, now);
    seedIncidents(folder, now, 100);
    seedChangeLedger(folder, now);
    // The path-run file as the ten runs left it (another store: the monitor's store encodes them
    // afresh at its first save).
    SharedPathRuns shared;
    for (const auto& run : runs) shared.push_back(std::make_shared<const PathRun>(run));
    runToEnd([](std::filesystem::path at, SharedPathRuns list) -> QCoro::Task<void> {
      FilePathRunStore file(std::move(at));
      co_await file.save(std::move(list));
    }(folder, std::move(shared)));
    std::error_code ec;
    std::printf("fixtures: incidents %.1f MB, ledger %.1f MB, path runs %.1f MB\n",
                double(std::filesystem::file_size(folder / "incidents.json", ec)) / 1e6,
                double(std::filesystem::file_size(folder / "changes.json", ec)) / 1e6,
                double(std::filesystem::file_size(folder / FilePathRunStore::kFileName, ec)) / 1e6);
    if (!options.storesOnly.empty()) return 0;
  }
  // The save's encoding on its worker, timed here on this thread: the whole encode and shrink of
  // every run (what each save did before the encoder kept finished runs' texts) against the
  // encoder's first save of these runs and a save after it, each with a running run of an hour.
  if (full && options.wants("path-run-encode")) {
    SharedPathRuns shared;
    for (const auto& run : runs) shared.push_back(std::make_shared<const PathRun>(run));
    auto active = watchedRun(now, std::chrono::minutes(60), 15, 99);
    active.endedAt.reset();
    shared.push_back(std::make_shared<const PathRun>(active));
    std::vector<PathRun> copies;
    double start = uiThreadCpuMs();
    for (const auto& run : shared) copies.push_back(*run);
    const std::size_t fullBytes =
        FilePathRunStore::encodeWithin(std::move(copies), FilePathRunStore::kReadCap).size();
    const double fullMs = uiThreadCpuMs() - start;
    PathRunFileEncoder encoder;
    start = uiThreadCpuMs();
    const std::size_t firstBytes = encoder.encode(shared, FilePathRunStore::kReadCap).size();
    const double firstMs = uiThreadCpuMs() - start;
    auto grown = watchedRun(now + std::chrono::seconds(30), std::chrono::minutes(61), 15, 99);
    grown.endedAt.reset();
    shared.back() = std::make_shared<const PathRun>(std::move(grown));
    start = uiThreadCpuMs();
    const std::size_t nextBytes = encoder.encode(shared, FilePathRunStore::kReadCap).size();
    const double nextMs = uiThreadCpuMs() - start;
    std::printf(
        "path-run-encode  processor time: whole encode %.0f ms (%.1f MB); kept texts: "
        "first save %.0f ms (%.1f MB), next save %.0f ms (%.1f MB)\n",
        fullMs, double(fullBytes) / 1e6, firstMs, double(firstBytes) / 1e6, nextMs,
        double(nextBytes) / 1e6);
    std::fflush(stdout);
  }
  auto store = std::make_shared<BenchPathRunStore>(folder, std::move(runs));
  // The reference for start-up: the history file read and decoded on this thread, as start-up
  // did before it was read on a worker.
  if (full && options.wants("startup")) {
    const double start = uiThreadCpuMs();
    QElapsedTimer wall;
    wall.start();
    const std::size_t loaded = ConnectionHistoryStore(folder).load().size();
    std::printf(
        "startup reference: the history read on this thread %.1f ms (%.1f ms of processor "
        "time), %zu results kept\n",
        double(wall.nsecsElapsed()) / 1e6, uiThreadCpuMs() - start, loaded);
  }
  LanguagePreference language(folder);
  runToEnd(language.select("en"));
  // The large tree the storage scan walks: 400 folders of 500 files in the home's Downloads.
  if (full && options.wants("storage-scan"))
    makeTree(folder / "home" / "Downloads" / "bench-tree", 400, 500);

  // The loopback speed-test worker (its own threads) and the AI Doctor's loopback backend.
  LoopbackWorker worker;
  std::string workerUrl;
  if (full && options.wants("connection-test")) {
    if (!worker.start()) {
      std::fprintf(stderr, "the loopback worker did not start\n");
      return 1;
    }
    workerUrl = worker.baseUrl().toString().toStdString();
  }
  ChatReplyServer chatServer(longAnswer(DiagnosticChatService::kMaxAnswerChars + 5000));
  std::shared_ptr<DiagnosticChatService> chat;
  if (full && options.wants("ai-reply")) {
    const quint16 port = chatServer.startServing();
    if (port == 0) {
      std::fprintf(stderr, "the chat server did not start\n");
      return 1;
    }
    chat = std::make_shared<DiagnosticChatService>("http://127.0.0.1:" + std::to_string(port),
                                                   std::make_shared<BenchIdentityStore>(),
                                                   "dev-local-app-key");
  }

  BenchMeter meter;
  meter.start();

  // Start-up in the program's order: the controller is made (its start-up runs from the next
  // turn of the event loop), the window and its shell are built and shown; the window appears
  // with its first frame (bench/first_window_bench measures that part). From then on the user
  // sees the window: the stores are read and Home rebuilt while it is on screen.
  QElapsedTimer firstFrame;
  firstFrame.start();
  const double firstFrameCpu = uiThreadCpuMs();
  auto environment = test::inertEnvironment(folder, std::make_shared<SilentTelemetry>());
  environment.diagnosticChat = chat;
  auto controller = std::make_unique<AppController>(
      std::move(environment),
      std::make_unique<BenchFactory>(test::shortTestSettings(folder, workerUrl), store));
  // The application's theme (its palette, font and style sheet, through which every widget is
  // polished) as the program's root view applies it before it builds the shell.
  AppTheme::apply(*qApp);
  auto window = std::make_unique<QWidget>();
  new AppLocaleScope(language, window.get());
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  auto* shell = new DesktopShell(*controller, nullptr, window.get());
  layout->addWidget(shell);
  window->resize(1280, 720);
  window->show();
  window->repaint();
  // As the program does once its first frame is drawn: the HTTP transport loads on a worker.
  QTimer::singleShot(0, QCoreApplication::instance(), &loadHttpTransportInBackground);
  if (options.wants("startup") && full) {
    std::printf(
        "startup, before the first frame (the first window's part): %.1f ms, %.1f ms of "
        "processor time\n",
        double(firstFrame.nsecsElapsed()) / 1e6, uiThreadCpuMs() - firstFrameCpu);
  }
  meter.reset();
  if (!waitUntil([&] { return !controller->initializing(); }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "the controller did not finish starting\n");
    return 1;
  }
  waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
  settle(500);
  if (options.wants("startup") && full) report("startup", meter);

  // Home open, notifications that change nothing it shows (symptom marks and clears): the
  // rebuilds alone, as for Watch below.
  if (options.wants("home") && full) {
    shell->select(DesktopSection::home);
    settle(300);
    meterRebuilds(*controller, meter, "home-rebuild");
    // The same-run reference: a whole new Home put on screen and painted, as every notification
    // did while Home was built whole.
    QWidget stage;
    new AppLocaleScope(language, &stage);
    auto* stageLayout = new QVBoxLayout(&stage);
    stageLayout->setContentsMargins(0, 0, 0, 0);
    stage.resize(1280, 720);
    stage.show();
    const double wholeStart = uiThreadCpuMs();
    for (int i = 0; i < 10; ++i) {
      auto* home = new HomeSurface(controller->homeView(), SectionSelectCallback{},
                                   NavigateCallback{}, std::nullopt, &stage);
      stageLayout->addWidget(home);
      home->show();
      stageLayout->activate();
      stage.repaint();
      delete home;
    }
    std::printf("home-rebuild  reference: a whole new Home on screen %.1f ms of processor time\n",
                (uiThreadCpuMs() - wholeStart) / 10.0);
    std::fflush(stdout);
  }

  // A connection test against the loopback worker, Home showing it.
  if (options.wants("connection-test") && full) {
    shell->select(DesktopSection::home);
    settle(300);
    meter.reset();
    runToEnd(controller->runConnectionTest());
    waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
    settle(500);
    report("connection-test", meter);
  }
  // A path run stops and the history (the new run and the ten before it) is saved.
  if (options.wants("path-run-save") || options.shortRun) {
    runToEnd(controller->startPathMonitor("127.0.0.1"));
    settle(1500);
    const int before = store->savesDone;
    meter.reset();
    startDetached(controller->stopPathMonitor());
    if (!waitUntil([&] { return store->savesDone > before; }, std::chrono::seconds(120))) {
      std::fprintf(stderr, "the path-run history was not saved\n");
      return 1;
    }
    settle(300);
    report("path-run-save", meter);
  }

  // The Watch section opens and rebuilds on every notification.
  if (options.wants("watch") && full) {
    meter.reset();
    shell->select(DesktopSection::watch);
    settle(800);
    report("watch-open", meter);
    // The rebuilds on notifications alone: the section is open.
    meterRebuilds(*controller, meter, "watch-rebuild");
  }

  // This PC opens on its storage tab, a deep storage scan walks the large tree with it open,
  // then the section rebuilds on notifications while it shows the scan.
  if ((options.wants("this-pc") || options.wants("storage-scan")) && full) {
    meter.reset();
    shell->select(DesktopSection::thisPc);
    settle(800);
    if (options.wants("this-pc")) report("this-pc-open", meter);
  }
  if (options.wants("storage-scan") && full) {
    meter.reset();
    runToEnd(controller->storage().inspectStorage(true));
    waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
    settle(500);
    report("storage-scan", meter);
  }
  if (options.wants("this-pc") && full) {
    meter.reset();
    markAndClearSymptoms(*controller);
    report("this-pc-rebuild", meter);
  }

  // The AI Doctor: a question sent, the answer at the kept cap received and laid out.
  if (options.wants("ai-reply") && full) {
    shell->select(DesktopSection::aiDoctor);
    settle(800);
    auto* question = window->findChild<QPlainTextEdit*>(QStringLiteral("ai-doctor-question"));
    auto* send = window->findChild<QAbstractButton*>(QStringLiteral("ai-doctor-send"));
    if (question == nullptr || send == nullptr) {
      std::fprintf(stderr, "the AI Doctor's question field was not found\n");
      return 1;
    }
    question->setPlainText(QStringLiteral("Why does my game lag when someone uploads?"));
    settle(200);
    meter.reset();
    send->click();
    if (!waitUntil([&] { return chatServer.answered.load() > 0; }, std::chrono::seconds(60))) {
      std::fprintf(stderr, "the AI Doctor's question was not answered\n");
      return 1;
    }
    settle(1500);
    report("ai-reply", meter);
  }

  meter.stop();
  waitUntil([&] { return controller->backgroundWork() == 0; }, std::chrono::seconds(60));
  window.reset();
  settle(100);
  controller.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The typefaces the program ships, added as its engine adds them before the application code
  // runs: the screens' text is shaped and measured in them.
  registerLanternwickFonts(LANTERNWICK_BENCH_FONT_DIR);
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      options.shortRun = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      options.only = argv[++i];
    } else if (std::strcmp(argv[i], "--write-stores") == 0 && i + 1 < argc) {
      options.storesOnly = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: ui_stall_bench [--short] [--only "
                   "startup|home|connection-test|path-run-encode|path-run-save|watch|this-pc|"
                   "storage-scan|ai-reply] [--write-stores <folder>]\n");
      return 2;
    }
  }
  return run(options);
}
