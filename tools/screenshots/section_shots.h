#pragma once

// The screenshots of whole sections: Settings and Account with the deletion's confirmation, and
// every section of the window over a seeded week.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace lanternwick::screenshots {

// Settings and Account, English and German, wide and compact, with the deletion's confirmation.
bool shootSettings(const QString& out, const QUrl& worker);
// Every section of the window in the languages and widths given, `height` high, over a seeded
// week (results, incidents, the scheduled checks with one that found the line cut, a live log
// with drops and an outage, a measured home folder): the section as opened and, when it scrolls,
// at its end; and Home with the AI side panel open. Written as 8-bit PNGs.
// `only`: the sections' names to shoot; empty: all. `runDiagnostics`: a real diagnostics run
// before Investigate's shots.
bool shootEverySection(const QString& out, const QUrl& worker, const QStringList& languages,
                       const QList<int>& widths, const QStringList& only, int height,
                       bool runDiagnostics);

// Home at a first start: an empty folder (no history, no state), the overview as opened and at
// its end, in the languages and widths given (home-first-start-<language>-<width>.png).
bool shootFirstStart(const QString& out, const QUrl& worker, const QStringList& languages,
                     const QList<int>& widths);
// A running test's live figures in the languages and widths given: the download and the upload
// under way (test-live-...); with `cutLine` the loopback link is taken down in the upload phase
// and brought up again after the test (start the tool in a network namespace): the live panel
// on the dead line (test-cut-...) and what the test says at its end (test-cut-...-end).
bool shootLiveTest(const QString& out, const QUrl& worker, const QStringList& languages,
                   const QList<int>& widths, bool cutLine);

}  // namespace lanternwick::screenshots
