/*
 * Runs a traffic session: it works out which running applications get a priority mark or an upload
 * limit, puts those policies in force, and keeps connection measurements from before and during
 * the session for comparison. plan() builds the wanted policies, commit() applies them or undoes
 * them on failure, and start() and the timer's refresh() drive both until stop() restores the
 * system. The coroutines interleave at their awaits, so `busy_` and `measuring_` keep refreshes,
 * stops and measurements apart. Settings and the comparison live in two files, read by load() and
 * rewritten by detached writes.
 */
#include "app/features/traffic_control/adaptive_traffic_controller.h"

#include "app/core/background_work.h"
#include "app/core/text.h"
#include "app/features/traffic_control/traffic_failure.h"

#include <algorithm>
#include <set>

namespace lanternwick {

using namespace std::chrono_literals;

namespace {

// Replaces a final ".exe" of any case, or adds one: "Game.EXE" and "Game" both give "Game.exe".
// The stem keeps its case, so plan() lowers process names first.
std::string withExe(std::string name) {
  const std::string lower = text::asciiLower(name);
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) {
    name.resize(name.size() - 4);
  }
  return name + ".exe";
}

// Identity for the duplicate check in record(): the same method at the same formatted time is the
// same measurement, whatever its values.
std::string measurementKey(const std::string& method, const ConnectionTestResult& result) {
  return method + "|" + formatIso8601(result.timestamp);
}

std::optional<UsageMeasurement> adaptiveMeasurementFromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto method = value.find("method");
  const auto result = value.find("result");
  if (method == value.end() || !method->is_string() || result == value.end() ||
      !result->is_object()) {
    return std::nullopt;
  }
  return UsageMeasurement{ConnectionTestResult::fromJson(*result), method->get<std::string>()};
}

}  // namespace

AdaptiveTrafficController::AdaptiveTrafficController(Dependencies deps)
    : deps_(std::move(deps)), settingsStore_(deps_.settingsFile), reportStore_(deps_.reportFile) {
  timer_.setInterval(5s);
  // Each tick passes on the permission start() was given; refresh() drops ticks that arrive while
  // other work is under way.
  QObject::connect(&timer_, &QTimer::timeout,
                   [this] { startDetached(refresh(timerWritesAllowed_)); });
}

AdaptiveTrafficController::~AdaptiveTrafficController() = default;

void AdaptiveTrafficController::setError(std::string text) {
  error_ = std::move(text);
  notifyListeners();
}

// The first caller starts the one read of both files; every caller, the first included, then waits
// for the same signal.
QCoro::Task<void> AdaptiveTrafficController::load() {
  if (!loadStarted_) {
    loadStarted_ = true;
    startDetached(loadOnce());
  }
  co_await loadDone_.wait();
}

QCoro::Task<void> AdaptiveTrafficController::loadOnce() {
  // Fires on every way out, an exception included; otherwise callers waiting in load() would hang.
  struct Done {
    AsyncSignal<>& done;
    ~Done() { done.fire(); }
  } done{loadDone_};
  // Skipped when this run already holds measurements, so that saved ones do not replace them. A
  // missing file is no error, and a version other than 1 is passed over silently.
  if (const auto doc = reportStore_.readJsonObject();
      !doc.missing() && baseline_.empty() && during_.empty()) {
    try {
      if (!doc) throw std::runtime_error(std::string(readFailureName(doc.failure())));
      if (doc->value("version", Json()) == Json(1)) {
        const Json at = doc->value("appliedAt", Json());
        appliedAt_ = at.is_string() ? parseIso8601(at.get<std::string>()) : std::nullopt;
        if (appliedAt_) appliedAt_ = appliedAt_->toLocal();
        const Json game = doc->value("gameName", Json());
        gameName_ = game.is_string() ? std::optional(game.get<std::string>()) : std::nullopt;
        const Json profile = doc->value("profile", Json());
        if (profile.is_string()) {
          appliedProfile_ =
              usageProfileFromName(profile.get<std::string>()).value_or(UsageProfile::balanced);
        }
        // Takes the first 12 elements, the same cap record() keeps. A malformed one among them
        // throws, which the handler below reports as an unreadable comparison.
        const auto readList = [&](const char* key) {
          std::vector<UsageMeasurement> out;
          const Json list = doc->value(key, Json());
          if (!list.is_array()) return out;
          for (const auto& element : list) {
            if (out.size() == 12) break;
            auto m = adaptiveMeasurementFromJson(element);
            if (!m) throw std::runtime_error("bad measurement");
            out.push_back(std::move(*m));
          }
          return out;
        };
        baseline_ = readList("baseline");
        during_ = readList("during");
        // Restored measurements count as seen, so offering one again does not add it twice.
        for (const auto* list : {&baseline_, &during_}) {
          for (const auto& m : *list)
            seenMeasurements_.push_back(measurementKey(m.method, m.result));
        }
      }
    } catch (const std::exception&) {
      error_ = "The saved session comparison could not be read.";
    }
    notifyListeners();
  }
  try {
    // Settings configured before the file was read win over the saved ones.
    if (const auto doc = settingsStore_.readJsonObject(); !doc.missing() && !configuredThisRun_) {
      if (!doc || doc->value("version", Json()) != Json(1)) {
        throw TrafficFailure::format("Unsupported adaptive settings");
      }
      const auto flag = [&](const char* key) { return doc->value(key, Json()); };
      // Missing or non-boolean entries fall to a default: only a literal true turns on
      // `automatic_` and the upload limit, and only a literal false turns off marking and game
      // recognition.
      automatic_ = flag("automatic") == Json(true);
      markPriority_ = flag("markPriority") != Json(false);
      recognizeGames_ = flag("recognizeGames") != Json(false);
      limitBackgroundUploads_ = flag("limitBackgroundUploads") == Json(true);
      const Json limit = flag("uploadLimitMbps");
      // An integer from 1 to 1000 is taken as it is; 0, 1001, 2.5 or text gives 5 instead of
      // failing the load.
      uploadLimitMbps_ = limit.is_number_integer() && limit.get<std::int64_t>() >= 1 &&
                                 limit.get<std::int64_t>() <= 1000
                             ? static_cast<int>(limit.get<std::int64_t>())
                             : 5;
      const Json selected = flag("selected");
      const auto profile =
          selected.is_string() ? usageProfileFromName(selected.get<std::string>()) : std::nullopt;
      if (!profile) throw TrafficFailure::format("Unsupported adaptive settings");
      selected_ = *profile;
      // Collected apart and moved in at the end, so a bad rule leaves `rules_` untouched. Elements
      // past the 32nd rule are ignored, whereas configure() refuses such a list.
      std::vector<ApplicationTrafficRule> rules;
      const Json list = flag("rules");
      if (list.is_array()) {
        for (const auto& element : list) {
          if (rules.size() == 32) break;
          auto rule = ApplicationTrafficRule::fromJson(element);
          if (!rule) throw TrafficFailure::format("Unsupported adaptive settings");
          rules.push_back(std::move(*rule));
        }
      }
      rules_ = std::move(rules);
    }
  } catch (const std::exception&) {
    // Damaged preferences are only preferences: the defaults stand and nothing waits to be undone.
    error_ = "Saved adaptive settings could not be read. No traffic settings were changed.";
  }
  // Only the journal says whether a previous session left policies behind; no journal, nothing
  // to recover.
  try {
    recoveryPending_ = !(co_await deps_.policies->pendingRecovery()).empty();
  } catch (const std::exception&) {
    // When the journal cannot be read, leftovers are assumed, which holds measure() back while no
    // session is active.
    recoveryPending_ = true;
    error_ = "Saved recovery records could not be read. No traffic settings were changed.";
  }
  notifyListeners();
}

// Changes only the fields that are set, then queues a save; does nothing while locked(). Throws
// for a limit outside 1–1000, for more than 32 rules, or for two rules with the same executable.
void AdaptiveTrafficController::configure(const Configuration& c) {
  if (locked()) return;
  configuredThisRun_ = true;
  if (c.automatic) automatic_ = *c.automatic;
  if (c.markPriority) markPriority_ = *c.markPriority;
  if (c.recognizeGames) recognizeGames_ = *c.recognizeGames;
  if (c.limitBackgroundUploads) limitBackgroundUploads_ = *c.limitBackgroundUploads;
  if (c.uploadLimitMbps) {
    if (*c.uploadLimitMbps < 1 || *c.uploadLimitMbps > 1000) {
      throw TrafficFailure::invalidArgument("Upload limit must be 1–1000 Mbps");
    }
    uploadLimitMbps_ = *c.uploadLimitMbps;
  }
  if (c.selected) selected_ = *c.selected;
  if (c.rules) {
    std::set<std::string> unique;
    for (const auto& r : *c.rules) unique.insert(r.executable);
    if (c.rules->size() > 32 || unique.size() != c.rules->size()) {
      throw TrafficFailure::invalidArgument("Use at most 32 unique applications");
    }
    rules_ = *c.rules;
  }
  error_.reset();
  queueSettingsWrite();
  notifyListeners();
}

// Goes through configure(), so the lock, the save and the notification apply here too.
void AdaptiveTrafficController::useDefaults() {
  Configuration c;
  c.automatic = false;
  c.markPriority = true;
  c.recognizeGames = true;
  c.limitBackgroundUploads = false;
  c.uploadLimitMbps = 5;
  c.selected = UsageProfile::balanced;
  c.rules = std::vector<ApplicationTrafficRule>{};
  configure(c);
}

// The detached lambda takes `self` as a parameter because a coroutine does not keep its lambda's
// captures alive, and this temporary lambda is gone before the write ends.
void AdaptiveTrafficController::queueSettingsWrite() {
  // Encoded when the write runs, so the latest settings land.
  startDetached([](AdaptiveTrafficController* self) -> QCoro::Task<void> {
    // This one may capture: it lives in the enclosing coroutine's frame, which lasts until the
    // queue has run it.
    auto write = [self]() -> QCoro::Task<void> {
      Json doc = Json::object();
      doc["version"] = 1;
      doc["automatic"] = self->automatic_;
      doc["markPriority"] = self->markPriority_;
      doc["recognizeGames"] = self->recognizeGames_;
      doc["limitBackgroundUploads"] = self->limitBackgroundUploads_;
      doc["uploadLimitMbps"] = self->uploadLimitMbps_;
      doc["selected"] = std::string(usageProfileName(self->selected_));
      Json rules = Json::array();
      for (const auto& r : self->rules_) rules.push_back(r.toJson());
      doc["rules"] = std::move(rules);
      const auto outcome = co_await self->settingsStore_.writeNow(doc.dump());
      if (!outcome) {
        self->error_ = "Adaptive preferences could not be saved.";
        self->notifyListeners();
      }
    };
    co_await self->settingsStore_.queue().run(write);
  }(this));
}

Json AdaptiveTrafficController::reportJson() const {
  Json doc = Json::object();
  doc["version"] = 1;
  doc["appliedAt"] = appliedAt_ ? Json(formatIso8601(appliedAt_->toLocal())) : Json(nullptr);
  doc["profile"] = std::string(usageProfileName(appliedProfile_));
  doc["gameName"] = gameName_ ? Json(*gameName_) : Json(nullptr);
  Json b = Json::array();
  for (const auto& m : baseline_) b.push_back(m.toJson());
  Json d = Json::array();
  for (const auto& m : during_) d.push_back(m.toJson());
  doc["baseline"] = std::move(b);
  doc["during"] = std::move(d);
  return doc;
}

// Unlike the settings, the comparison is encoded at the call, so each write carries the state of
// that moment.
void AdaptiveTrafficController::queueReportWrite() {
  startDetached([](AdaptiveTrafficController* self, std::string bytes) -> QCoro::Task<void> {
    const auto outcome = co_await self->reportStore_.write(std::move(bytes));
    if (!outcome) {
      self->error_ = "The session comparison could not be saved locally.";
      self->notifyListeners();
    }
  }(this, reportJson().dump()));
}

// Sends an empty job through each store's queue and waits for it. This relies on a queue running
// jobs in order, so that writes queued earlier are done by then.
QCoro::Task<void> AdaptiveTrafficController::flushPreferences() {
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  co_await settingsStore_.queue().run(nothing);
  auto nothingEither = []() -> QCoro::Task<void> { co_return; };
  co_await reportStore_.queue().run(nothingEither);
}

// Equal profiles with equal specs give equal keys, by which a changed plan is told from a repeated
// one. A program limited to 5 Mbps without a mark contributes "sync.exe:null:5000000". Order
// counts, so the specs must come sorted, as plan() leaves them.
std::string AdaptiveTrafficController::planKey(UsageProfile profile,
                                               const std::vector<TrafficPolicySpec>& specs) {
  std::string key = std::string(usageProfileName(profile)) + "|";
  bool first = true;
  for (const auto& s : specs) {
    if (!first) key += ",";
    first = false;
    key += s.executable + ":" + (s.dscp ? std::to_string(*s.dscp) : "null") + ":" +
           (s.uploadBitsPerSecond ? std::to_string(*s.uploadBitsPerSecond) : "null");
  }
  return key;
}

// Only computes the wanted policies; commit() applies them. A failed process listing is left to
// the caller: refresh() then keeps the plan in force.
QCoro::Task<AdaptivePlan> AdaptiveTrafficController::plan() {
  const auto processes = co_await deps_.processLister->list();
  std::set<std::string> running;
  // Rules are looked up here by exact text, so a rule matches only if its executable is in lower
  // case and ends in ".exe".
  for (const auto& p : processes) running.insert(withExe(text::asciiLower(p.name)));
  std::optional<AdaptiveGame> game;
  std::optional<std::string> gameExecutable;
  if (recognizeGames_ && deps_.currentGame) {
    game = deps_.currentGame();
    if (game) {
      try {
        gameExecutable = validateApplication(withExe(game->processName));
      } catch (const TrafficFailure&) {
        // A game whose program name cannot be a policy condition gets no rule of its own; the
        // session goes on with the user's rules.
        game.reset();
      }
    }
  }
  std::vector<ApplicationTrafficRule> candidates = rules_;
  // The user's own rule for the game's program wins, even a disabled one: only the name is
  // compared, so a disabled rule also keeps the automatic gaming rule out.
  if (gameExecutable && std::none_of(candidates.begin(), candidates.end(), [&](const auto& r) {
        return r.executable == *gameExecutable;
      })) {
    candidates.push_back({*gameExecutable, UsageProfile::gaming, true});
  }
  AdaptivePlan out;
  out.profile = automatic_ ? detectUsage(candidates, running) : selected_;
  // The balanced profile leaves the specs empty, so committing it clears `recoveryPending_`.
  if (out.profile != UsageProfile::balanced) {
    for (const auto& rule : candidates) {
      if (!rule.enabled || !running.contains(rule.executable)) continue;
      // With a profile chosen by hand, rules of other profiles are left out, except downloads,
      // which the upload limit below applies to.
      if (!automatic_ && rule.profile != out.profile && rule.profile != UsageProfile::downloads) {
        continue;
      }
      const auto dscp = markPriority_ ? usageProfileDscp(rule.profile) : std::nullopt;
      std::optional<std::int64_t> limit;
      // Downloads are slowed only in favour of another profile, not when they are the profile
      // themselves. A setting of 5 Mbps becomes 5,000,000 bits per second.
      if (limitBackgroundUploads_ && rule.profile == UsageProfile::downloads &&
          out.profile != UsageProfile::downloads) {
        limit = static_cast<std::int64_t>(uploadLimitMbps_) * 1'000'000;
      }
      // A rule that yields neither mark nor limit needs no policy.
      if (dscp || limit) out.specs.emplace_back(rule.executable, dscp, limit);
    }
  }
  // A fixed order keeps planKey() the same when the user's rules are merely reordered, which would
  // otherwise look like a new plan.
  std::sort(out.specs.begin(), out.specs.end(),
            [](const auto& a, const auto& b) { return a.executable < b.executable; });
  if (game) out.gameName = game->displayName;
  co_return out;
}

// Puts the plan in force, or throws after trying to restore. The session's fields are set only
// once the policies are in place and connectivity is confirmed, so a failed commit does not
// describe a plan that never held. Callers set `busy_` first and handle the exception.
QCoro::Task<void> AdaptiveTrafficController::commit(AdaptivePlan p, bool writesAllowed) {
  if (deps_.suspendMonitoring) deps_.suspendMonitoring();
  std::optional<std::string> failure;
  try {
    co_await deps_.policies->replace(p.specs, writesAllowed);
    bool confirmed = true;
    // With no check configured, the policies count as confirmed.
    if (deps_.confirmConnectivity) {
      auto confirmation = deps_.confirmConnectivity();
      confirmed = co_await std::move(confirmation);
    }
    if (!confirmed) {
      failure =
          "Bad state: Connectivity could not be confirmed. The temporary traffic policies "
          "were restored.";
    }
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  // Handled after the try block because C++ forbids co_await inside a catch handler; start() and
  // refresh() carry `failure` out for the same reason.
  if (failure) {
    std::optional<std::string> restoreFailure;
    try {
      co_await deps_.policies->restore();
    } catch (const std::exception& e) {
      restoreFailure = trafficDisplayText(e);
    }
    if (deps_.resumeMonitoring) deps_.resumeMonitoring();
    // A failed restore outranks the first failure, since policies may then still be in force.
    throw std::runtime_error(restoreFailure.value_or(*failure));
  }
  if (deps_.resumeMonitoring) deps_.resumeMonitoring();
  appliedProfile_ = p.profile;
  appliedPolicies_ = p.specs;
  gameName_ = p.gameName;
  currentPlanKey_ = planKey(p.profile, p.specs);
  appliedAt_ = DateTime::local(deps_.clock->now());
  // Measurements belong to a plan: returning to a plan used earlier in the session brings its list
  // back, and a new plan starts with an empty one.
  during_ = duringByPlan_[currentPlanKey_];
  gate_.committed(p.profile, deps_.clock->now(), currentPlanKey_);
  // Policies in force are something to undo later; an empty plan leaves nothing.
  recoveryPending_ = !p.specs.empty();
  queueReportWrite();
}

QCoro::Task<void> AdaptiveTrafficController::refreshRecovery() {
  try {
    recoveryPending_ = !(co_await deps_.policies->pendingRecovery()).empty();
  } catch (const std::exception&) {
    recoveryPending_ = true;
  }
}

QCoro::Task<void> AdaptiveTrafficController::start(bool writesAllowed) {
  if (!writesAllowed || locked()) co_return;
  if (deps_.hostBusy && deps_.hostBusy()) co_return;
  co_await load();
  // Asked again because other calls may have run while load() was awaited.
  if (locked()) co_return;
  busy_ = true;
  error_.reset();
  notifyListeners();
  std::optional<std::string> failure;
  try {
    // Checked before anything is applied: policies left by an earlier session must be restored
    // first.
    if (!(co_await deps_.policies->pendingRecovery()).empty()) {
      recoveryPending_ = true;
      throw TrafficFailure::state("Restore the previous traffic session before starting another.");
    }
    auto next = co_await plan();
    // Only a manual choice fails here. In automatic mode an empty plan is a valid start, and later
    // refreshes pick up applications as they launch.
    if (!automatic_ && next.specs.empty()) {
      throw TrafficFailure::state(
          "No enabled application for this profile is running. Add an application or choose "
          "automatic selection.");
    }
    duringByPlan_.clear();
    co_await commit(std::move(next), writesAllowed);
    active_ = true;
    timerWritesAllowed_ = writesAllowed;
    if (deps_.tickTimer) timer_.start();
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  if (failure) {
    error_ = failure;
    co_await refreshRecovery();
  }
  busy_ = false;
  notifyListeners();
}

QCoro::Task<void> AdaptiveTrafficController::refresh(bool writesAllowed) {
  if (!active_ || busy_ || measuring_) co_return;
  if (deps_.hostBusy && deps_.hostBusy()) co_return;
  if (!writesAllowed || (deps_.firstUseAccepted && !deps_.firstUseAccepted())) {
    // Must come before `busy_` is set, because stop() returns at once while that flag is up.
    co_await stop();
    co_return;
  }
  busy_ = true;
  std::optional<std::string> failure;
  try {
    std::optional<AdaptivePlan> next;
    try {
      next = co_await plan();
    } catch (const ProcessListingFailed&) {
      // A listing that did not come back says nothing about what runs: keep the plan in force.
    }
    if (next) {
      const auto key = planKey(next->profile, next->specs);
      // The gate decides whether the observed plan may replace the one in force; until it agrees,
      // no policy is touched.
      if (gate_.observe(next->profile, deps_.clock->now(), key)) {
        co_await commit(std::move(*next), writesAllowed);
      }
    }
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  // Any failure ends the session. The restore runs here even if commit() has already tried one,
  // and its outcome decides whether recovery stays pending.
  if (failure) {
    active_ = false;
    timer_.stop();
    error_ = failure;
    bool restored = true;
    try {
      co_await deps_.policies->restore();
    } catch (const std::exception&) {
      restored = false;
    }
    recoveryPending_ = !restored;
    if (!restored) *error_ += " Traffic recovery needs attention.";
  }
  busy_ = false;
  notifyListeners();
}

// Does nothing while busy or measuring. The measurements and `appliedAt_` stay, so the comparison
// can still be read after the session.
QCoro::Task<void> AdaptiveTrafficController::stop() {
  if (busy_ || measuring_) co_return;
  busy_ = true;
  active_ = false;
  timer_.stop();
  error_.reset();
  notifyListeners();
  std::optional<std::string> failure;
  try {
    co_await deps_.policies->restore();
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  if (failure) {
    // `appliedPolicies_` is kept, and with recovery pending and no active session measure() stays
    // blocked.
    error_ = failure;
    recoveryPending_ = true;
  } else {
    recoveryPending_ = false;
    appliedPolicies_.clear();
    queueReportWrite();
  }
  busy_ = false;
  notifyListeners();
}

// `seenMeasurements_` is left alone, so results of the old comparison cannot enter the new
// baseline.
void AdaptiveTrafficController::startNewBaseline() {
  baseline_.clear();
  during_.clear();
  duringByPlan_.clear();
  appliedAt_.reset();
  gameName_.reset();
}

QCoro::Task<void> AdaptiveTrafficController::measure(Measurement measurement, std::string method) {
  // Policies left behind without a session would distort a baseline. Checked again after load(),
  // which may itself find such leftovers.
  const auto blocked = [this] { return busy_ || measuring_ || (recoveryPending_ && !active_); };
  if (blocked()) co_return;
  co_await load();
  if (blocked()) co_return;
  measuring_ = true;
  error_.reset();
  notifyListeners();
  std::optional<std::string> failure;
  try {
    const auto result = co_await measurement();
    if (!result) throw TrafficFailure::state("The measurement did not complete.");
    // `appliedAt_` without an active session marks a finished comparison. It has to be cleared
    // first, or record() would turn the new result away as a baseline.
    if (!active_ && appliedAt_) startNewBaseline();
    record(*result, method, !active_);
    // Waits on the report queue before `measuring_` drops, so the write record() started can go
    // first.
    auto nothing = []() -> QCoro::Task<void> { co_return; };
    co_await reportStore_.queue().run(nothing);
  } catch (const std::exception& e) {
    failure = trafficDisplayText(e);
  }
  if (failure) error_ = failure;
  measuring_ = false;
  notifyListeners();
}

// Files a result as baseline or as part of the session, ignoring duplicates. A baseline is
// accepted only with no session, no pending recovery and no `appliedAt_`.
void AdaptiveTrafficController::record(const ConnectionTestResult& result,
                                       const std::string& method, bool asBaseline,
                                       bool beginNewBaseline) {
  if (beginNewBaseline && asBaseline && !active_ && !recoveryPending_ && appliedAt_) {
    startNewBaseline();
  }
  const std::string key = measurementKey(method, result);
  if (std::find(seenMeasurements_.begin(), seenMeasurements_.end(), key) !=
      seenMeasurements_.end()) {
    return;
  }
  if (asBaseline && !active_ && !recoveryPending_ && !appliedAt_) {
    baseline_.push_back({result, method});
    // Results may arrive out of time order. Sorting first means that a 13th entry pushes out the
    // oldest by timestamp, not by arrival.
    std::stable_sort(baseline_.begin(), baseline_.end(), [](const auto& a, const auto& b) {
      return a.result.timestamp < b.result.timestamp;
    });
    if (baseline_.size() > 12) baseline_.erase(baseline_.begin());
  } else {
    // A baseline call made during a session lands here too and counts towards the session. Results
    // from before the current plan was applied are dropped without being marked as seen.
    if (!active_ || busy_ || !appliedAt_ || result.timestamp < *appliedAt_) return;
    during_.push_back({result, method});
    if (during_.size() > 12) during_.erase(during_.begin());
    duringByPlan_[currentPlanKey_] = during_;
  }
  seenMeasurements_.push_back(key);
  // Bounds the history: beyond 200 keys the one noted first is forgotten.
  if (seenMeasurements_.size() > 200) seenMeasurements_.erase(seenMeasurements_.begin());
  queueReportWrite();
  notifyListeners();
}

void AdaptiveTrafficController::clearMeasurements() {
  if (measuring_ || busy_) return;
  baseline_.clear();
  during_.clear();
  duringByPlan_[currentPlanKey_].clear();
  seenMeasurements_.clear();
  // A running session keeps its start time, without which record() would refuse its further
  // measurements.
  if (!active_) {
    appliedAt_.reset();
    gameName_.reset();
  }
  queueReportWrite();
  notifyListeners();
}

// Baselines of this method from the 30 minutes up to the moment the plan was applied, or up to now
// when none was. Applied at 12:00, one from 11:30 counts; one from 11:29 or 12:01 does not.
std::vector<UsageMeasurement> AdaptiveTrafficController::beforeFor(
    const std::string& method) const {
  const auto reference =
      appliedAt_ ? appliedAt_->instant
                 : std::chrono::time_point_cast<std::chrono::microseconds>(deps_.clock->now());
  std::vector<UsageMeasurement> out;
  for (const auto& m : baseline_) {
    const auto at = m.result.timestamp.instant;
    if (m.method == method && at <= reference && reference - at <= 30min) out.push_back(m);
  }
  return out;
}

// The same baselines without the time window, so older saved ones are included.
std::vector<UsageMeasurement> AdaptiveTrafficController::savedBeforeFor(
    const std::string& method) const {
  std::vector<UsageMeasurement> out;
  for (const auto& m : baseline_) {
    if (m.method == method) out.push_back(m);
  }
  return out;
}

// Covers the current plan only, because commit() swaps `during_` with the plan.
std::vector<UsageMeasurement> AdaptiveTrafficController::afterFor(const std::string& method) const {
  std::vector<UsageMeasurement> out;
  for (const auto& m : during_) {
    if (m.method == method) out.push_back(m);
  }
  return out;
}

}  // namespace lanternwick
