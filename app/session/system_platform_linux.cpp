// The Linux side of the platform, built for every system but Windows.
#include "app/session/system_platform.h"

#include "app/features/diagnostics/darwin_icmp_probe.h"
#include "app/features/diagnostics/icmp_socket_hop_probe.h"
#include "app/features/diagnostics/linux_network_platform_adapter.h"
#include "app/features/diagnostics/raw_icmp_ecn_probe.h"
#include "app/features/traffic_control/procfs_process_lister.h"

#include <QtGlobal>

#include <map>

namespace lanternwick {

// Reported for every system this side is built for, not read from the running kernel.
TargetPlatform LinuxSystemPlatform::system() const {
  return TargetPlatform::linux;
}

// The adapter is built on the first call and kept until the program ends, so the reference stays
// valid even after this platform object is gone.
const NetworkPlatformAdapter& LinuxSystemPlatform::networkAdapter() const {
  static const LinuxNetworkPlatformAdapter adapter;
  return adapter;
}

std::unique_ptr<ProcessLister> LinuxSystemPlatform::processLister() const {
  return std::make_unique<ProcFsProcessLister>();
}

NeighbourSystem LinuxSystemPlatform::neighbourTable() const {
  return NeighbourSystem::linuxKernel;
}

std::shared_ptr<NativeHopProbe> LinuxSystemPlatform::hopProbe() const {
  return std::make_shared<IcmpSocketHopProbe>(std::make_shared<DarwinIcmpProbe>(),
                                              std::make_shared<RawIcmpEcnProbe>());
}

// The program's own probe walks the route where it can send, so no trace tool has to be
// installed.
bool LinuxSystemPlatform::walksRouteWithHopProbe() const {
  return true;
}

std::unique_ptr<EchoProbe> LinuxSystemPlatform::echoProbe() const {
  return std::make_unique<SocketEchoProbe>();
}

// This side returns a real probe where the Windows side returns null, so callers shared by both
// must check the pointer.
std::shared_ptr<EcnMarkedProbe> LinuxSystemPlatform::ecnProbe() const {
  return std::make_shared<RawIcmpEcnProbe>();
}

// No connection table of the game's process is read here.
std::unique_ptr<GameEndpointEnumerator> LinuxSystemPlatform::endpointEnumerator() const {
  return nullptr;
}

bool LinuxSystemPlatform::settingsCommands() const {
  return false;
}

std::shared_ptr<const StorageLayout> LinuxSystemPlatform::storageLayout(
    const std::string& homeFolder) const {
  // Without a home folder the layout is the current user's; a given one is used as passed, and
  // nothing is read from the environment at this point.
  if (homeFolder.empty()) return LinuxStorageLayout::forThisUser();
  return std::make_shared<LinuxStorageLayout>(homeFolder, std::map<std::string, std::string>{},
                                              std::string());
}

std::shared_ptr<StorageDriveSource> LinuxSystemPlatform::driveSource(
    const std::string& homeFolder) const {
  // The kernel lists here the mounts this very process sees. The home folder goes on unchanged
  // even when empty, without the fallback storageLayout has.
  return std::make_shared<LinuxMountDriveSource>("/proc/self/mounts", homeFolder);
}

std::shared_ptr<StorageFileSystem> LinuxSystemPlatform::fileSystem() const {
  return std::make_shared<PosixStorageFileSystem>();
}

std::string LinuxSystemPlatform::relocationRoot() const {
  // An unset and an empty USER both read as empty and give an empty root; without the check the
  // result would be a bare "/media/". With USER set to anna it is "/media/anna".
  const QString user = qEnvironmentVariable("USER");
  return user.isEmpty() ? std::string() : "/media/" + user.toStdString();
}

// The runner is neither kept nor used, so it need not outlive the platform returned, unlike on
// Windows, where a reference to it is stored.
std::unique_ptr<SystemPlatform> thisSystemPlatform(DesktopCommandRunner& /*runner*/) {
  return std::make_unique<LinuxSystemPlatform>();
}

}  // namespace lanternwick
