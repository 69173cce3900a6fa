/*
 * Lists the well-known folders a storage scan measures on Windows and on Linux, each with its
 * texts in the language asked for. Both layouts fix the home folder in their constructor, and
 * later paths are joined onto it, the system drive or an XDG folder. On Linux the home is resolved
 * first, and paths spelled through the given home are moved to the resolved one, so that they
 * agree. storageFindingIn builds the same catalogues in one supported language after another to
 * recognise a stored finding, so a probe's place in the list must not depend on the language.
 */
#include "app/features/device_care/storage_layout.h"

#include "app/core/text.h"
#include "app/features/device_care/storage_reclaim_policy.h"
#include "app/features/device_care/storage_walk.h"
#include "app/l10n/app_localizations_lookup.h"
#include "app/l10n/app_strings.h"

#include <QProcessEnvironment>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

namespace lanternwick {

namespace {

std::string envValue(const std::map<std::string, std::string>& environment,
                     const std::string& name) {
  const auto it = environment.find(name);
  return it == environment.end() ? std::string() : it->second;
}

StorageProbe storageProbe(std::string path, StorageCategory category, ReclaimSafety safety,
                          std::string title, std::string explanation, std::string action) {
  // The braces fill StorageProbe in the order its fields are declared, where safety comes last
  // although it is the third parameter. Title, explanation and action are all plain strings, so
  // swapping two of them would still compile.
  return {std::move(path),        category,          std::move(title),
          std::move(explanation), std::move(action), safety};
}

// The home folder where it really is: systems that keep homes elsewhere reach them through a
// link (/home -> /var/home), and the clear opens every folder without following links. The home
// itself is resolved once, here; nothing below it is ever followed. As given when it cannot be
// resolved (it is then refused where it is opened).
std::string resolvedHomeRoot(const std::string& home) {
  // A relative home goes back untouched, since canonical would resolve it against the working
  // folder.
  if (home.empty() || home.front() != '/') return home;
  std::error_code error;
  const auto real = std::filesystem::canonical(home, error);
  // canonical fails on a missing folder or a link loop, and a home that turns out to be a file is
  // turned down here too; both keep the given spelling.
  if (error || !std::filesystem::is_directory(std::filesystem::symlink_status(real, error))) {
    return home;
  }
  return real.string();
}

// A path under the home as given, moved to the resolved home; any other path as it is.
std::string underResolvedHome(const std::string& path, const std::string& given,
                              const std::string& resolved) {
  if (given == resolved || given.empty()) return path;
  if (path == given) return resolved;
  // The character after the prefix must be a slash, or a neighbour would be moved too. With
  // /home/ana resolved to /var/home/ana, /home/ana/.cache becomes /var/home/ana/.cache while
  // /home/anabel/.cache stays.
  if (path.size() > given.size() && path.compare(0, given.size(), given) == 0 &&
      path[given.size()] == '/') {
    return resolved + path.substr(given.size());
  }
  return path;
}

// The quoted value of a row `XDG_DOWNLOAD_DIR = "..."`, blanks allowed around the name and the
// sign; nothing for any other row. Read by hand: this runs before the first window, where
// compiling a regular expression cost more than the rest of the storage layout.
std::optional<std::string> downloadDirValue(std::string_view row) {
  constexpr std::string_view name = "XDG_DOWNLOAD_DIR";
  row = text::trimmedView(row);
  // substr stops at the end of a shorter row, so no length check is needed. A row starting with #
  // fails here, and a longer name such as XDG_DOWNLOAD_DIRS fails at the sign below.
  if (row.substr(0, name.size()) != name) return std::nullopt;
  row = text::trimmedView(row.substr(name.size()));
  if (row.empty() || row.front() != '=') return std::nullopt;
  row = text::trimmedView(row.substr(1));
  if (row.empty() || row.front() != '"') return std::nullopt;
  row.remove_prefix(1);
  const std::size_t close = row.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  // Copied out, because the view points into the caller's row, which the next getline overwrites.
  return std::string(row.substr(0, close));
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs; only $HOME-relative or absolute.
std::string xdgDownloadFromUserDirs(const std::string& text, const std::string& home) {
  std::istringstream in(text);
  std::string row;
  // The first usable row wins. A row with a relative or empty value is passed over and the search
  // goes on; the result is empty when no row fits.
  while (std::getline(in, row)) {
    const std::optional<std::string> value = downloadDirValue(row);
    if (!value) continue;
    // rfind at position 0 tests the start alone, and 5 is the length of $HOME: with home
    // /home/ana, $HOME/Downloads gives /home/ana/Downloads.
    if (value->rfind("$HOME", 0) == 0) return home + value->substr(5);
    if (!value->empty() && value->front() == '/') return *value;
  }
  return {};
}

}  // namespace

std::string windowsHomeFolder(const std::map<std::string, std::string>& environment) {
  std::string profile = envValue(environment, "USERPROFILE");
  if (!profile.empty()) return profile;
  return envValue(environment, "HOME");
}

std::string windowsSystemDrive(const std::string& home) {
  return driveLetterOf(home).value_or("C:");
}

// home_ is declared before systemDrive_ and so is set first; the drive is read from home_ because
// the parameter has been moved from by then. Swapping the two fields in the class would read home_
// before it is constructed.
WindowsStorageLayout::WindowsStorageLayout(std::string home)
    : home_(std::move(home)), systemDrive_(windowsSystemDrive(home_)) {}

std::vector<StorageProbe> WindowsStorageLayout::catalogueProbes(const AppLocalizations& s) const {
  const std::string local = home_ + "\\AppData\\Local";
  using C = StorageCategory;
  using S = ReclaimSafety;
  // The order and number of probes must not vary with the strings: storageFindingIn finds a folder
  // in one language and takes the probe at the same index in another. A probe added for some
  // languages alone would give a finding another folder's texts.
  return {
      storageProbe(local + "\\Temp", C::caches, S::safeToDelete, s.storageWinTempTitle(),
                   s.storageWinTempExplain(), s.storageWinTempAction()),
      storageProbe(systemDrive_ + "\\$Recycle.Bin", C::trash, S::safeToDelete,
                   s.storageWinRecycleTitle(), s.storageWinRecycleExplain(),
                   s.storageWinRecycleAction()),
      storageProbe(home_ + "\\Downloads", C::downloads, S::reviewFirst, s.storageDownloadsTitle(),
                   s.storageWinDownloadsExplain(), s.storageWinDownloadsAction()),
      storageProbe(systemDrive_ + "\\Windows\\SoftwareDistribution\\Download", C::caches,
                   S::safeToDelete, s.storageWinUpdateTitle(), s.storageWinUpdateExplain(),
                   s.storageWinUpdateAction()),
      storageProbe(systemDrive_ + "\\Windows.old", C::previousInstall, S::reviewFirst,
                   s.storageWinOldTitle(), s.storageWinOldExplain(), s.storageWinOldAction()),
      storageProbe(local + "\\D3DSCache", C::caches, S::safeToDelete, s.storageWinShaderTitle(),
                   s.storageWinShaderExplain(), s.storageWinShaderAction()),
      storageProbe(local + "\\Packages", C::containers, S::reviewFirst, s.storageWinStoreTitle(),
                   s.storageWinStoreExplain(), s.storageWinStoreAction()),
      storageProbe(local + "\\npm-cache", C::caches, S::safeToDelete, s.storageNpmTitle(),
                   s.storageNpmExplain(), s.storageNpmAction()),
      storageProbe(local + "\\pip\\Cache", C::caches, S::safeToDelete, s.storagePipTitle(),
                   s.storagePipExplain(), s.storagePipAction()),
      storageProbe(home_ + "\\.nuget\\packages", C::caches, S::safeToDelete, s.storageNugetTitle(),
                   s.storageNugetExplain(), s.storageNugetAction()),
      storageProbe(home_ + "\\.gradle\\caches", C::caches, S::safeToDelete, s.storageGradleTitle(),
                   s.storageGradleExplain(), s.storageGradleAction()),
      storageProbe(systemDrive_ + "\\Program Files (x86)\\Steam\\steamapps", C::games,
                   S::relocatable, s.storageSteamTitle(), s.storageWinSteamExplain(),
                   s.storageWinSteamAction()),
  };
}

std::string WindowsStorageLayout::steamLibraryFile() const {
  return systemDrive_ + "\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf";
}

std::string WindowsStorageLayout::profileMarkerFolder() const {
  return home_ + "\\AppData\\Roaming";
}

std::vector<std::string> WindowsStorageLayout::deepScanRoots(
    const std::vector<StorageDrive>& drives) const {
  // The home folder stands in for the system drive, which is not added as a root itself; the other
  // drives are added from their top. With home C:\Users\Ana and a second drive lettered D:, the
  // roots are C:\Users\Ana and D:\.
  std::vector<std::string> roots{home_};
  for (const auto& d : drives) {
    if (!d.isSystem) roots.push_back(d.letter + "\\");
  }
  return roots;
}

LinuxStorageLayout::LinuxStorageLayout(std::string home,
                                       std::map<std::string, std::string> environment,
                                       std::string userDirsText)
    : home_(resolvedHomeRoot(home)), environment_(std::move(environment)) {
  // The variables may spell the home as given, so they are moved to the resolved home before xdg()
  // reads them. If HOME is /home/ana and really lies at /var/home/ana, an XDG_CACHE_HOME of
  // /home/ana/.c becomes /var/home/ana/.c.
  for (auto& [name, value] : environment_) value = underResolvedHome(value, home, home_);
  // $HOME in the file expands straight to the resolved home; an absolute row may still spell the
  // given one, hence the pass through underResolvedHome.
  downloads_ = underResolvedHome(xdgDownloadFromUserDirs(userDirsText, home_), home, home_);
  if (downloads_.empty() && !home_.empty()) downloads_ = home_ + "/Downloads";
}

std::unique_ptr<LinuxStorageLayout> LinuxStorageLayout::forThisUser() {
  std::map<std::string, std::string> environment;
  const auto system = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const QString value = system.value(QString::fromLatin1(name));
    if (!value.isEmpty()) environment[name] = value.toStdString();
  }
  const std::string home = envValue(environment, "HOME");
  std::string configHome = envValue(environment, "XDG_CONFIG_HOME");
  if (configHome.empty()) configHome = home + "/.config";
  std::string userDirs;
  std::ifstream in(configHome + "/user-dirs.dirs");
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    // Just the first 65536 bytes are parsed. A download row cut inside its quotes has no closing
    // quote and is ignored by downloadDirValue.
    userDirs = text.str().substr(0, 65536);
  }
  return std::make_unique<LinuxStorageLayout>(home, std::move(environment), std::move(userDirs));
}

std::string LinuxStorageLayout::xdg(const std::string& name,
                                    const std::string& fallbackUnderHome) const {
  std::string value = envValue(environment_, name);
  // The XDG rules ignore relative values.
  if (!value.empty() && value.front() == '/') return value;
  return home_ + "/" + fallbackUnderHome;
}

std::vector<StorageProbe> LinuxStorageLayout::catalogueProbes(const AppLocalizations& s) const {
  using C = StorageCategory;
  using S = ReclaimSafety;
  const std::string data = xdg("XDG_DATA_HOME", ".local/share");
  return {
      storageProbe(data + "/Trash/files", C::trash, S::safeToDelete, s.storageLinuxTrashTitle(),
                   s.storageLinuxTrashExplain(), s.storageLinuxTrashAction()),
      storageProbe(downloads_, C::downloads, S::reviewFirst, s.storageDownloadsTitle(),
                   s.storageWinDownloadsExplain(), s.storageLinuxDownloadsAction()),
      storageProbe(home_ + "/.npm", C::caches, S::safeToDelete, s.storageNpmTitle(),
                   s.storageNpmExplain(), s.storageNpmAction()),
      storageProbe(xdg("XDG_CACHE_HOME", ".cache") + "/pip", C::caches, S::safeToDelete,
                   s.storagePipTitle(), s.storagePipExplain(), s.storagePipAction()),
      storageProbe(home_ + "/.nuget/packages", C::caches, S::safeToDelete, s.storageNugetTitle(),
                   s.storageNugetExplain(), s.storageNugetAction()),
      storageProbe(home_ + "/.gradle/caches", C::caches, S::safeToDelete, s.storageGradleTitle(),
                   s.storageGradleExplain(), s.storageGradleAction()),
      storageProbe(data + "/Steam/steamapps", C::games, S::relocatable, s.storageSteamTitle(),
                   s.storageWinSteamExplain(), s.storageLinuxSteamAction()),
  };
}

std::string LinuxStorageLayout::steamLibraryFile() const {
  return xdg("XDG_DATA_HOME", ".local/share") + "/Steam/steamapps/libraryfolders.vdf";
}

std::string LinuxStorageLayout::profileMarkerFolder() const {
  return xdg("XDG_CONFIG_HOME", ".config");
}

std::vector<std::string> LinuxStorageLayout::deepScanRoots(const std::vector<StorageDrive>&) const {
  return {home_};
}

std::vector<std::pair<std::string, std::string>> parseSteamLibraryFolders(
    const std::string& vdfText, const std::string& defaultSteamapps, char separator) {
  static const std::regex pathEntry(R"re("path"\s+"([^"]+)")re");
  // Seeding the set with the default library makes an entry for it count as a repeat.
  std::set<std::string> seen{storageDedupeKey(defaultSteamapps)};
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = std::sregex_iterator(vdfText.begin(), vdfText.end(), pathEntry);
       it != std::sregex_iterator(); ++it) {
    std::string folder = (*it)[1].str();
    std::string undone;
    // Copies one backslash of each doubled pair and steps over the second: D:\\Games in the file
    // becomes D:\Games, and a single backslash stays as it is.
    for (std::size_t i = 0; i < folder.size(); ++i) {
      undone.push_back(folder[i]);
      if (folder[i] == '\\' && i + 1 < folder.size() && folder[i + 1] == '\\') ++i;
    }
    std::string steamapps = undone;
    steamapps.push_back(separator);
    steamapps += "steamapps";
    if (seen.insert(storageDedupeKey(steamapps)).second) out.emplace_back(undone, steamapps);
  }
  return out;
}

namespace {

// Both systems' catalogues; only their texts are read, so no home folder is needed.
const std::vector<const StorageLayout*>& storageTextLayouts() {
  static const WindowsStorageLayout windows("");
  // With an empty home the constructor returns early from resolvedHomeRoot and does not touch the
  // disk. These paths lack the user's home, so they must not be measured.
  static const LinuxStorageLayout linuxLayout("", {}, "");
  static const std::vector<const StorageLayout*> layouts{&windows, &linuxLayout};
  return layouts;
}

}  // namespace

StorageFinding storageFindingIn(const StorageFinding& finding, const AppLocalizations& strings) {
  // Both systems may name a folder alike in a language ("Papierkorb") and tell it apart only by
  // the explanation: a probe whose explanation matches as well wins over a title alone.
  for (const bool byExplanation : {true, false}) {
    for (const StorageLayout* layout : storageTextLayouts()) {
      for (const AppLocale& locale : supportedAppLocales()) {
        const auto catalogue = lookupAppLocalizations(locale);
        const auto probes = layout->catalogueProbes(*catalogue);
        for (std::size_t i = 0; i < probes.size(); ++i) {
          if (probes[i].category != finding.category || probes[i].title != finding.title) continue;
          // The second pass accepts category and title alone, so a finding is still recognised
          // when its explanation matches no catalogue text.
          if (byExplanation && probes[i].explanation != finding.explanation) continue;
          const StorageProbe here = layout->catalogueProbes(strings)[i];
          StorageFinding shown = finding;
          shown.title = here.title;
          // Texts are replaced one by one: an explanation or action that differs from the matched
          // probe's stays as stored, and a missing action stays missing.
          if (finding.explanation == probes[i].explanation) shown.explanation = here.explanation;
          if (finding.action && *finding.action == probes[i].action) shown.action = here.action;
          return shown;
        }
      }
    }
  }
  return finding;
}

}  // namespace lanternwick
