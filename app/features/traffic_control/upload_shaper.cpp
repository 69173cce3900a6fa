/*
 * Runs a control loop, ticked once a second, that turns measured traffic and round trips into
 * named policies at the helper. Each step() reads the traffic, probes when needed, asks the
 * controller for a limit and then brings the caps, the exemptions and the machine-wide throttle in
 * line, recording what was accepted so that it can be removed later. Any co_await may let a stop
 * in, so a step carries the run number it began with and checks current(run) before it goes on.
 * load() belongs before start(), because a remembered start saves the settings in memory and would
 * write defaults over the stored ones.
 */
#include "app/features/traffic_control/upload_shaper.h"

#include "app/core/background_work.h"
#include "app/core/rounding.h"
#include "app/core/text.h"
#include "app/core/tolerant_json_reader.h"
#include "app/features/traffic_control/traffic_failure.h"
#include "app/features/traffic_control/usage_profile.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lanternwick {

using namespace std::chrono_literals;

// Four 32-bit words of eight digits each. The zero padding keeps the length fixed: the word 0xab
// becomes "000000ab". The buffer's ninth byte holds the terminator.
std::string secureRandomHex32() {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const quint32 word = QRandomGenerator::system()->generate();
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(word));
    out += part;
  }
  return out;
}

namespace {

// Exactly the lower-case form of a bare executable name; anything else never reaches a request.
bool shaperValidExecutable(const std::string& name) {
  return isBareExecutableName(name) && text::asciiLower(name) == name;
}

template <typename C>
bool shaperContains(const C& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// A tick starts step() without waiting for it; step() itself turns a tick away while an earlier
// one is still under way.
UploadShaper::UploadShaper(Dependencies deps)
    : deps_(std::move(deps)), writer_(std::make_shared<StoreFile>(deps_.settingsFile)) {
  timer_.setInterval(1s);
  QObject::connect(&timer_, &QTimer::timeout, [this] { startDetached(step()); });
}

UploadShaper::~UploadShaper() = default;

std::string UploadShaper::newName() {
  return std::string(kPolicyPrefix) + deps_.randomHex();
}

// Does nothing while stopped, since startNow() calls it again for the controller it creates. A
// floorPercent of 40 becomes the fraction 0.4.
void UploadShaper::configureController() {
  if (!controller_) return;
  controller_->thresholdMs = uploadLimitThresholdMs(settings_.strength());
  controller_->floorFraction = settings_.floorPercent() / 100.0;
}

// The lambda captures nothing on purpose: parameters are moved into the coroutine's frame, while
// captures would die with the temporary lambda at the first suspension. The bytes are made here,
// so a later settings change cannot alter a write already asked for.
void UploadShaper::save() {
  startDetached([](std::shared_ptr<StoreFile> writer, std::string bytes) -> QCoro::Task<void> {
    co_await writer->write(std::move(bytes));  // a failed write leaves the settings in memory
  }(writer_, settings_.toJson().dump()));
}

// Queues an empty task behind the pending writes and waits for its turn.
QCoro::Task<void> UploadShaper::flush() {
  auto nothing = []() -> QCoro::Task<void> { co_return; };
  co_await writer_->queue().run(nothing);
}

QCoro::Task<void> UploadShaper::load() {
  // A missing file leaves the settings as they are; listeners are told in either case.
  if (const auto object = writer_->readJsonObject(); !object.missing()) {
    // A damaged file gives the defaults and is kept aside before the next save replaces it.
    settings_ = object ? UploadLimitSettings::fromJson(*object) : UploadLimitSettings();
  }
  notifyListeners();
  co_return;
}

std::vector<std::string> UploadShaper::exempted() const {
  std::vector<std::string> out;
  for (const auto& [name, policy] : exemptions_) out.push_back(name);
  return out;  // a map keeps them sorted
}

std::vector<std::string> UploadShaper::capped() const {
  std::vector<std::string> out;
  for (const auto& [name, cap] : caps_) out.push_back(name);
  return out;
}

// Orders by total bytes, largest first. The sort is stable, so programs with equal totals keep the
// order of the helper's answer. The capacity may be absent, as when inspect() runs before a speed
// test.
std::vector<SeenProgram> UploadShaper::classify(const std::vector<ProgramTraffic>& traffic,
                                                std::optional<double> capacity) const {
  std::vector<SeenProgram> out;
  for (const auto& t : traffic)
    out.push_back({t, TrafficClassifier::classify(t, capacity).trafficClass});
  std::stable_sort(out.begin(), out.end(), [](const SeenProgram& a, const SeenProgram& b) {
    return a.traffic.upBytes + a.traffic.downBytes > b.traffic.upBytes + b.traffic.downBytes;
  });
  return out;
}

QCoro::Task<void> UploadShaper::start(bool remember) {
  co_await lifecycle_.run([this, remember] { return startNow(remember); });
}

QCoro::Task<void> UploadShaper::stop(bool keepError, bool remember) {
  co_await lifecycle_.run([this, keepError, remember] { return stopNow(keepError, remember); });
}

// Nothing changes but the error until the helper has answered, is enabled and a capacity is known;
// a refusal leaves the limiter stopped with its reason in error_.
QCoro::Task<void> UploadShaper::startNow(bool remember) {
  if (running_) co_return;
  error_.reset();
  const auto status = co_await deps_.helper->status();
  if (running_) co_return;
  if (!status) {
    error_ = UserFailure("not_running", "Could not connect to Lanternwick Helper.");
    notifyListeners();
    if (deps_.refreshHelperStatus) deps_.refreshHelperStatus();
    co_return;
  }
  if (!status->enabled) {
    error_ = UserFailure("helper_off", "Lanternwick Helper is turned off in Settings.");
    notifyListeners();
    co_return;
  }
  const auto capacity = deps_.capacity ? deps_.capacity() : std::nullopt;
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!capacity || !(*capacity > 0)) {
    error_ = UserFailure("needs_speed_test",
                         "Run a speed test first, so Lanternwick knows your upload speed.");
    notifyListeners();
    co_return;
  }
  // The capacity is taken once here and the steps read it back from the controller, so a newer
  // speed test counts from the next start.
  controller_ = std::make_unique<UploadLimitController>(*capacity);
  configureController();
  // One name serves the throttle for the whole run: new rates go out under it, and
  // releaseThrottle() has a single policy to remove.
  throttleName_ = newName();
  running_ = true;
  ++run_;
  if (remember && !settings_.enabled()) {
    UploadLimitSettings::Changes on;
    on.enabled = true;
    settings_ = settings_.copyWith(on);
    save();
  }
  notifyListeners();
  if (deps_.tickTimer) timer_.start();
}

// The flag and the run number change before the first await, so a step that wakes during the
// clean-up finds current(run) false and sends no new policy.
QCoro::Task<void> UploadShaper::stopNow(bool keepError, bool remember) {
  timer_.stop();
  const bool wasRunning = running_;
  running_ = false;
  ++run_;  // a step still waiting belongs to a run that has ended
  if (!keepError) error_.reset();
  if (wasRunning) {
    // A failed release is swallowed so that the saving and resetting below still happen.
    try {
      co_await releaseAll();
    } catch (...) {
    }
  }
  if (remember && settings_.enabled()) {
    UploadLimitSettings::Changes off;
    off.enabled = false;
    settings_ = settings_.copyWith(off);
    save();
  }
  limitBps_.reset();
  lastRttMs_.reset();
  // Can be freed while a step is suspended, because step() checks current(run) after its waits
  // before it uses the controller again.
  controller_.reset();
  lastProbeAt_.reset();
  seen_.clear();
  realTimeSeen_.clear();
  notifyListeners();
}

std::string uploadHogsNotSaved(const std::string& why) {
  return "The upload limit for background programs is off for now, but the setting could not be "
         "saved (" +
         why + "), so it comes back at the next start.";
}

// A running controller takes the new strength and floor at once, without a restart; changed name
// lists are picked up by the next step. Saving is left to the caller.
void UploadShaper::takeSettings(UploadLimitSettings settings) {
  settings_ = std::move(settings);
  configureController();
  notifyListeners();
}

// Lifts the limit right away instead of at the next tick. The release runs detached, since
// updateSettings() does not wait.
void UploadShaper::releaseIfPaused() {
  if (running_ && settings_.isPaused(deps_.clock->now())) {
    limitBps_.reset();
    startDetached(releaseAll());
  }
}

void UploadShaper::updateSettings(UploadLimitSettings settings) {
  takeSettings(std::move(settings));
  save();
  releaseIfPaused();
}

QCoro::Task<std::optional<std::string>> UploadShaper::updateSettingsSaved(
    UploadLimitSettings settings) {
  // The settings must be in place first, because both the bytes to write and the pause test are
  // taken from settings_.
  takeSettings(std::move(settings));
  auto written = writer_->write(settings_.toJson().dump());
  releaseIfPaused();
  // Awaited last, so a slow disk does not delay the release for a pause.
  const FileWriteOutcome outcome = co_await std::move(written);
  if (outcome) co_return std::nullopt;
  co_return std::optional<std::string>(outcome.error);
}

// The end is counted from now and replaces an earlier one: a 3600 s pause at 14:00 ends at 15:00,
// and pausing again for as long at 14:30 moves that to 15:30.
void UploadShaper::pause(std::chrono::seconds duration) {
  UploadLimitSettings::Changes c;
  c.pausedUntil = DateTime::local(deps_.clock->now() + duration);
  updateSettings(settings_.copyWith(c));
}

// Clears the pause and saves. While running, the policies come back with a later step, not from
// here.
void UploadShaper::resume() {
  UploadLimitSettings::Changes c;
  c.clearPause = true;
  updateSettings(settings_.copyWith(c));
}

// Works whether or not the limiter runs and leaves seen_ untouched; none means the helper gave no
// traffic.
QCoro::Task<std::optional<std::vector<SeenProgram>>> UploadShaper::inspect() {
  const auto traffic = co_await deps_.helper->traffic(10);
  if (!traffic) co_return std::nullopt;
  const auto capacity = deps_.capacity ? deps_.capacity() : std::nullopt;
  co_return classify(*traffic, capacity);
}

// Renews at most once per step: three policies sent in step 7 cost one renewal. The step is marked
// before the await, so a second call during the wait does not renew again. Steps count from 1, so
// the initial 0 in leasedStep_ never matches one.
QCoro::Task<void> UploadShaper::ensureLease(std::uint64_t run) {
  if (!current(run) || leasedStep_ == stepCounter_) co_return;
  leasedStep_ = stepCounter_;
  co_await deps_.helper->renewLease();
}

QCoro::Task<std::optional<HelperFailure>> UploadShaper::sendPolicy(std::uint64_t run,
                                                                   HelperPolicyRequest p) {
  const HelperFailure stopped{"stopped", "The upload limiter stopped."};
  if (!current(run)) co_return stopped;
  // A policy is only ever created under a lease, so the helper takes it back should we vanish.
  co_await ensureLease(run);
  if (!current(run)) co_return stopped;
  // Copied before p is moved away, because the name is still needed to take the policy back.
  const std::string name = p.name;
  auto refused = co_await deps_.helper->setPolicy(std::move(p));
  // Accepted, but the run ended during the wait. The caller will not record this policy, so no
  // later release would find it; it has to be removed here.
  if (!refused && !current(run)) {
    co_await deps_.helper->removePolicy(name);
    co_return stopped;
  }
  co_return refused;
}

// Overlapping steps would send the same policies twice, so a tick that finds one in progress is
// dropped. Order matters: caps and exemptions are dealt with before the throttle.
QCoro::Task<void> UploadShaper::step() {
  if (!running_ || stepping_ || !controller_) co_return;
  stepping_ = true;
  ++stepCounter_;
  const std::uint64_t run = run_;
  // Its destructor runs on each way out, early returns and exceptions included. Without it one
  // missed path would leave stepping_ set and block later steps.
  struct StepEnd {
    UploadShaper* shaper;
    ~StepEnd() {
      shaper->stepping_ = false;
      shaper->notifyListeners();
    }
  } end{this};
  try {
    const auto traffic = co_await deps_.helper->traffic(3);
    if (!current(run)) co_return;
    if (!traffic) {
      error_ = UserFailure("lease_lost",
                           "Lost contact with Lanternwick Helper; the upload limit was removed.");
      // Keeps the error just set and does not remember the stop, so the stored setting stays on
      // although the run ends.
      co_await stop(true, false);
      if (deps_.refreshHelperStatus) deps_.refreshHelperStatus();
      co_return;
    }
    const auto now = deps_.clock->monotonicNow();
    seen_ = classify(*traffic, controller_->capacityBps());
    for (const auto& program : seen_) {
      const std::string name = text::asciiLower(program.traffic.name);
      if (name.empty() || name == deps_.ownExecutable ||
          program.trafficClass != TrafficClass::realTime) {
        continue;
      }
      // A known program has its time refreshed in place, so the list stays in order of first
      // sighting; applyLimit() takes its candidates from the front.
      auto it = std::find_if(realTimeSeen_.begin(), realTimeSeen_.end(),
                             [&name](const auto& entry) { return entry.first == name; });
      if (it == realTimeSeen_.end()) {
        realTimeSeen_.emplace_back(name, now);
      } else {
        it->second = now;
      }
    }
    // Remembers a real-time program for 120 s after it was last classed so, which keeps its
    // exemption through a quiet spell.
    std::erase_if(realTimeSeen_, [now](const auto& entry) { return now - entry.second > 120s; });

    // Adds up each program's average rate in bits per second: 375,000 bytes over 3 s count as
    // 1,000,000. Entries with no duration are skipped, which avoids a division by zero.
    double uploadBps = 0;
    for (const auto& t : *traffic) {
      if (t.seconds > 0) uploadBps += t.upBytes * 8.0 / static_cast<double>(t.seconds);
    }
    // Tested after the traffic is read, so seen_ stays fresh during a pause. With nothing left to
    // release, releaseAll() sends nothing.
    if (settings_.isPaused(deps_.clock->now())) {
      co_await releaseAll();
      limitBps_.reset();
      co_return;
    }
    // Probes on each step while throttled or when the upload reaches 30% of capacity, 6 Mbit/s of
    // 20; otherwise about every 5 s.
    const bool probeWanted = throttleActive_ || uploadBps >= 0.3 * controller_->capacityBps();
    const bool probeDue = !lastProbeAt_ || now - *lastProbeAt_ >= 5s;
    std::optional<double> rtt;
    if (probeWanted || probeDue) {
      rtt = co_await deps_.probe->measure();
      if (!current(run)) co_return;
      lastProbeAt_ = now;
      // A probe without a result clears the displayed value too. The controller is then given
      // none, just as in a step that did not probe.
      lastRttMs_ = rtt;
    }
    const auto limit = controller_->step(now, rtt, uploadBps);
    baselineMs_ = controller_->baselineMs();
    const bool capsChanged = co_await applyCaps(run, controller_->capacityBps());
    if (!current(run)) co_return;
    const bool throttleChanged = co_await applyLimit(run, limit, now);
    if (!current(run)) co_return;
    // A standing policy must not outlive its lease by accident: with a steady limit nothing is
    // sent, so sendPolicy() renews nothing and the renewal has to come from here.
    if (!capsChanged && !throttleChanged && (throttleActive_ || !caps_.empty())) {
      co_await deps_.helper->renewLease();
    }
    // Reports the rate last sent, which may differ a little from what the controller asked for,
    // since applyLimit() holds back small changes.
    limitBps_ = throttleActive_ ? throttleBps_ : std::nullopt;
  } catch (const std::exception& failure) {
    // A failure ends this step but not the run, so the next tick tries again. One from a run
    // already over is dropped, so it cannot replace the error of a newer one.
    if (current(run)) {
      const auto* traffic = dynamic_cast<const TrafficFailure*>(&failure);
      error_ = UserFailure(traffic ? traffic->code() : std::string(), trafficDisplayText(failure));
    }
  }
}

QCoro::Task<bool> UploadShaper::applyCaps(std::uint64_t run, double capacity) {
  // A percentage of capacity, with 64,000 bit/s as the least: 25% of 20,000,000 gives 5,000,000,
  // while 25% of 200,000 would be 50,000 and is raised to 64,000.
  const std::int64_t cap = std::max<std::int64_t>(
      64'000, roundHalfAwayFromZero(capacity * settings_.alwaysLimitPercent() / 100.0));
  // Switched off, the wanted list is empty, so the removal loop below takes down the caps that
  // stand.
  const std::vector<std::string> wanted =
      settings_.alwaysLimitEnabled() ? settings_.alwaysLimit() : std::vector<std::string>{};
  bool changed = false;
  for (const auto& name : wanted) {
    const auto existing = caps_.find(name);
    if (existing != caps_.end() && existing->second.second == cap) continue;
    if (!shaperValidExecutable(name)) continue;
    // A changed rate goes out under the name already in use, so caps_ keeps one policy per
    // program.
    const std::string policy = existing != caps_.end() ? existing->second.first : newName();
    HelperPolicyRequest request;
    request.name = policy;
    request.precedence = 100;
    request.executable = name;
    request.protocol = "Both";
    request.uploadBitsPerSecond = cap;
    const auto refused = co_await sendPolicy(run, std::move(request));
    if (!current(run)) co_return changed;
    if (!refused) {
      // Recorded only once accepted; a refused cap stays unrecorded or at its old rate and is
      // tried again next step.
      caps_[name] = {policy, cap};
      changed = true;
    }
  }
  // Collected first, because erasing inside a loop over caps_ would invalidate its iterator, and a
  // release may empty the map during the awaits.
  std::vector<std::pair<std::string, std::string>> unwanted;
  for (const auto& [name, entry] : caps_) {
    if (!shaperContains(wanted, name)) unwanted.emplace_back(name, entry.first);
  }
  for (const auto& [name, policy] : unwanted) {
    caps_.erase(name);
    changed = true;
    co_await deps_.helper->removePolicy(policy);
    if (!current(run)) co_return changed;
  }
  co_return changed;
}

QCoro::Task<bool> UploadShaper::applyLimit(std::uint64_t run, std::optional<double> limit,
                                           Steady now) {
  // No limit wanted: the exemptions go together with the throttle, as they serve no purpose
  // without it.
  if (!limit) {
    if (!throttleActive_) co_return false;
    co_await releaseThrottle();
    co_return true;
  }
  std::vector<std::string> exempt;
  const auto addExempt = [&exempt](const std::string& name) {
    if (!shaperContains(exempt, name)) exempt.push_back(name);
  };
  if (!deps_.ownExecutable.empty()) addExempt(deps_.ownExecutable);
  for (const auto& name : settings_.neverLimit()) addExempt(name);
  // At most eight real-time programs are exempted. An always-limited one is passed over without
  // using up a place.
  int realTime = 0;
  for (const auto& [name, seenAt] : realTimeSeen_) {
    if (realTime == 8) break;
    if (shaperContains(settings_.alwaysLimit(), name)) continue;
    ++realTime;
    addExempt(name);
  }
  bool changed = false;
  // Exemptions go out before the throttle, so the exempt programs are covered when the limit
  // arrives. A refused one is not recorded and is tried again next step.
  for (const auto& name : exempt) {
    if (exemptions_.contains(name) || !shaperValidExecutable(name)) continue;
    HelperPolicyRequest request;
    request.name = newName();
    request.precedence = 200;
    request.executable = name;
    request.dscp = 46;
    if (name == deps_.ownExecutable) {
      // Only the probe's DNS traffic of this program escapes the limit.
      request.protocol = "UDP";
      request.dstPortStart = 53;
      request.dstPortEnd = 53;
    }
    const std::string policy = request.name;
    const auto refused = co_await sendPolicy(run, std::move(request));
    if (!current(run)) co_return changed;
    if (!refused) {
      exemptions_[name] = policy;
      changed = true;
    }
  }
  std::vector<std::pair<std::string, std::string>> stale;
  for (const auto& [name, policy] : exemptions_) {
    if (!shaperContains(exempt, name)) stale.emplace_back(name, policy);
  }
  for (const auto& [name, policy] : stale) {
    exemptions_.erase(name);
    changed = true;
    co_await deps_.helper->removePolicy(policy);
    if (!current(run)) co_return changed;
  }
  if (throttleActive_) {
    // Changes of up to 3% are ignored, 150,000 bit/s at a limit of 5,000,000. throttleSetAt_ is
    // also set by a cut, so a raise waits 5 s after that too.
    const bool different = std::abs(*limit - *throttleBps_) > 0.03 * *throttleBps_;
    // Raising waits 5 s between updates; a cut goes out at once, since every second spent
    // above the bottleneck fills the modem's queue (seconds of delay on a bloated line).
    const bool raising = *limit > *throttleBps_;
    if (!different || (raising && now - *throttleSetAt_ < 5s)) co_return changed;
  }
  // No executable is set, which makes this the policy for the whole machine.
  HelperPolicyRequest throttle;
  throttle.name = throttleName_;
  throttle.precedence = 10;
  throttle.protocol = "Both";
  throttle.uploadBitsPerSecond = roundHalfAwayFromZero(*limit);
  const auto refused = co_await sendPolicy(run, std::move(throttle));
  if (!current(run)) co_return changed;
  // Unlike a refused cap or exemption, a refused throttle throws; the catch in step() turns it
  // into the visible error.
  if (refused) throw TrafficFailure::state(refused->message, refused->code);
  // These three are set together here and cleared together in releaseThrottle(); the comparison
  // above dereferences the optionals on the strength of throttleActive_ alone.
  throttleActive_ = true;
  throttleBps_ = *limit;
  throttleSetAt_ = now;
  co_return true;
}

// Copies the policy names and clears the state before the first await, so a second release started
// during the wait finds nothing and does not remove the same policies again.
QCoro::Task<void> UploadShaper::releaseThrottle() {
  std::vector<std::string> names;
  if (throttleActive_) names.push_back(throttleName_);
  for (const auto& [name, policy] : exemptions_) names.push_back(policy);
  exemptions_.clear();
  throttleActive_ = false;
  throttleBps_.reset();
  throttleSetAt_.reset();
  for (const auto& name : names) co_await deps_.helper->removePolicy(name);
}

// Clears caps_ before waiting for the same reason. The throttle and exemptions are removed first,
// then the caps.
QCoro::Task<void> UploadShaper::releaseAll() {
  std::vector<std::string> names;
  for (const auto& [name, entry] : caps_) names.push_back(entry.first);
  caps_.clear();
  co_await releaseThrottle();
  for (const auto& name : names) co_await deps_.helper->removePolicy(name);
}

}  // namespace lanternwick
