/*
 * Turns two kinds of system report into one list of drives sorted by name. On Windows the text
 * comes from a PowerShell query and goes through the JSON parser. On Linux it is the mount table,
 * with the space figures asked for per mount point. Each listDrives only fetches its text and
 * hands it to a plain function that holds the rules, so those rules can be run on a string without
 * a process or a mount table file.
 */
#include "app/features/device_care/storage_drive_source.h"

#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/core/worker_pool.h"
#include "app/features/device_care/storage_tree_ops.h"
#include "app/platform/desktop_command_runner.h"

#include <QCoroFuture>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace lanternwick {

namespace {

const char kWindowsDriveScript[] =
    "Get-CimInstance Win32_LogicalDisk -Filter \"DriveType=3\" | Select-Object "
    "DeviceID,Size,FreeSpace,VolumeName | ConvertTo-Json -Compress";

// The caller must have checked that v is a number, since get would throw on other types. Whole
// numbers pass as they are and fractions are cut towards zero, so 512.9 gives 512. Infinite, NaN
// or huge values such as 1e19 give 0, because casting a double outside the 64-bit range is
// undefined.
std::int64_t truncatedDriveNumber(const Json& v) {
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const double d = std::trunc(v.get<double>());
  return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<std::int64_t>(d) : 0;
}

// "\040" in mount points stands for a blank, as the kernel writes the mount table.
std::string unescapeMountField(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs three characters after the backslash, the first a digit, and reads them as one octal
    // number: "\040" becomes 32, so "/mnt/my\040disk" turns into "/mnt/my disk". A backslash
    // without this is copied unchanged.
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::isdigit(static_cast<unsigned char>(field[i + 1]))) {
      out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

}  // namespace

std::vector<StorageDrive> parseWindowsDrives(const std::string& text,
                                             const std::string& systemDrive) {
  std::vector<StorageDrive> drives;
  const std::string trimmed = text::trimmed(text);
  if (trimmed.empty()) return drives;
  auto parsed = parseJsonTolerant(trimmed);
  if (!parsed) return drives;
  // Wrapping a bare value in an array lets one loop serve both shapes. A lone text or number is
  // wrapped too, then dropped by the object check.
  Json list = parsed->is_array() ? *parsed : Json::array({*parsed});
  for (const Json& e : list) {
    if (!e.is_object()) continue;
    const auto id = e.find("DeviceID");
    const auto size = e.find("Size");
    const auto free = e.find("FreeSpace");
    if (id == e.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    if (size == e.end() || !size->is_number() || free == e.end() || !free->is_number()) continue;
    StorageDrive d;
    d.letter = id->get<std::string>();
    d.totalBytes = truncatedDriveNumber(*size);
    d.freeBytes = truncatedDriveNumber(*free);
    const auto name = e.find("VolumeName");
    if (name != e.end() && name->is_string()) {
      // A blank volume name leaves the label at its default instead of storing an empty text.
      std::string label = text::trimmed(name->get<std::string>());
      if (!label.empty()) d.label = std::move(label);
    }
    d.isSystem = text::equalsIgnoringAsciiCase(d.letter, systemDrive);
    drives.push_back(std::move(d));
  }
  std::stable_sort(drives.begin(), drives.end(), [](const StorageDrive& a, const StorageDrive& b) {
    return a.letter < b.letter;
  });
  return drives;
}

WindowsDriveSource::WindowsDriveSource(DesktopCommandRunner& runner, std::string systemDrive)
    : runner_(runner), systemDrive_(std::move(systemDrive)) {}

QCoro::Task<std::vector<StorageDrive>> WindowsDriveSource::listDrives() {
  std::vector<std::string> arguments{"-NoProfile", "-Command", kWindowsDriveScript};
  std::string output;
  try {
    // An exception from starting or awaiting the command ends in an empty list, as the interface
    // promises. Output that is empty or not JSON gives the same result in the parser.
    auto task = runner_.run("powershell", std::move(arguments), std::chrono::seconds(60));
    // The exit code is ignored: the JSON decides.
    const DesktopCommandResult result = co_await std::move(task);
    output = result.stdoutText;
  } catch (const std::exception&) {
    co_return std::vector<StorageDrive>{};
  }
  co_return parseWindowsDrives(output, systemDrive_);
}

std::vector<StorageDrive> linuxDrivesFromMountTable(const std::string& mountTable,
                                                    const std::string& homeFolder) {
  std::vector<StorageDrive> drives;
  std::set<std::string> devices;
  std::size_t systemIndex = SIZE_MAX;
  std::size_t systemMatch = 0;
  std::istringstream in(mountTable);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string device, mountPoint;
    if (!(fields >> device >> mountPoint)) continue;
    // The prefix test runs first, so only "/dev/" sources enter the set. A device mounted at
    // several places counts once, under its first line in the table.
    if (device.rfind("/dev/", 0) != 0 || !devices.insert(device).second) continue;
    mountPoint = unescapeMountField(mountPoint);
    const auto space = storageVolumeSpace(mountPoint);
    if (!space) continue;
    StorageDrive d;
    d.letter = mountPoint;
    d.totalBytes = space->totalBytes;
    d.freeBytes = space->freeBytes;
    drives.push_back(std::move(d));
  }
  // Sorting must come before the search below, which remembers a position in this list.
  std::sort(drives.begin(), drives.end(),
            [](const StorageDrive& a, const StorageDrive& b) { return a.letter < b.letter; });
  // The system drive is the mount point that holds the home folder: the longest matching prefix.
  for (std::size_t i = 0; i < drives.size(); ++i) {
    // With the home "/home/ann", both "/" and "/home" hold it, and "/home" wins with length 5 over
    // 1. "/home/an" does not hold it, because the next character is "n" and not a slash.
    const std::string& m = drives[i].letter;
    const bool holds = m == "/" || homeFolder == m ||
                       (homeFolder.rfind(m, 0) == 0 && homeFolder.size() > m.size() &&
                        homeFolder[m.size()] == '/');
    if (holds && m.size() >= systemMatch) {
      systemMatch = m.size();
      systemIndex = i;
    }
  }
  if (systemIndex != SIZE_MAX) drives[systemIndex].isSystem = true;
  return drives;
}

LinuxMountDriveSource::LinuxMountDriveSource(std::string mountTablePath, std::string homeFolder)
    : mountTablePath_(std::move(mountTablePath)), homeFolder_(std::move(homeFolder)) {}

QCoro::Task<std::vector<StorageDrive>> LinuxMountDriveSource::listDrives() {
  // The worker gets its own copies of both texts, so it never reads this object from another
  // thread.
  const std::string path = mountTablePath_;
  const std::string home = homeFolder_;
  // statvfs of a hung network mount can block: keep it off the UI thread.
  auto future = runOnWorker([path, home] {
    // A table that cannot be opened leaves the text empty, which yields no drives.
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return linuxDrivesFromMountTable(text.str(), home);
  });
  co_return co_await future;
}

}  // namespace lanternwick
