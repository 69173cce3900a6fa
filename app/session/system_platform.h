#pragma once

#include "app/features/device_care/storage_drive_source.h"
#include "app/features/device_care/storage_file_system.h"
#include "app/features/device_care/storage_layout.h"
#include "app/features/diagnostics/ecn_path_check.h"
#include "app/features/diagnostics/native_hop_probe.h"
#include "app/features/gaming/game_endpoint_enumerator.h"
#include "app/features/monitoring/echo_probe.h"
#include "app/features/monitoring/network_inventory.h"
#include "app/features/traffic_control/process_lister.h"
#include "app/platform/network_platform_adapter.h"
#include "app/platform/platform_capabilities.h"

#include <memory>
#include <string>

namespace lanternwick {

class DesktopCommandRunner;

// The system the program runs on, and its pieces. The build picks one side: the Windows build
// compiles system_platform_win.cpp, every other build system_platform_linux.cpp, and
// `thisSystemPlatform` is the one place that says which system this is. The controller asks
// this object, never the compiler, whether it runs on Windows; a piece a system lacks is given
// as none, and the caller shows that part as unavailable.
class SystemPlatform {
 public:
  virtual ~SystemPlatform() = default;

  virtual TargetPlatform system() const = 0;
  bool windows() const { return system() == TargetPlatform::windows; }

  // What the platform offers, with the catalogue's texts (see PlatformCapabilities).
  template <typename Strings>
  PlatformCapabilityProfile capabilities(const Strings& strings) const {
    return PlatformCapabilities::forTarget(strings, system());
  }

  // The network commands (route, trace, ping, DNS) of this system.
  virtual const NetworkPlatformAdapter& networkAdapter() const = 0;
  // The running processes: PowerShell on Windows, /proc on Linux.
  virtual std::unique_ptr<ProcessLister> processLister() const = 0;
  virtual NeighbourSystem neighbourTable() const = 0;
  // One TTL-limited ICMP echo through the system's own interface; a new probe per call.
  virtual std::shared_ptr<NativeHopProbe> hopProbe() const = 0;
  // Whether the diagnostics walk the route with the hop probe before any trace tool.
  virtual bool walksRouteWithHopProbe() const = 0;
  // The ping monitor's echo.
  virtual std::unique_ptr<EchoProbe> echoProbe() const = 0;
  // A hop probe that marks its packets (ECN); none where the system's probe cannot.
  virtual std::shared_ptr<EcnMarkedProbe> ecnProbe() const = 0;
  // The game's connection table; none where the system has none the program can read.
  virtual std::unique_ptr<GameEndpointEnumerator> endpointEnumerator() const = 0;
  // Whether the Windows settings commands (netsh, reg, powercfg, PowerShell's cmdlets) exist:
  // what Fix, Boost and the metered-connection read run.
  virtual bool settingsCommands() const = 0;
  // Storage: where the well-known folders are, the drives, the file system and the folder
  // below which moved folders may go (empty: moving is not offered).
  virtual std::shared_ptr<const StorageLayout> storageLayout(
      const std::string& homeFolder) const = 0;
  virtual std::shared_ptr<StorageDriveSource> driveSource(const std::string& homeFolder) const = 0;
  virtual std::shared_ptr<StorageFileSystem> fileSystem() const = 0;
  virtual std::string relocationRoot() const = 0;
};

// Windows: its commands through `runner`, the IP Helper hop probe, PowerShell's process list
// and connection table, the Windows folders and drives. Built only for Windows, where tests
// may give it a runner that answers with recorded Windows output.
class WindowsSystemPlatform final : public SystemPlatform {
 public:
  explicit WindowsSystemPlatform(DesktopCommandRunner& runner);
  TargetPlatform system() const override;
  const NetworkPlatformAdapter& networkAdapter() const override;
  std::unique_ptr<ProcessLister> processLister() const override;
  NeighbourSystem neighbourTable() const override;
  std::shared_ptr<NativeHopProbe> hopProbe() const override;
  bool walksRouteWithHopProbe() const override;
  std::unique_ptr<EchoProbe> echoProbe() const override;
  std::shared_ptr<EcnMarkedProbe> ecnProbe() const override;
  std::unique_ptr<GameEndpointEnumerator> endpointEnumerator() const override;
  bool settingsCommands() const override;
  std::shared_ptr<const StorageLayout> storageLayout(const std::string& homeFolder) const override;
  std::shared_ptr<StorageDriveSource> driveSource(const std::string& homeFolder) const override;
  std::shared_ptr<StorageFileSystem> fileSystem() const override;
  std::string relocationRoot() const override;

 private:
  DesktopCommandRunner& runner_;
};

// Linux: its own tools (ip, tc, getent, traceroute, run by the features through their runner),
// ICMP sockets (datagram, or raw when the process may open one), /proc, the XDG folders and the
// mount table. Built for every system but Windows.
class LinuxSystemPlatform final : public SystemPlatform {
 public:
  LinuxSystemPlatform() = default;
  TargetPlatform system() const override;
  const NetworkPlatformAdapter& networkAdapter() const override;
  std::unique_ptr<ProcessLister> processLister() const override;
  NeighbourSystem neighbourTable() const override;
  std::shared_ptr<NativeHopProbe> hopProbe() const override;
  bool walksRouteWithHopProbe() const override;
  std::unique_ptr<EchoProbe> echoProbe() const override;
  std::shared_ptr<EcnMarkedProbe> ecnProbe() const override;
  std::unique_ptr<GameEndpointEnumerator> endpointEnumerator() const override;
  bool settingsCommands() const override;
  std::shared_ptr<const StorageLayout> storageLayout(const std::string& homeFolder) const override;
  std::shared_ptr<StorageDriveSource> driveSource(const std::string& homeFolder) const override;
  std::shared_ptr<StorageFileSystem> fileSystem() const override;
  std::string relocationRoot() const override;
};

// The platform of the system this build runs on, its commands through `runner`.
std::unique_ptr<SystemPlatform> thisSystemPlatform(DesktopCommandRunner& runner);

}  // namespace lanternwick
