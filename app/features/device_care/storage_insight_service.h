#pragma once

#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/device_care/storage_models.h"
#include "app/features/device_care/storage_walk.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace lanternwick {

class AppLocalizations;

// Shows where disk space went without changing anything: measures the folder catalogue and the
// further Steam libraries, lists the drives, and on request looks for single large files and
// folders. The walks run on worker threads (up to five catalogue folders at once, the deep scan
// on one) and keep only totals and the largest few entries.
class StorageInsightService {
 public:
  using StringsSource = std::function<std::unique_ptr<AppLocalizations>()>;

  StorageInsightService(std::shared_ptr<const StorageLayout> layout,
                        std::shared_ptr<const StorageFileSystem> fileSystem,
                        std::shared_ptr<StorageDriveSource> drives, StringsSource strings,
                        StorageScanLimits limits = {});

  // The home folder is known.
  bool isSupported() const;

  // One scan. A cancel request stops it between folders and entries; what was measured so far
  // is still returned.
  QCoro::Task<StorageInsight> inspect(bool deep = false,
                                      std::shared_ptr<const StorageScanCancel> cancel = {});

 private:
  std::shared_ptr<const StorageLayout> layout_;
  std::shared_ptr<const StorageFileSystem> fileSystem_;
  std::shared_ptr<StorageDriveSource> drives_;
  StringsSource strings_;
  StorageScanLimits limits_;
};

// Measures one catalogue folder: its size within the walk's bounds and, for downloads and
// caches, its largest children. None when it is not a folder, is empty, or ran out of time.
std::optional<StorageFinding> measureStorageProbe(const StorageFileSystem& fs,
                                                  const StorageProbe& probe, char separator,
                                                  const StorageScanLimits& limits,
                                                  const StorageScanCancel* cancel);

}  // namespace lanternwick
