/*
 * Turns the list of running processes into one JSON snapshot of up to six programs with their open
 * remote endpoints. pick() ranks and thins the process list, then capture() asks the injected
 * lookup for endpoints by process id, two at a time, and trims names and lists while building the
 * result. The capturedAt and completedAt times bracket the listing and the lookups, so a reader
 * can see how long the sample took.
 */
#include "app/features/monitoring/live_activity_reader.h"

#include "app/core/date_time.h"
#include "app/core/text.h"

#include <algorithm>
#include <array>
#include <set>

namespace lanternwick {
namespace {

// Position is priority: an earlier keyword sorts first. Entries must be lower case, since they are
// searched for in lower-cased names.
constexpr std::array<const char*, 11> kActivityKeywords = {
    "zoom",  "teams", "discord", "onedrive", "dropbox", "googledrive",
    "steam", "epic",  "chrome",  "firefox",  "safari"};

// Matches anywhere in the name, and the earliest keyword wins: "chrome.exe" gives 8, while a name
// with no keyword gives 11 and sorts last.
std::size_t activityRank(const std::string& lowerName) {
  for (std::size_t i = 0; i < kActivityKeywords.size(); ++i) {
    if (lowerName.find(kActivityKeywords[i]) != std::string::npos) return i;
  }
  return kActivityKeywords.size();
}

// Cut to whole UTF-8 characters, so a long name never ends in half a character.
std::string activityName(const std::string& name) {
  std::size_t bytes = 0;
  std::size_t characters = 0;
  while (bytes < name.size() && characters < LiveActivityReader::kMaxNameLength) {
    const auto lead = static_cast<unsigned char>(name[bytes]);
    // The lead byte tells the character's length, so 0xC3 advances two bytes. A stray continuation
    // byte counts as one character, which keeps the loop moving on malformed text.
    std::size_t width = lead < 0x80    ? 1
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 1;
    // Clamped because a name may break off inside its last character.
    bytes = std::min(name.size(), bytes + width);
    ++characters;
  }
  return name.substr(0, bytes);
}

}  // namespace

LiveActivityReader::LiveActivityReader(WindowsProcessLister* lister, EndpointsOf endpoints,
                                       const Clock& clock)
    : lister_(lister), endpoints_(std::move(endpoints)), clock_(clock) {}

std::vector<RunningProcess> LiveActivityReader::pick(std::vector<RunningProcess> processes) {
  // Stable, so programs of equal rank keep the order of the listing.
  std::stable_sort(
      processes.begin(), processes.end(), [](const RunningProcess& a, const RunningProcess& b) {
        return activityRank(text::asciiLower(a.name)) < activityRank(text::asciiLower(b.name));
      });
  std::vector<RunningProcess> kept;
  std::set<std::string> names;
  for (auto& process : processes) {
    if (kept.size() >= kMaxApps) break;
    // The first process of a name wins, and only its pid is looked up later; "Chrome.exe" and
    // "chrome.exe" count as one.
    if (!names.insert(text::asciiLower(process.name)).second) continue;
    kept.push_back(std::move(process));
  }
  return kept;
}

QCoro::Task<Json> LiveActivityReader::capture() {
  const std::string capturedAt = formatIso8601(DateTime::local(clock_.now()));
  std::vector<RunningProcess> processes;
  if (lister_ != nullptr) {
    auto listing = lister_->list();
    processes = co_await std::move(listing);
  }
  const auto kept = pick(std::move(processes));
  std::vector<std::vector<std::string>> endpoints(kept.size());
  // Two lookups at a time: each is a process of its own on Windows.
  for (std::size_t i = 0; i < kept.size() && endpoints_; i += 2) {
    // A QCoro task starts when it is called, so both lookups are under way before the first
    // co_await. With five programs the pairs are 0 and 1, 2 and 3, then 4 alone, which is why the
    // second task is optional.
    auto first = endpoints_(kept[i].pid);
    std::optional<QCoro::Task<std::vector<std::string>>> second;
    if (i + 1 < kept.size()) second.emplace(endpoints_(kept[i + 1].pid));
    endpoints[i] = co_await std::move(first);
    if (second) endpoints[i + 1] = co_await std::move(*second);
  }
  Json apps = Json::array();
  for (std::size_t i = 0; i < kept.size(); ++i) {
    auto& seen = endpoints[i];
    if (seen.size() > kMaxEndpoints) seen.resize(kMaxEndpoints);
    apps.push_back(Json{{"name", activityName(kept[i].name)}, {"endpoints", seen}});
  }
  Json snapshot = Json::object();
  snapshot["capturedAt"] = capturedAt;
  snapshot["completedAt"] = formatIso8601(DateTime::local(clock_.now()));
  snapshot["apps"] = std::move(apps);
  snapshot["note"] = kNote;
  co_return snapshot;
}

}  // namespace lanternwick
