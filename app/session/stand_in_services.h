#pragma once

// The services of feature groups that are not built yet, each reduced to what the application
// core calls of it, with an inert body: it starts nothing, reads and writes no file, sends
// nothing, and answers the neutral value. Each is replaced by its feature's own service. The
// bodies are in stand_in_services.cpp.

#include "app/core/date_time.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/connection_test/connection_test_models.h"
#include "app/core/change_notifier.h"
#include "app/features/device_care/smart_care_models.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanternwick::ports {

// ---- Monitoring, incidents and network awareness -------------------------------------------
// (The monitoring services are in app/features/monitoring.)

class NetworkQualityReader {};

// ---- System settings changes ---------------------------------------------------------------

class MacosCommandService {};
class OsSettingsApiClient {};
class WindowsCommandService {};
class SettingsBackupService {};
class ProcessManagerService {};
class PowerPlanService {
 public:
  virtual ~PowerPlanService() = default;
  // Kept only when it holds values ({"values": [...]} with at least one entry).
  virtual void adoptCpuSnapshot(std::optional<Json> snapshot);
  const std::optional<Json>& cpuSnapshot() const { return snapshot_; }

 private:
  std::optional<Json> snapshot_;
};
class ChangesController : public ChangeNotifier {
 public:
  virtual QCoro::Task<void> load();
  virtual void reconcile();
  virtual void requestUndoAll();
  bool loaded() const { return loaded_; }
  bool reconciled() const { return reconciled_; }

 private:
  bool loaded_ = false;
  bool reconciled_ = false;
};

// Boost: what the screens read of its plan. The stand-in's plan is empty.
enum class BoostItemKind { shaper, shaperCaps, tweak };
struct BoostItem {
  std::string id;
  BoostItemKind kind = BoostItemKind::tweak;
};
struct BoostPlanEntry {
  BoostItem item;
  bool checked = false;
};
class BoostController : public ChangeNotifier {
 public:
  virtual std::vector<BoostPlanEntry> plan() const;
};

// ---- Gaming --------------------------------------------------------------------------------

class GameDetectionService {};
enum class GameEndpointConsent { undecided, granted, denied };
class FileGameEndpointConsentStore {
 public:
  virtual ~FileGameEndpointConsentStore() = default;
  virtual QCoro::Task<GameEndpointConsent> read();
};
class WindowsUdpDiscovery {};
class GameServerProbeService {};
class GamingSessionService {};
class CrashLogService {};
class CrashAnalysisApiClient {};

// ---- Device care ---------------------------------------------------------------------------

// The memory and performance monitors, the storage explanation and the health scan are the
// feature's own (app/features/device_care).

// ---- Cloud services, AI doctor and reports -------------------------------------------------

struct SupportBundle {
  std::string path;
};
struct SupportBundleRequest {
  std::string version;
  std::string buildNumber;
  std::optional<std::string> lastError;
  Json operations = Json::array();
  Json recentResults = Json::array();
  Json settings = Json::object();
  bool diagnosticsEnabled = false;
};
class SupportBundleService {
 public:
  virtual ~SupportBundleService() = default;
  virtual QCoro::Task<SupportBundle> write(SupportBundleRequest request);
};
class SupportBundleUploader {
 public:
  virtual ~SupportBundleUploader() = default;
  virtual QCoro::Task<std::string> upload(std::string path);
};
struct AccountDeletionResult {
  bool deleted = false;
  std::string message;
};
class AccountDeletionService {
 public:
  virtual ~AccountDeletionService() = default;
  virtual QCoro::Task<AccountDeletionResult> deleteAccount();
};
class RemoteWindowUploadService {};
class DiagnosticChatService {};

// A report's brand: a name, and a logo only at an https address.
struct ReportBrand {
  std::string name;
  std::optional<std::string> logoUrl;

  static std::optional<ReportBrand> create(std::optional<std::string> logoUrl, std::string name);
};

// ---- Network probes and diagnostics --------------------------------------------------------

class WindowsTransferActivityReader {};
class LinuxQdiscReader {};
class RouterProbe {};
class GatewayStallCheck {};

}  // namespace lanternwick::ports
