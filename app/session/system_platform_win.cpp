// The Windows side of the platform, built only for Windows.
#include "app/session/system_platform.h"

#include "app/features/diagnostics/windows_icmp_probe.h"
#include "app/features/gaming/helper_augmented_endpoint_enumerator.h"
#include "app/features/helper_client/named_pipe_helper_transport.h"
#include "app/features/monitoring/icmp_echo_probe.h"

#include <QProcessEnvironment>

#include <chrono>
#include <map>

namespace lanternwick {

WindowsSystemPlatform::WindowsSystemPlatform(DesktopCommandRunner& runner) : runner_(runner) {}

TargetPlatform WindowsSystemPlatform::system() const {
  return TargetPlatform::windows;
}

const NetworkPlatformAdapter& WindowsSystemPlatform::networkAdapter() const {
  return NetworkPlatformAdapters::windows();
}

std::unique_ptr<ProcessLister> WindowsSystemPlatform::processLister() const {
  return std::make_unique<WindowsProcessLister>(runner_);
}

NeighbourSystem WindowsSystemPlatform::neighbourTable() const {
  return NeighbourSystem::windows;
}

std::shared_ptr<NativeHopProbe> WindowsSystemPlatform::hopProbe() const {
  return std::make_shared<WindowsIcmpProbe>(systemWindowsIcmpApi());
}

// tracert walks the route; the hop probe measures the hops it found.
bool WindowsSystemPlatform::walksRouteWithHopProbe() const {
  return false;
}

std::unique_ptr<EchoProbe> WindowsSystemPlatform::echoProbe() const {
  return std::make_unique<IcmpEchoProbe>(runner_, std::chrono::seconds(5));
}

// The IP Helper probe cannot set the TOS byte: the ECN path check is not offered here.
std::shared_ptr<EcnMarkedProbe> WindowsSystemPlatform::ecnProbe() const {
  return nullptr;
}

// The helper's counted endpoints come before the connection table's, so a UDP game server
// (which the table never names) is found and survives the cap.
std::unique_ptr<GameEndpointEnumerator> WindowsSystemPlatform::endpointEnumerator() const {
  return helperAugmentedEndpointEnumeratorFor(runner_,
                                              std::make_shared<NamedPipeHelperTransport>());
}

bool WindowsSystemPlatform::settingsCommands() const {
  return true;
}

std::shared_ptr<const StorageLayout> WindowsSystemPlatform::storageLayout(
    const std::string& homeFolder) const {
  if (!homeFolder.empty()) return std::make_shared<WindowsStorageLayout>(homeFolder);
  std::map<std::string, std::string> environment;
  const auto system = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const QString value = system.value(QString::fromLatin1(name));
    if (!value.isEmpty()) environment[name] = value.toStdString();
  }
  return std::make_shared<WindowsStorageLayout>(windowsHomeFolder(environment));
}

std::shared_ptr<StorageDriveSource> WindowsSystemPlatform::driveSource(
    const std::string& homeFolder) const {
  return std::make_shared<WindowsDriveSource>(runner_, windowsSystemDrive(homeFolder));
}

std::shared_ptr<StorageFileSystem> WindowsSystemPlatform::fileSystem() const {
  return std::make_shared<WindowsStorageFileSystem>();
}

// None of the folders the Windows scan lists is one the program may move itself.
std::string WindowsSystemPlatform::relocationRoot() const {
  return {};
}

std::unique_ptr<SystemPlatform> thisSystemPlatform(DesktopCommandRunner& runner) {
  return std::make_unique<WindowsSystemPlatform>(runner);
}

}  // namespace lanternwick
