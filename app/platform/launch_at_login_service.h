#pragma once

#include "app/platform/desktop_command_runner.h"

#include <QCoroTask>

#include <chrono>
#include <string>
#include <string_view>

namespace lanternwick {

enum class LaunchAtLoginSupport { supported, storeManaged, unsupported };

// How the start-up entry is kept: the Run value on Windows, an autostart desktop entry on Linux.
enum class LaunchAtLoginMechanism { runValue, autostartEntry };
LaunchAtLoginMechanism launchAtLoginMechanismForPlatform();

// Starts the program when the user signs in. On Windows: the value "Lanternwick" under the
// current user's Run key, written, read and deleted with `reg` through the command runner. On
// Linux: "lanternwick.desktop" in ".config/autostart" of the home folder.
// Every operation answers a value instead of failing; a missing `reg`, a time-out, a refusal or
// a failed file operation answers false.
class LaunchAtLoginService {
 public:
  static constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static constexpr const char* kValueName = "Lanternwick";
  static constexpr std::chrono::seconds kRegTimeout{10};

  // `executablePath` is the running program's full path; `storeManaged` is true for a store
  // installation, whose start-up entry Windows manages.
  LaunchAtLoginService(std::string executablePath, DesktopCommandRunner& runner,
                       bool storeManaged = false,
                       LaunchAtLoginMechanism mechanism = launchAtLoginMechanismForPlatform(),
                       std::string homeFolder = defaultHomeFolder(),
                       std::string configHome = defaultConfigHome());

  // "HOME", else "USERPROFILE", else the empty text.
  static std::string defaultHomeFolder();
  // "XDG_CONFIG_HOME" when it is an absolute path, else the empty text (the folder is then
  // ".config" in the home folder, as the XDG base directories say).
  static std::string defaultConfigHome();
  // The autostart desktop entry's path and contents (Linux).
  std::string autostartEntryPath() const;
  std::string autostartEntryText() const;

  // Computed on every read: unsupported for an empty path, a program file name other than
  // "Lanternwick", "Lanternwick.exe" or "lanternwick", or a path that cannot be placed into the
  // Run value safely.
  LaunchAtLoginSupport support() const;

  // The Run value exists and starts this executable.
  QCoro::Task<bool> isEnabled();
  // Whether the change was applied. Turning off succeeds when the value was deleted or was not
  // there; a refused delete (access denied) is a failure.
  QCoro::Task<bool> setEnabled(bool enabled);

  // The Run value's data: the quoted executable path, a blank and "--launched-at-login".
  std::string runValueData() const;
  // The same for a given program path. Qt reports the program's path with "/"; Windows starts
  // the Run value's command from its native form, so every "/" becomes "\" (what
  // QDir::toNativeSeparators gives on Windows).
  static std::string runValueDataFor(std::string_view executablePath);
  static std::string windowsNativePath(std::string_view path);

 private:
  QCoro::Task<bool> queryContainsPath(std::string path);
  QCoro::Task<bool> add(std::string data);
  QCoro::Task<bool> remove();

  bool autostartEntryExists() const;
  bool writeAutostartEntry() const;
  bool removeAutostartEntry() const;

  std::string executablePath_;
  DesktopCommandRunner& runner_;
  bool storeManaged_;
  LaunchAtLoginMechanism mechanism_;
  std::string homeFolder_;
  std::string configHome_;
};

}  // namespace lanternwick
