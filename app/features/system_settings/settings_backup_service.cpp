/*
 * Keeps the values that settings had before a change, as JSON in a private folder, and reads them
 * back for a restore. createBackup writes each capture to a file of its own and then merges it
 * into one lasting restore point, where a value already held wins over a newer one, so repeated
 * changes do not overwrite the first captured state. loadBackup reads that restore point strictly
 * and treats a damaged one as unreadable. markRestored renames it, after which the next backup
 * begins a new one.
 */
#include "app/features/system_settings/settings_backup_service.h"

#include "app/core/date_time.h"
#include "app/core/path_text.h"
#include "app/core/private_folder.h"
#include "app/core/store_file.h"
#include "app/core/text.h"
#include "app/features/system_settings/optimizer_catalog.h"

#include <algorithm>
#include <system_error>

namespace lanternwick {

namespace {

// The captured value of this setting is a list of network interfaces, so it is stored and merged
// per interface and not as one text.
constexpr const char* kNagleId = "win-registry-nagle";

// Read bounded and never through a link, like every store.
std::optional<std::string> backupReadText(const std::filesystem::path& path) {
  return readStoreBytes(path).toOptional();
}

// Replaces the file atomically (what is there and is not a JSON object kept aside first, nothing
// written over a folder or link) and reads it back.
void backupWriteVerified(const std::filesystem::path& path, const std::string& text,
                         const std::string& failure) {
  const auto outcome = StoreFile(path).writeBlocking(text);
  // A reported success is not enough: the text on disk must equal what was written, or the caller
  // gets an exception.
  if (!outcome || backupReadText(path) != text) throw std::runtime_error(failure);
}

// A text is taken without its JSON quotes, so "1" and the number 1 both give 1.
std::string backupJsonText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

// Writes the three keys that loadBackup demands of each interface.
Json interfacesJson(const std::vector<NagleEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries)
    list.push_back(Json{{"id", e.id}, {"ack", e.ack}, {"nodelay", e.nodelay}});
  return list;
}

}  // namespace

// nullopt means the text is not a JSON list or object; an empty vector means it was one without a
// usable entry.
std::optional<std::vector<NagleEntry>> interfacesFrom(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto start = text->find_first_not_of(" \t\r\n");
  if (start == std::string::npos || ((*text)[start] != '[' && (*text)[start] != '{'))
    return std::nullopt;
  auto parsed = parseJsonTolerant(*text);
  if (!parsed) return std::nullopt;
  // A lone object counts as a list of one: {"id":"x","ack":1} gives a single entry with id x and
  // ack "1".
  if (parsed->is_object()) parsed = Json::array({*parsed});
  if (!parsed->is_array()) return std::nullopt;
  std::vector<NagleEntry> entries;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    const auto id = item.find("id");
    // An entry without an id could not be matched to an interface later, so it is passed over and
    // the others stay.
    if (id == item.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    NagleEntry entry{id->get<std::string>()};
    if (const auto ack = item.find("ack"); ack != item.end() && !ack->is_null())
      entry.ack = backupJsonText(*ack);
    if (const auto nd = item.find("nodelay"); nd != item.end() && !nd->is_null())
      entry.nodelay = backupJsonText(*nd);
    entries.push_back(std::move(entry));
  }
  return entries;
}

SettingsBackupService::SettingsBackupService(std::filesystem::path folder,
                                             const WindowsCommandService& validator, Clock& clock)
    : folder_(std::move(folder)), validator_(validator), clock_(clock) {}

// The number names the files and, in pruneSnapshots, gives their age.
long long SettingsBackupService::microsNow() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch())
      .count();
}

// Returns the path of the restore point. Rows that were not captured are left out, and with none
// left it throws before a backup is written.
std::filesystem::path SettingsBackupService::createBackup(
    const std::vector<SettingRecommendation>& rows, const CaptureMap& capture) {
  ensurePrivateFolder(folder_);
  std::vector<SettingRecommendation> capturedRows;
  for (const auto& row : rows) {
    const auto it = capture.find(row.id);
    if (it != capture.end() && it->second.captured) capturedRows.push_back(row);
  }
  if (capturedRows.empty()) {
    throw CommandExecutionException(std::nullopt, "ERR_BACKUP_UNREADABLE",
                                    "No settings were captured. No settings were changed.");
  }
  // Checked before either file is written, so a refused capture leaves the restore point as it
  // was.
  validator_.validateCapture(capturedRows, capture);

  Json settings = Json::array();
  for (const auto& row : capturedRows) {
    // Ids outside the catalogue are not stored; loadBackup passes over them as well.
    if (optimizerOperationById(row.id) == nullptr) continue;
    const DetectedSetting& detected = capture.at(row.id);
    Json object = Json::object();
    object["id"] = row.id;
    object["setting"] = row.setting;
    object["capturedValue"] = detected.rawValue;
    object["detectedState"] = settingStateName(detected.value);
    if (detected.targetId) object["targetId"] = *detected.targetId;
    if (row.id == kNagleId) {
      if (const auto entries = interfacesFrom(detected.rawValue))
        object["interfaces"] = interfacesJson(*entries);
    }
    settings.push_back(std::move(object));
  }
  Json document = Json::object();
  document["version"] = 3;
  document["createdAt"] = formatIso8601(DateTime::local(clock_.now()));
  document["settings"] = settings;

  // A second copy of this capture alone, never merged.
  auto stamp = microsNow();
  auto snapshot = folder_ / ("settings-before-" + std::to_string(stamp) + ".json");
  // If the name is taken, the number counts up until one is free: with 1000 in use the file gets
  // 1001.
  while (std::filesystem::exists(snapshot)) {
    snapshot = folder_ / ("settings-before-" + std::to_string(++stamp) + ".json");
  }
  // Written before the restore point is touched, so this capture is already on disk if the merge
  // below throws.
  backupWriteVerified(snapshot, document.dump(2),
                      "Could not verify the pre-change settings backup.");
  pruneSnapshots();

  const auto target = backupFile();
  // symlink_status looks at the link itself. A link that leads nowhere thus counts as present and
  // is refused below, where a plain exists would report no restore point.
  if (std::filesystem::exists(std::filesystem::symlink_status(target))) {
    const auto existing = loadBackup();
    const auto existingText = backupReadText(target);
    // loadBackup decides whether the file is usable, but the merge works on the raw JSON, so
    // members and ids that SettingsBackup does not carry are kept.
    const auto existingJson = existingText ? parseJsonTolerant(*existingText) : std::nullopt;
    // An unreadable restore point may hold the sole record of the old values, so it stops the
    // backup instead of being replaced.
    if (!existing || existing->isEmpty() || !existingJson) {
      throw std::runtime_error(
          "The existing restore point cannot be read. Preserve it before creating a replacement.");
    }
    Json merged = Json::array();
    for (const auto& element : (*existingJson)["settings"]) merged.push_back(element);
    for (const auto& object : settings) {
      // Two elements without a target match; one with and one without do not. The same setting
      // captured for targets A and B therefore gets two elements.
      const auto sameTarget = [&object](const Json& other) {
        const auto a = object.find("targetId");
        const auto b = other.find("targetId");
        if (a == object.end() || b == other.end()) return a == object.end() && b == other.end();
        return *a == *b;
      };
      auto match = std::find_if(merged.begin(), merged.end(), [&](const Json& other) {
        return other.is_object() && other.value("id", Json()) == object["id"] && sameTarget(other);
      });
      // A match for another setting than Nagle falls through unchanged: if "0" is stored and "1"
      // is captured now, "0" stays.
      if (match == merged.end()) {
        merged.push_back(object);
      } else if (object["id"] == kNagleId) {
        const auto have = match->find("interfaces");
        const auto add = object.find("interfaces");
        if (have == match->end() || !have->is_array() || add == object.end()) {
          throw std::runtime_error("The existing Nagle backup has no per-interface values.");
        }
        for (const auto& entry : *add) {
          // Ids are compared without regard to case and known interfaces keep their old values:
          // with A stored, a capture of a and B adds just B.
          const std::string id = text::asciiLower(entry["id"].get<std::string>());
          const bool known = std::any_of(have->begin(), have->end(), [&id](const Json& e) {
            return e.is_object() && text::asciiLower(backupJsonText(e.value("id", Json("")))) == id;
          });
          if (!known) have->push_back(entry);
        }
      }
    }
    const auto createdAt = existingJson->find("createdAt");
    if (createdAt == existingJson->end()) {
      throw std::runtime_error(
          "The existing restore point cannot be read. Preserve it before creating a replacement.");
    }
    // The restore point keeps the time of its first capture, though later ones are merged in.
    document["createdAt"] = *createdAt;
    document["settings"] = std::move(merged);
  }

  backupWriteVerified(target, document.dump(2),
                      "Could not verify the saved settings restore point.");
  return target;
}

// nullopt covers a missing file as well as a damaged one. A readable file whose ids are all
// outside the catalogue gives an empty backup instead.
std::optional<SettingsBackup> SettingsBackupService::loadBackup() const {
  const auto text = backupReadText(backupFile());
  if (!text) return std::nullopt;
  const auto document = parseJsonTolerant(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto version = document->find("version");
  if (version == document->end() || !version->is_number_integer() ||
      version->get<long long>() > 3) {
    return std::nullopt;
  }
  const auto settings = document->find("settings");
  if (settings == document->end() || !settings->is_array()) return std::nullopt;
  SettingsBackup backup;
  for (const auto& element : *settings) {
    if (!element.is_object()) return std::nullopt;
    const auto idIt = element.find("id");
    if (idIt == element.end() || !idIt->is_string()) continue;
    const std::string id = idIt->get<std::string>();
    if (optimizerOperationById(id) == nullptr) continue;
    const auto valueIt = element.find("capturedValue");
    // For an id in the catalogue a missing or empty value refuses the whole file, so a restore
    // does not silently leave a setting out.
    if (valueIt == element.end() || !valueIt->is_string() || valueIt->get<std::string>().empty()) {
      return std::nullopt;
    }
    const std::string value = valueIt->get<std::string>();
    const auto* op = windowsLocalOperation(id);
    std::optional<std::string> targetId;
    std::vector<NagleEntry> entries;
    const auto interfaces = element.find("interfaces");
    const bool hasInterfaces = interfaces != element.end() && interfaces->is_array();
    // The results of the restore calls below are not used. They serve as a check: an exception
    // from one makes the whole backup unreadable.
    try {
      if (hasInterfaces) {
        for (const auto& item : *interfaces) {
          if (!item.is_object()) return std::nullopt;
          for (const char* key : {"id", "ack", "nodelay"}) {
            const auto it = item.find(key);
            if (it == item.end() || !it->is_string()) return std::nullopt;
          }
          entries.push_back({item["id"].get<std::string>(), item["ack"].get<std::string>(),
                             item["nodelay"].get<std::string>()});
        }
        if (op != nullptr) windowsNagleOperation().restoreEntries(entries);
      } else if (op != nullptr) {
        const auto target = element.find("targetId");
        if (target != element.end() && !target->is_string()) return std::nullopt;
        if (target != element.end()) targetId = target->get<std::string>();
        op->restore(value, targetId);
      }
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // The target has been read so far only for a local operation without interfaces; the other
    // cases pick it up here, where a member that is not text is ignored.
    if (!targetId) {
      const auto target = element.find("targetId");
      if (target != element.end() && target->is_string()) targetId = target->get<std::string>();
    }
    // An id seen before, as with two targets of one setting, gets a layer of its own. With targets
    // A and B, A goes into values and targetIds, and B becomes the first layer instead of
    // overwriting A.
    if (backup.values.contains(id)) {
      SettingsBackup layer;
      layer.values[id] = value;
      if (targetId) layer.targetIds[id] = *targetId;
      backup.layers.push_back(std::move(layer));
      continue;
    }
    backup.values[id] = value;
    if (targetId) backup.targetIds[id] = *targetId;
    if (hasInterfaces) backup.interfaces[id] = std::move(entries);
  }
  return backup;
}

// A file that exists but is unreadable or holds no known setting counts as no backup.
bool SettingsBackupService::hasBackup() const {
  const auto backup = loadBackup();
  return backup && !backup->isEmpty();
}

// Builds the same structure straight from a capture, without a file. The target id is taken even
// when the value was not captured.
SettingsBackup SettingsBackupService::snapshotOf(const std::vector<SettingRecommendation>& rows,
                                                 const CaptureMap& capture) {
  SettingsBackup backup;
  for (const auto& row : rows) {
    const auto it = capture.find(row.id);
    if (it == capture.end()) continue;
    if (it->second.captured) backup.values[row.id] = it->second.rawValue;
    if (it->second.targetId) backup.targetIds[row.id] = *it->second.targetId;
    if (row.id == kNagleId && it->second.captured) {
      if (auto entries = interfacesFrom(it->second.rawValue))
        backup.interfaces[row.id] = std::move(*entries);
    }
  }
  return backup;
}

void SettingsBackupService::markRestored() {
  const auto target = backupFile();
  std::error_code error;
  if (!std::filesystem::exists(target, error)) return;
  auto restored = target;
  // The number keeps earlier restored files from being overwritten by this rename.
  restored += "." + std::to_string(microsNow()) + ".restored";
  // With the error code a failed rename does not throw; the restore point then stays under its
  // name.
  std::filesystem::rename(target, restored, error);
}

void SettingsBackupService::pruneSnapshots() const {
  std::vector<std::pair<long long, std::filesystem::path>> snapshots;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
    const std::string name = pathToUtf8(entry.path().filename());
    const std::string prefix = "settings-before-";
    // At least one character must stand between the prefix and ".json", which also keeps the
    // substr calls within range.
    if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + 5 ||
        name.substr(name.size() - 5) != ".json") {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) ||
        digits.size() > 18)
      continue;
    snapshots.emplace_back(std::stoll(digits), entry.path());
  }
  if (snapshots.size() <= kKeptSnapshots) return;
  // Sorted by number, newest first. As text, "999" would count as newer than "1000".
  std::sort(snapshots.begin(), snapshots.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // A copy that cannot be removed does not fail the backup; it is still there for the next
  // pruning.
  for (std::size_t i = kKeptSnapshots; i < snapshots.size(); ++i)
    std::filesystem::remove(snapshots[i].second, error);
}

}  // namespace lanternwick
