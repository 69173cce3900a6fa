#pragma once

#include "app/features/updates/ui/desktop_update_flow.h"

#include <QCoroTask>
#include <QUrl>

#include <functional>

class QWidget;

namespace lanternwick {

class AppController;

// How the helper download reaches the outside: the installer flow's environment, and how a page
// of the maker's web site opens (empty: the system browser).
struct HelperDownloadEnvironment {
  UpdateInstallEnvironment install;
  std::function<bool(const QUrl&)> openPage;
};

// The helper service comes with the program's installer: checks for the published build and,
// when there is one for Windows, downloads it, checks it against its published digest (and
// signature where the system has them) and hands it to the system; without such a build it
// opens the download page. Nothing unchecked is ever opened.
QCoro::Task<void> downloadHelperBuild(QWidget* context, AppController& controller,
                                      HelperDownloadEnvironment environment = {});

// The upload limiter's settings over the context: a dialog on the surface colour, at most 560
// wide and 640 high, whose content scrolls; a tap outside closes it. Asks the helper for its
// status again on the way. Completes when the dialog closes.
QCoro::Task<void> showShaperSettings(QWidget* context, AppController& controller,
                                     HelperDownloadEnvironment environment = {});

}  // namespace lanternwick
