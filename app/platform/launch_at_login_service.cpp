/*
 * Turns starting at sign-in on or off and tells whether it is on, by one of two mechanisms fixed
 * at construction. isEnabled() and setEnabled() ask support() first and go on only when it answers
 * supported; then they work on the desktop entry file directly or run `reg` through the command
 * runner. No on/off state is cached, so each answer comes from the file or the registry as it is
 * at that moment. The runner is held by reference and must outlive the service.
 */
#include "app/platform/launch_at_login_service.h"

#include "app/core/atomic_file_writer.h"
#include "app/core/path_text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/platform/command_value_quoting.h"

#include <QtGlobal>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lanternwick {
namespace {

std::chrono::milliseconds regTimeout() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(LaunchAtLoginService::kRegTimeout);
}

// Shared by the state check and by the second look after a failed delete, so both ask about the
// same value.
std::vector<std::string> queryArguments() {
  return {"query", LaunchAtLoginService::kRunKey, "/v", LaunchAtLoginService::kValueName};
}

// Inside a desktop entry's quoted Exec argument, these four characters take a backslash.
std::string quoteExecArgument(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    // The backslash goes in before the character it protects: /opt/a$b becomes "/opt/a\$b", with
    // the outer quotes included.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

LaunchAtLoginMechanism launchAtLoginMechanismForPlatform() {
#ifdef _WIN32
  return LaunchAtLoginMechanism::runValue;
#else
  return LaunchAtLoginMechanism::autostartEntry;
#endif
}

LaunchAtLoginService::LaunchAtLoginService(std::string executablePath, DesktopCommandRunner& runner,
                                           bool storeManaged, LaunchAtLoginMechanism mechanism,
                                           std::string homeFolder, std::string configHome)
    : executablePath_(std::move(executablePath)),
      runner_(runner),
      storeManaged_(storeManaged),
      mechanism_(mechanism),
      homeFolder_(std::move(homeFolder)),
      configHome_(std::move(configHome)) {}

std::string LaunchAtLoginService::defaultHomeFolder() {
  // Qt reads the wide environment on Windows, where std::getenv would give the ANSI code page.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const QString value = qEnvironmentVariable(name);
    // A variable that is set but empty counts as unset, and the next name is tried.
    if (!value.isEmpty()) return value.toStdString();
  }
  return {};
}

std::string LaunchAtLoginService::defaultConfigHome() {
  const std::string value = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
  // A relative folder would make the entry's place depend on the current directory. The empty text
  // sends autostartEntryPath() to ".config" in the home folder instead.
  if (value.empty() || !pathFromUtf8(value).is_absolute()) return {};
  return value;
}

std::string LaunchAtLoginService::autostartEntryPath() const {
  const std::filesystem::path config =
      configHome_.empty() ? pathFromUtf8(homeFolder_) / ".config" : pathFromUtf8(configHome_);
  return pathToUtf8(config / "autostart" / "lanternwick.desktop");
}

std::string LaunchAtLoginService::autostartEntryText() const {
  return "[Desktop Entry]\nType=Application\nName=Lanternwick\nExec=" +
         quoteExecArgument(executablePath_) +
         " --launched-at-login\nX-GNOME-Autostart-enabled=true\n";
}

bool LaunchAtLoginService::autostartEntryExists() const {
  const auto text = readFileCapped(pathFromUtf8(autostartEntryPath()), 64 * 1024);
  return text && text->find(executablePath_) != std::string::npos;
}

bool LaunchAtLoginService::writeAutostartEntry() const {
  return writeFileAtomically(pathFromUtf8(autostartEntryPath()), autostartEntryText()).ok;
}

bool LaunchAtLoginService::removeAutostartEntry() const {
  std::error_code ec;
  std::filesystem::remove(pathFromUtf8(autostartEntryPath()), ec);
  // Removing a file that does not exist sets no error, so turning off twice succeeds both times.
  return !ec;
}

LaunchAtLoginSupport LaunchAtLoginService::support() const {
  if (executablePath_.empty()) return LaunchAtLoginSupport::unsupported;
  // Either folder is enough to place the entry, since configHome_ replaces the home folder's
  // ".config". The Run value needs neither, so this applies to the desktop entry only.
  if (mechanism_ == LaunchAtLoginMechanism::autostartEntry && homeFolder_.empty() &&
      configHome_.empty()) {
    return LaunchAtLoginSupport::unsupported;
  }
  // Cuts after the last separator of either kind: C:/Apps/Lanternwick.exe gives Lanternwick.exe. A
  // path without a separator is compared whole.
  const auto cut = executablePath_.find_last_of("\\/");
  const std::string name =
      cut == std::string::npos ? executablePath_ : executablePath_.substr(cut + 1);
  if (name != "Lanternwick" && name != "Lanternwick.exe" && name != "lanternwick") {
    return LaunchAtLoginSupport::unsupported;
  }
  if (!isSafeExecutablePath(executablePath_)) return LaunchAtLoginSupport::unsupported;
  // Asked last, so storeManaged is reported only for a path that has passed the checks above.
  return storeManaged_ ? LaunchAtLoginSupport::storeManaged : LaunchAtLoginSupport::supported;
}

std::string LaunchAtLoginService::windowsNativePath(std::string_view path) {
  std::string native(path);
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

// C:/Apps/Lanternwick.exe gives "C:\Apps\Lanternwick.exe" --launched-at-login. The quotes hold a
// path with blanks together as one program name. They are not escaped here: setEnabled() gets this
// far only after support() has refused a path that contains a double quote.
std::string LaunchAtLoginService::runValueDataFor(std::string_view executablePath) {
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "\"" + a temporary.
  std::string data = "\"";
  data += windowsNativePath(executablePath);
  data += "\" --launched-at-login";
  return data;
}

std::string LaunchAtLoginService::runValueData() const {
  return runValueDataFor(executablePath_);
}

QCoro::Task<bool> LaunchAtLoginService::isEnabled() {
  // A store-managed installation also answers false here, without any lookup.
  if (support() != LaunchAtLoginSupport::supported) co_return false;
  if (mechanism_ == LaunchAtLoginMechanism::autostartEntry) co_return autostartEntryExists();
  // Searches for the form with "\" because that is what add() stores; the path with "/" would not
  // be found in the output.
  co_return co_await queryContainsPath(windowsNativePath(executablePath_));
}

QCoro::Task<bool> LaunchAtLoginService::setEnabled(bool enabled) {
  if (support() != LaunchAtLoginSupport::supported) co_return false;
  if (mechanism_ == LaunchAtLoginMechanism::autostartEntry) {
    co_return enabled ? writeAutostartEntry() : removeAutostartEntry();
  }
  if (enabled) co_return co_await add(runValueData());
  co_return co_await remove();
}

QCoro::Task<bool> LaunchAtLoginService::queryContainsPath(std::string path) {
  try {
    auto arguments = queryArguments();
    const auto result = co_await runner_.run("reg", std::move(arguments), regTimeout());
    // Exit code 0 only shows that the value exists; its data must also contain this path, so a
    // value that does not mention it reads as off.
    co_return result.exitCode == 0 && result.stdoutText.find(path) != std::string::npos;
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<bool> LaunchAtLoginService::add(std::string data) {
  try {
    // The data is one list element, quotes and blank included, and reaches `reg` as one argument.
    // /f overwrites an existing value without a prompt, which nobody would be there to answer.
    std::vector<std::string> arguments{"add",    kRunKey, "/v", kValueName, "/t",
                                       "REG_SZ", "/d",    data, "/f"};
    const auto result = co_await runner_.run("reg", std::move(arguments), regTimeout());
    co_return result.exitCode == 0;
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<bool> LaunchAtLoginService::remove() {
  int deleteExit = 0;
  try {
    std::vector<std::string> arguments{"delete", kRunKey, "/v", kValueName, "/f"};
    const auto result = co_await runner_.run("reg", std::move(arguments), regTimeout());
    deleteExit = result.exitCode;
  } catch (...) {
    // The delete gave no exit code to judge, so the second look below is skipped.
    co_return false;
  }
  if (deleteExit == 0) co_return true;
  // A failed delete is a success only when the value is not there at all (it was never set);
  // `reg` says so in a message of the system's language, so ask the registry again instead of
  // reading the message. A value still there means the delete was refused (access denied).
  try {
    auto arguments = queryArguments();
    const auto query = co_await runner_.run("reg", std::move(arguments), regTimeout());
    // When the delete exits with 1, a query that also exits with 1 gives true, and a query that
    // exits with 0 gives false.
    co_return query.exitCode != 0;
  } catch (...) {
  }
  co_return false;
}

}  // namespace lanternwick
