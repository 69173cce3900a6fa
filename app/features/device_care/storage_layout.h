#pragma once

#include "app/features/device_care/storage_models.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lanternwick {

class AppLocalizations;

// One catalogue folder to measure, with its texts in the language of the scan.
struct StorageProbe {
  std::string path;
  StorageCategory category = StorageCategory::caches;
  std::string title;
  std::string explanation;
  std::string action;
  ReclaimSafety safety = ReclaimSafety::reviewFirst;
};

// Where the well-known folders of this system are: the home folder, the folder catalogue, the
// Steam library list, the profile folder that shows the scan could see the user's files, and
// the roots of the deep scan.
class StorageLayout {
 public:
  virtual ~StorageLayout() = default;
  virtual const std::string& homeFolder() const = 0;
  virtual char separator() const = 0;
  virtual std::vector<StorageProbe> catalogueProbes(const AppLocalizations& strings) const = 0;
  // The Steam library list; its further libraries are measured after the catalogue.
  virtual std::string steamLibraryFile() const = 0;
  virtual std::string profileMarkerFolder() const = 0;
  virtual std::vector<std::string> deepScanRoots(const std::vector<StorageDrive>& drives) const = 0;
};

// The user's profile folder on Windows: USERPROFILE first. HOME is often set by development
// tools (Git Bash, MSYS, Cygwin) to a folder of their own, so it only helps when USERPROFILE is
// missing.
std::string windowsHomeFolder(const std::map<std::string, std::string>& environment);

// "C:" for C:\Users\Ana; "C:" as well when the home folder has no drive letter.
std::string windowsSystemDrive(const std::string& home);

// The twelve well-known Windows folders under the home folder and the system drive.
class WindowsStorageLayout final : public StorageLayout {
 public:
  explicit WindowsStorageLayout(std::string home);
  const std::string& homeFolder() const override { return home_; }
  char separator() const override { return '\\'; }
  std::vector<StorageProbe> catalogueProbes(const AppLocalizations& strings) const override;
  std::string steamLibraryFile() const override;
  std::string profileMarkerFolder() const override;
  std::vector<std::string> deepScanRoots(const std::vector<StorageDrive>& drives) const override;

 private:
  std::string home_;
  std::string systemDrive_;
};

// The same catalogue on Linux from the XDG folders: trash, downloads, the pip cache under the
// cache folder, npm, NuGet, Gradle and the Steam library. The deep scan looks only below the
// home folder: other mount points are not the user's drives and hold pseudo-files (/proc).
class LinuxStorageLayout final : public StorageLayout {
 public:
  // `home` is HOME; the XDG variables and "user-dirs.dirs" refine the folders. A home reached
  // through a link is taken where it really is (every folder under it is opened without
  // following links).
  LinuxStorageLayout(std::string home, std::map<std::string, std::string> environment,
                     std::string userDirsText);
  static std::unique_ptr<LinuxStorageLayout> forThisUser();

  const std::string& homeFolder() const override { return home_; }
  char separator() const override { return '/'; }
  std::vector<StorageProbe> catalogueProbes(const AppLocalizations& strings) const override;
  std::string steamLibraryFile() const override;
  std::string profileMarkerFolder() const override;
  std::vector<std::string> deepScanRoots(const std::vector<StorageDrive>& drives) const override;

  const std::string& downloadsFolder() const { return downloads_; }

 private:
  std::string xdg(const std::string& name, const std::string& fallbackUnderHome) const;

  std::string home_;
  std::map<std::string, std::string> environment_;
  std::string downloads_;
};

// The folders of the Steam library file ("path" entries, doubled backslashes undone), each
// followed by the separator and "steamapps", without the default library and without repeats
// (compared with "/" as "\" and ignoring case). Pairs of library folder and steamapps path.
std::vector<std::pair<std::string, std::string>> parseSteamLibraryFolders(
    const std::string& vdfText, const std::string& defaultSteamapps, char separator);

// A finding of a catalogue folder keeps the texts of the language its scan ran in; this gives
// the same folder's title, explanation and action in `strings` (found by the folder's place in
// either system's catalogue). Any other finding comes back unchanged.
StorageFinding storageFindingIn(const StorageFinding& finding, const AppLocalizations& strings);

}  // namespace lanternwick
