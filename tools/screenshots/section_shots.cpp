// The screenshots of whole sections.

#include "tools/screenshots/section_shots.h"

#include "app/core/background_work.h"
#include "app/features/device_care/device_care_view_model.h"
#include "app/features/diagnostics/diagnostics_view_model.h"
#include "app/ui/kit/shell_dialog.h"
#include "app/ui/kit/surfaces/surface_actions.h"
#include "tools/screenshots/shot_fixtures.h"
#include "tools/screenshots/shot_saving.h"
#include "tools/screenshots/shot_session.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <string>
#include <utility>

namespace lanternwick::screenshots {

// Each language and width pair gets its own session, and one window walks through settings, the
// helper row, account, the deletion confirmation and the AI panel in that order. A session that
// fails to start ends the whole run with false. A failed picture only clears ok, so the remaining
// ones are still written.
bool shootSettings(const QString& out, const QUrl& worker) {
  bool ok = true;
  for (const std::string language : {"en", "de"}) {
    const QString tag = QString::fromStdString(language);
    for (const int width : {1280, 800}) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, language, worker, true)) return false;
      session.window->resize(width, 720);
      session.window->show();
      session.shell->select(DesktopSection::settings);
      ok &= shootSection(*session.window, QStringLiteral("settings-surface"),
                         QStringLiteral("%1/settings-%2-%3.png").arg(out, tag, size));
      // The helper service's row, in the middle of the privacy column.
      auto* settingsBody = session.window->findChild<QWidget*>(QStringLiteral("settings-surface"));
      // A missing surface, scroll area or row leaves the helper picture out without clearing ok,
      // so the return value does not tell that it was skipped.
      auto* settingsScroll = settingsBody ? settingsBody->findChild<QScrollArea*>() : nullptr;
      auto* helper = session.window->findChild<QWidget*>(QStringLiteral("settings-helper"));
      if (settingsScroll && helper) {
        // The row's y is taken in the scrolled content's coordinates, so it does not depend on the
        // current scroll position. Subtracting 300 leaves the row 300 pixels below the top edge: a
        // row at 900 scrolls to 600. A row at 120 gives -180, which the scroll bar clamps to its
        // minimum.
        settingsScroll->verticalScrollBar()->setValue(
            helper->mapTo(settingsScroll->widget(), QPoint(0, 0)).y() - 300);
        settle(100);
        ok &= save(*session.window,
                   QStringLiteral("%1/settings-helper-%2-%3.png").arg(out, tag, size));
      }
      session.shell->select(DesktopSection::account);
      ok &= shootSection(*session.window, QStringLiteral("account-surface"),
                         QStringLiteral("%1/account-%2-%3.png").arg(out, tag, size));
      if (auto* start =
              session.window->findChild<QAbstractButton*>(QStringLiteral("account-delete"))) {
        start->click();
        settle(200);
        // Armed, as the user sees it before the last press: "Delete permanently" in the error
        // colours.
        if (auto* field = session.window->findChild<QLineEdit*>(
                QStringLiteral("account-delete-confirm-field"))) {
          field->setText(QStringLiteral("DELETE"));
          settle(100);
        }
        ok &= save(*session.window,
                   QStringLiteral("%1/account-delete-%2-%3.png").arg(out, tag, size));
        // Nothing is deleted: the confirmation is dismissed and its flow ends.
        if (auto* dialog =
                session.window->findChild<ShellDialog*>(QStringLiteral("account-delete-confirm")))
          dialog->dismiss();
        // Gives the dismissed dialog time to go before the side panel is opened over the same
        // window.
        settle(300);
      }
      // The AI Doctor side panel over the account section: its header with the sparkle.
      session.shell->toggleAiPanel();
      settle(600);
      ok &= save(*session.window, QStringLiteral("%1/ai-panel-%2-%3.png").arg(out, tag, size));
      // The call toggles, so this second one closes the panel again; the two calls have to stay
      // paired.
      session.shell->toggleAiPanel();
      settle(300);
    }
  }
  return ok;
}

// Builds one session per language and width, so two languages at three widths make six. It visits
// the table's sections in order, then takes the extra Home pictures with a real connection test.
// An empty filter means every section; a name that is not in the table matches nothing and raises
// no error.
bool shootEverySection(const QString& out, const QUrl& worker, const QStringList& languages,
                       const QList<int>& widths, const QStringList& only, int height,
                       bool runDiagnostics) {
  bool ok = true;
  // The order here is the visiting order. Each name serves both as the word the filter is compared
  // with and as the start of the file name, so changing one renames the pictures too.
  const std::pair<DesktopSection, const char*> sections[] = {
      {DesktopSection::home, "home"},
      {DesktopSection::fix, "fix"},
      {DesktopSection::investigate, "investigate"},
      {DesktopSection::watch, "watch"},
      {DesktopSection::gaming, "gaming"},
      {DesktopSection::thisPc, "this-pc"},
      {DesktopSection::account, "account"},
      {DesktopSection::settings, "settings"},
      {DesktopSection::aiDoctor, "ai-doctor"}};
  for (const QString& tag : languages) {
    const std::string language = tag.toStdString();
    for (const int width : widths) {
      const QString size = QString::number(width);
      Session session;
      const std::filesystem::path folder = session.folder.path().toStdString();
      // The seeding comes before startSession, so the folder is already filled when the session
      // opens on it.
      seedIncidents(folder);
      seedMonitorState(folder);
      seedLiveIncidents(folder);
      seedHome(folder / "home");
      if (!startSession(session, language, worker, true, true, runDiagnostics)) return false;
      DeviceCareViewModel& care = session.controller->deviceCareView();
      startDetached(care.inspectStorage(false));
      // Both conditions are needed: before the inspection starts the view may not be busy yet, and
      // only a stored result shows that it has run. After 60 seconds the pictures are taken with
      // whatever is there.
      waitUntil([&] { return care.lastStorageInsight().has_value() && !care.isStorageBusy(); },
                std::chrono::seconds(60));
      session.window->resize(width, height);
      session.window->show();
      settle(400);
      for (const auto& [section, name] : sections) {
        // Skipping here, ahead of the Investigate step, also spares the diagnostics run when that
        // section is not asked for.
        if (!only.isEmpty() && !only.contains(QLatin1String(name))) continue;
        if (section == DesktopSection::investigate && runDiagnostics) {
          // A real run of this machine's diagnostics: in a network namespace with nothing but
          // loopback it shows how a cut line reads.
          DiagnosticsViewModel& diagnostics = session.controller->diagnosticsView();
          startDetached(diagnostics.runDiagnostics());
          // An idle view satisfies this wait at once, so it holds the picture back only while the
          // running flag is up.
          waitUntil([&] { return !diagnostics.isRunningDiagnostics(); }, std::chrono::seconds(120));
        }
        session.shell->select(section);
        settle(1500);  // past the fade-in; Settings builds longest
        const QString path =
            QStringLiteral("%1/%2-%3-%4.png").arg(out, QLatin1String(name), tag, size);
        ok &= saveSmall(*session.window, path);
        // A maximum of 0 means the whole section fits in the window, and a second picture would
        // repeat the first. Otherwise watch in English at 1280 gives watch-en-1280.png and
        // watch-en-1280-end.png.
        if (QScrollArea* body = sectionBody(*session.shell);
            body && body->verticalScrollBar()->maximum() > 0) {
          body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
          settle(150);
          // replace() changes the string it is called on, so it works on a copy and path stays as
          // it is.
          ok &= saveSmall(*session.window, QString(path).replace(QStringLiteral(".png"),
                                                                 QStringLiteral("-end.png")));
          body->verticalScrollBar()->setValue(0);
        }
        if (section == DesktopSection::watch) {
          // The newest live incident opened: its report as the card shows and copies it.
          auto* tile = session.window->findChild<QWidget*>(QStringLiteral("watch-live-incident"));
          auto* header = tile ? tile->findChild<InlineRowAction*>() : nullptr;
          QScrollArea* body = sectionBody(*session.shell);
          if (header && body) {
            header->click();
            settle(300);
            // Runs after the pause because it scrolls by the tile's geometry at that moment, which
            // has to include the opened report. The margin is 40 pixels vertically and none
            // horizontally.
            body->ensureWidgetVisible(tile, 0, 40);
            settle(150);
            ok &= saveSmall(*session.window,
                            QStringLiteral("%1/watch-live-report-%2-%3.png").arg(out, tag, size));
            // The second click folds the report again and the scroll bar returns to the top,
            // undoing what this step changed.
            header->click();
            body->verticalScrollBar()->setValue(0);
            settle(150);
          }
        }
        if (section == DesktopSection::thisPc) {
          // The memory and performance tabs, two samples in (5 s apart).
          for (const char* tab : {"memory", "performance"}) {
            if (auto* button = session.window->findChild<QAbstractButton*>(
                    QStringLiteral("this-pc-tab-") + QString::fromLatin1(tab))) {
              button->click();
              // Covers one 5 second gap between samples with 0.6 seconds to spare.
              settle(5600);
              ok &= saveSmall(*session.window, QStringLiteral("%1/this-pc-%2-%3-%4.png")
                                                   .arg(out, QLatin1String(tab), tag, size));
            }
          }
          // Puts the section back on its storage tab; otherwise it would stay on performance, the
          // last tab clicked.
          if (auto* button = session.window->findChild<QAbstractButton*>(
                  QStringLiteral("this-pc-tab-storage")))
            button->click();
        }
      }
      // The rest of the loop body belongs to Home, so a filter without it, such as "watch", moves
      // on to the next width and runs no connection test.
      if (!only.isEmpty() && !only.contains(QStringLiteral("home"))) continue;
      session.shell->select(DesktopSection::home);
      settle(600);
      session.shell->toggleAiPanel();
      settle(800);
      ok &= saveSmall(*session.window,
                      QStringLiteral("%1/home-ai-panel-%2-%3.png").arg(out, tag, size));
      session.shell->toggleAiPanel();
      settle(200);
      // A running test as the phase list shows it, in its upload phase.
      startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
      startDetached(session.controller->runConnectionTest());
      // Five loaded upload samples keep waiting and the sixth ends the wait, provided the upload
      // phase is still on. If that never happens, the picture is taken after 60 seconds anyway.
      waitUntil(
          [&] {
            const auto& p = session.controller->testProgress();
            return p.phase == ConnectionTestPhase::measuringUpload &&
                   p.loadedUpSamplesMs.size() >= 6;
          },
          std::chrono::seconds(60));
      // Kept short because the test goes on meanwhile and a longer pause could outlast the upload
      // phase.
      settle(60);
      ok &= saveSmall(*session.window,
                      QStringLiteral("%1/home-running-%2-%3.png").arg(out, tag, size));
      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(60));
      settle(400);
      ok &= saveSmall(*session.window,
                      QStringLiteral("%1/home-result-%2-%3.png").arg(out, tag, size));
      // The session ends with this iteration, so work the controller still counts gets up to 20
      // seconds to finish first.
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(20));
    }
  }
  return ok;
}

// Seeds nothing and selects no section, so the pictures show what the window opens on by itself.
bool shootFirstStart(const QString& out, const QUrl& worker, const QStringList& languages,
                     const QList<int>& widths) {
  bool ok = true;
  for (const QString& tag : languages) {
    for (const int width : widths) {
      Session session;
      if (!startSession(session, tag.toStdString(), worker, false)) return false;
      session.window->resize(width, 720);
      session.window->show();
      settle(1500);  // past the fade-in and the first frame's requests
      const QString path =
          QStringLiteral("%1/home-first-start-%2-%3.png").arg(out, tag, QString::number(width));
      ok &= saveSmall(*session.window, path);
      if (QScrollArea* body = sectionBody(*session.shell);
          body && body->verticalScrollBar()->maximum() > 0) {
        body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
        settle(150);
        ok &= saveSmall(*session.window,
                        QString(path).replace(QStringLiteral(".png"), QStringLiteral("-end.png")));
      }
    }
  }
  return ok;
}

namespace {

// Takes the loopback link down or up: in a network namespace of its own, the tool's line.
bool setLoopback(bool up) {
  // execute() blocks until the command has ended and returns its exit code, or a negative number
  // if it could not start or crashed. Only 0 counts as success, so a missing command and a refused
  // change both give false.
  return QProcess::execute(QStringLiteral("ip"),
                           {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                            up ? QStringLiteral("up") : QStringLiteral("down")}) == 0;
}

}  // namespace

// Runs one whole test per session and photographs it on the way: the panel in the download phase,
// the panel in the upload phase, then the window once the test has ended. With cutLine the link
// goes down after the upload picture and comes back after the last one.
bool shootLiveTest(const QString& out, const QUrl& worker, const QStringList& languages,
                   const QList<int>& widths, bool cutLine) {
  bool ok = true;
  for (const QString& tag : languages) {
    for (const int width : widths) {
      const QString size = QString::number(width);
      Session session;
      if (!startSession(session, tag.toStdString(), worker, true)) return false;
      startDetached(session.controller->setSpeedTestHeroArm(SpeedTestHeroArm::phaseList));
      session.window->resize(width, 720);
      session.window->show();
      settle(400);
      startDetached(session.controller->runConnectionTest());
      // Hands back the wait's outcome, so the caller leaves out the picture of a phase that was
      // not caught within 60 seconds.
      auto inPhase = [&](ConnectionTestPhase phase) {
        return waitUntil(
            [&] {
              const auto& p = session.controller->testProgress();
              // Asks only that a current figure exists, not that it is above zero. Progress of
              // exactly 0.4 still waits.
              return p.phase == phase && p.currentMbps && p.progress > 0.4;
            },
            std::chrono::seconds(60));
      };
      // The live panel: scrolled to it, as the figures stand above its chart.
      auto shootPanel = [&](const QString& path) {
        QScrollArea* body = sectionBody(*session.shell);
        auto* panel = session.window->findChild<QWidget*>(QStringLiteral("live-connection-test"));
        if (body && panel) {
          // Leaves 200 pixels of content above the panel: one at 650 scrolls to 450.
          body->verticalScrollBar()->setValue(panel->mapTo(body->widget(), QPoint(0, 0)).y() - 200);
        }
        settle(60);
        ok &= saveSmall(*session.window, path);
        // Back to the top, because the later whole-window pictures do not scroll themselves.
        if (body) body->verticalScrollBar()->setValue(0);
      };
      if (inPhase(ConnectionTestPhase::measuringDownload)) {
        shootPanel(QStringLiteral("%1/test-live-download-%2-%3.png").arg(out, tag, size));
      }
      if (inPhase(ConnectionTestPhase::measuringUpload)) {
        shootPanel(QStringLiteral("%1/test-live-upload-%2-%3.png").arg(out, tag, size));
        // Without cutLine the link is not touched. If it cannot be taken down, both cut pictures
        // are skipped and the test runs on to its normal end.
        if (cutLine && setLoopback(false)) {
          settle(4000);
          shootPanel(QStringLiteral("%1/test-cut-%2-%3.png").arg(out, tag, size));
          // The second picture comes about 7 seconds after the cut and shows the window from the
          // top instead of the panel.
          settle(3000);
          ok &= saveSmall(*session.window,
                          QStringLiteral("%1/test-cut-%2-%3-later.png").arg(out, tag, size));
        }
      }
      // Allows three times as long as the phase waits, since this one also has to cover a test
      // whose line was cut.
      waitUntil([&] { return !session.controller->isTesting(); }, std::chrono::seconds(180));
      settle(400);
      ok &= saveSmall(
          *session.window,
          QStringLiteral("%1/test-%2-%3-%4-end.png")
              .arg(out, cutLine ? QStringLiteral("cut") : QStringLiteral("live"), tag, size));
      // Comes after the end picture, so that one is taken with the line still down, and before the
      // next session, whose test needs the loopback worker again. Failing to restore the link
      // makes the result false.
      if (cutLine) ok &= setLoopback(true);
      waitUntil([&] { return session.controller->backgroundWork() == 0; },
                std::chrono::seconds(30));
    }
  }
  return ok;
}

}  // namespace lanternwick::screenshots
