#pragma once

#include "app/features/device_care/storage_models.h"

#include <QCoroTask>

#include <string>
#include <vector>

namespace lanternwick {

class DesktopCommandRunner;

// Lists the fixed drives with their capacity and free space, ordered by name. Never fails:
// a query that cannot run gives an empty list.
class StorageDriveSource {
 public:
  virtual ~StorageDriveSource() = default;
  virtual QCoro::Task<std::vector<StorageDrive>> listDrives() = 0;
};

// The PowerShell output of Win32_LogicalDisk (ConvertTo-Json: a bare object for one drive, an
// array for several). Elements without a text "DeviceID" or without "Size" and "FreeSpace" are
// skipped; `isSystem` is the drive equal to `systemDrive` ignoring case; ordered by letter.
std::vector<StorageDrive> parseWindowsDrives(const std::string& text,
                                             const std::string& systemDrive);

// Windows: the fixed drives from Get-CimInstance through the command runner (60 s).
class WindowsDriveSource final : public StorageDriveSource {
 public:
  WindowsDriveSource(DesktopCommandRunner& runner, std::string systemDrive);
  QCoro::Task<std::vector<StorageDrive>> listDrives() override;

 private:
  DesktopCommandRunner& runner_;
  std::string systemDrive_;
};

// Linux: every mounted block device (a "/dev/" source in the mount table, each device once),
// named by its mount point, with statvfs figures; the system drive holds the home folder.
class LinuxMountDriveSource final : public StorageDriveSource {
 public:
  LinuxMountDriveSource(std::string mountTablePath, std::string homeFolder);
  QCoro::Task<std::vector<StorageDrive>> listDrives() override;

 private:
  std::string mountTablePath_;
  std::string homeFolder_;
};

// The blocking part of LinuxMountDriveSource, for a mount table already read.
std::vector<StorageDrive> linuxDrivesFromMountTable(const std::string& mountTable,
                                                    const std::string& homeFolder);

}  // namespace lanternwick
