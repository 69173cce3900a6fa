// Writes PNGs of the window as a person sees it: Home's overview, a running connection test, its
// result and a failed test, and the Watch section, at 1280 × 720 and at 800 pixels wide, in
// English and German. The controller is the real one over a temporary folder, testing against the
// loopback speed-test worker with short phases; Home's overview reads a seeded week of results.
//
//   lanternwick_screenshots [--out <folder>] [--fonts <folder>]
//                           [--only controls|dial|first-start|investigate|live|cut-line|
//                                   sections|settings|watch]
//                           [--languages en,de,ru] [--widths 1600,900] [--sections watch,...]
//                           [--height 720] [--run-diagnostics]
//
// "sections" shoots every section in English and German at 1280 and 900 pixels (or the
// languages, widths and sections given) as 8-bit PNGs (the pictures in docs/images/sections/).
// "controls" shoots Qt's own controls under the theme: menus, a drop-down, a tool tip, scroll bars.
// "first-start" shoots Home over an empty folder (English, German, Russian; 1600 and 900).
// "live" shoots a running test's live figures (Russian unless --languages; 1280 and 900);
// "cut-line" does too and takes the loopback link down in the upload phase: run it in a network
// namespace.

#include "app/core/background_work.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/session/app_controller.h"
#include "app/ui/kit/app_theme.h"
#include "app/ui/kit/font_assets.h"
#include "app/ui/shell/desktop_shell.h"
#include "tools/dev_worker/loopback_worker.h"
#include "tools/screenshots/control_shots.h"
#include "tools/screenshots/investigate_shots.h"
#include "tools/screenshots/section_shots.h"
#include "tools/screenshots/shot_fixtures.h"
#include "tools/screenshots/shot_saving.h"
#include "tools/screenshots/shot_session.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>

#include <chrono>
#include <filesystem>
#include <string>

using namespace lanternwick;
using namespace lanternwick::screenshots;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({QStringLiteral("out"), QStringLiteral("Folder for the PNGs"),
                    QStringLiteral("folder"), QStringLiteral("screenshots")});
  parser.addOption({QStringLiteral("fonts"), QStringLiteral("Folder of the font files"),
                    QStringLiteral("folder"), QStringLiteral(LANTERNWICK_SCREENSHOT_FONT_DIR)});
  parser.addOption(
      {QStringLiteral("only"),
       QStringLiteral(
           "Only these screens: controls, dial, first-start, home, investigate, live, cut-line, "
           "sections, settings or watch"),
       QStringLiteral("screens")});
  parser.addOption(
      {QStringLiteral("languages"),
       QStringLiteral(
           "With --only sections or investigate: the languages, comma separated (en,de)"),
       QStringLiteral("codes")});
  parser.addOption(
      {QStringLiteral("widths"),
       QStringLiteral(
           "With --only sections or investigate: the window widths, comma separated (1280,900)"),
       QStringLiteral("pixels")});
  parser.addOption({QStringLiteral("height"),
                    QStringLiteral("With --only sections: the window height (720)"),
                    QStringLiteral("pixels"), QStringLiteral("720")});
  parser.addOption(
      {QStringLiteral("run-diagnostics"),
       QStringLiteral("With --only sections: run this machine's diagnostics before Investigate's "
                      "shots (start the tool in a network namespace)")});
  parser.addOption(
      {QStringLiteral("sections"),
       QStringLiteral(
           "With --only sections: only these sections, comma separated (home,watch,...)"),
       QStringLiteral("names")});
  parser.addHelpOption();
  parser.process(app);
  registerLanternwickFonts(parser.value(QStringLiteral("fonts")).toStdString());
  AppTheme::apply(app);
  const QString out = parser.value(QStringLiteral("out"));
  QDir().mkpath(out);

  const QString only = parser.value(QStringLiteral("only"));
  auto listed = [&](const char* option, const QStringList& fallback) {
    const QString value = parser.value(QString::fromLatin1(option));
    return value.isEmpty() ? fallback : value.split(QLatin1Char(','), Qt::SkipEmptyParts);
  };
  auto listedWidths = [&](const QStringList& fallback) {
    QList<int> widths;
    for (const QString& width : listed("widths", fallback)) widths.push_back(width.toInt());
    return widths;
  };
  const QStringList englishGerman{QStringLiteral("en"), QStringLiteral("de")};
  if (only == QStringLiteral("controls")) return shootControls(out) ? 0 : 1;
  if (only == QStringLiteral("investigate")) {
    return shootInvestigate(out, listed("languages", englishGerman),
                            listedWidths({QStringLiteral("1280"), QStringLiteral("900")}))
               ? 0
               : 1;
  }
  if (only == QStringLiteral("watch")) {
    // The Watch section over the seeded week, without running a test first.
    bool shot = true;
    for (const std::string language : {"en", "de"}) {
      for (const int width : {1280, 900}) {
        Session session;
        seedIncidents(session.folder.path().toStdString());
        if (!startSession(session, language, QUrl(QStringLiteral("http://127.0.0.1:9")), true)) {
          return 1;
        }
        session.shell->select(DesktopSection::watch);
        settle(600);  // past the section's fade-in
        const QString path =
            QStringLiteral("%1/watch-week-%2-%3.png")
                .arg(out, QString::fromStdString(language), QString::number(width));
        shot &= shoot(*session.window, width, path);
        // The middle: the latency chart and the recorded incidents.
        auto* body = session.window->findChild<QScrollArea*>(QStringLiteral("watch-body-scroll"));
        auto* chart = session.window->findChild<QWidget*>(QStringLiteral("watch-chart-row"));
        if (body && chart) {
          body->verticalScrollBar()->setValue(chart->mapTo(body->widget(), QPoint(0, 0)).y() - 16);
          settle(100);
          shot &= save(*session.window,
                       QString(path).replace(QStringLiteral(".png"), QStringLiteral("-chart.png")));
        }
        // The recorded incidents beside the alert thresholds with their icons.
        auto* detail = session.window->findChild<QWidget*>(QStringLiteral("watch-detail"));
        if (body && detail) {
          body->verticalScrollBar()->setValue(detail->mapTo(body->widget(), QPoint(0, 0)).y() - 16);
          settle(100);
          shot &= save(*session.window, QString(path).replace(QStringLiteral(".png"),
                                                              QStringLiteral("-detail.png")));
        }
        // The weekly report's hero with its two exports.
        auto* reports = session.window->findChild<QWidget*>(QStringLiteral("watch-reports-hero"));
        if (body && reports) {
          body->verticalScrollBar()->setValue(reports->mapTo(body->widget(), QPoint(0, 0)).y() -
                                              16);
          settle(100);
          shot &= save(*session.window, QString(path).replace(QStringLiteral(".png"),
                                                              QStringLiteral("-reports.png")));
        }
      }
    }
    return shot ? 0 : 1;
  }

  LoopbackWorker worker;
  if (!worker.start()) {
    QTextStream(stderr) << "could not start the loopback worker: " << worker.errorString()
                        << Qt::endl;
    return 1;
  }

  if (only == QStringLiteral("sections")) {
    const bool shot =
        shootEverySection(out, worker.baseUrl(), listed("languages", englishGerman),
                          listedWidths({QStringLiteral("1280"), QStringLiteral("900")}),
                          listed("sections", {}), parser.value(QStringLiteral("height")).toInt(),
                          parser.isSet(QStringLiteral("run-diagnostics")));
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("first-start")) {
    const bool shot = shootFirstStart(
        out, worker.baseUrl(),
        listed("languages", {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ru")}),
        listedWidths({QStringLiteral("1600"), QStringLiteral("900")}));
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("live") || only == QStringLiteral("cut-line")) {
    const bool shot =
        shootLiveTest(out, worker.baseUrl(), listed("languages", {QStringLiteral("ru")}),
                      listedWidths({QStringLiteral("1280"), QStringLiteral("900")}),
                      only == QStringLiteral("cut-line"));
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("settings")) {
    const bool shot = shootSettings(out, worker.baseUrl());
    worker.stop();
    return shot ? 0 : 1;
  }
  if (only == QStringLiteral("dial")) {
    // A running test as the speed dial shows it, and Home while a scheduled check runs.
    bool shot = true;
    for (const std::string language : {"en", "de"}) {
      for (const int width : {1280, 800}) {
        const QString tag = QString::fromStdString(language);
        const QString size = QString::number(width);
        Session session;
        if (!startSession(session, language, worker.baseUrl(), true)) return 1;
        startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::gauge));
        startDetached(session.controller->runConnectionTest());
        waitUntil(
            [&] {
              const auto& p = session.controller->testProgress();
              return p.phase == ConnectionTestPhase::measuringDownload && p.currentMbps &&
                     *p.currentMbps > 0 && p.progress > 0.3;
            },
            std::chrono::seconds(60));
        session.window->resize(width, 720);
        settle(60);
        const QString path = QStringLiteral("%1/running-dial-%2-%3.png").arg(out, tag, size);
        shot &= session.window->grab().save(path);
        QTextStream(stdout) << "wrote " << path << Qt::endl;
        waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      }
    }
    worker.stop();
    return shot ? 0 : 1;
  }
  bool ok = true;
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 800}) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, language, worker.baseUrl(), true)) return 1;
      ok &= shoot(*session.window, width, QStringLiteral("%1/home-%2-%3.png").arg(out, tag, size));

      // The phase list (the dial has its own shots).
      startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
      startDetached(session.controller->runConnectionTest());
      waitUntil(
          [&] {
            const auto& p = session.controller->testProgress();
            return p.phase == ConnectionTestPhase::measuringUpload &&
                   p.loadedUpSamplesMs.size() >= 6;
          },
          std::chrono::seconds(60));
      session.window->resize(width, 720);
      settle(60);
      ok &= session.window->grab().save(QStringLiteral("%1/running-%2-%3.png").arg(out, tag, size));
      QTextStream(stdout) << "wrote " << QStringLiteral("%1/running-%2-%3.png").arg(out, tag, size)
                          << Qt::endl;

      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      ok &=
          shoot(*session.window, width, QStringLiteral("%1/result-%2-%3.png").arg(out, tag, size));
      // The Watch section after the test: a marked moment with the measurement before it.
      startDetached(session.controller->markSymptom());
      session.shell->select(DesktopSection::watch);
      ok &= shoot(*session.window, width, QStringLiteral("%1/watch-%2-%3.png").arg(out, tag, size));
      session.shell->select(DesktopSection::home);
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(20));

      // A test the worker refuses: the view after a failure.
      WorkerFaults refusing;
      refusing.webSocket = WebSocketMode::Refuse;
      refusing.statusByPath["/__down"] = 503;
      worker.setFaults(refusing);
      startDetached(session.controller->runConnectionTest());
      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(120));
      worker.clearFaults();
      ok &=
          shoot(*session.window, width, QStringLiteral("%1/failed-%2-%3.png").arg(out, tag, size));
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(20));
    }
  }
  // The This PC section (storage of a seeded home folder, this machine's memory and
  // performance) and the health scan's card on Home.
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 960}) {
      const QString size = QString::number(width);
      Session session;
      seedHome(std::filesystem::path(session.folder.path().toStdString()) / "home");
      if (!startSession(session, language, worker.baseUrl(), true)) return 1;
      AppController& c = *session.controller;
      DeviceCareViewModel& care = c.deviceCareView();
      startDetached(care.inspectStorage(false));
      waitUntil([&] { return care.lastStorageInsight().has_value() && !care.isStorageBusy(); },
                std::chrono::seconds(60));
      session.shell->select(DesktopSection::thisPc);
      session.window->resize(width, 720);
      session.window->show();
      settle(400);
      ok &=
          save(*session.window, QStringLiteral("%1/this-pc-storage-%2-%3.png").arg(out, tag, size));
      QWidget* storage = session.window->findChild<QWidget*>(QStringLiteral("storage-surface"));
      if (auto* body = storage ? storage->findChild<QScrollArea*>() : nullptr) {
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        settle(100);
        ok &= save(*session.window,
                   QStringLiteral("%1/this-pc-storage-%2-%3-end.png").arg(out, tag, size));
      }
      for (const char* tab : {"memory", "performance"}) {
        auto* button = session.window->findChild<QAbstractButton*>(QStringLiteral("this-pc-tab-") +
                                                                   QString::fromLatin1(tab));
        if (button) button->click();
        settle(5600);  // two samples, 5 s apart, for the processor figures
        ok &= save(*session.window, QStringLiteral("%1/this-pc-%2-%3-%4.png")
                                        .arg(out, QString::fromLatin1(tab), tag, size));
      }
      startDetached(c.runSmartCare());
      waitUntil([&] { return care.lastSmartCareScan().has_value() && !care.isRunningSmartCare(); },
                std::chrono::seconds(30));
      session.shell->select(DesktopSection::home);
      ok &= shoot(*session.window, width,
                  QStringLiteral("%1/home-full-check-%2-%3.png").arg(out, tag, size));
    }
  }
  if (only.isEmpty()) ok &= shootSettings(out, worker.baseUrl());
  worker.stop();
  if (only.isEmpty()) ok &= shootInvestigate(out, englishGerman, {1280, 900});
  return ok ? 0 : 1;
}
