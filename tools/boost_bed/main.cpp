// Boost before and after on the shaped bed, inside the client's namespace: the real Boost (its
// measured run, then its undo) with iperf3 and ping beside it as the independent reference, in
// three states: off, Boost on, after undo. Writes summary.md and timeline.csv.
#include "app/core/background_work.h"
#include "app/platform/process_desktop_command_runner.h"
#include "tools/boost_bed/bed_reference.h"
#include "tools/boost_bed/boost_bed_rig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace lanternwick;

namespace {

// One state of the bed as both sides saw it.
struct BedState {
  // Also the phase name and the key under which the sampler finds this state, so it must be unique
  // in a run.
  std::string name;
  std::optional<UploadLagReading> probe;  // Boost's own upload lag check
  ReferenceFigures reference;
  std::vector<double> limitMbps;  // limiter's limit each second of the reference load
  std::vector<double> sentMbps;   // the client's sent rate each second of the reference load
};

// Snapshots from three moments: before Boost, with Boost on and after undo. restoreFaults() holds
// the last against the first.
struct BedRecord {
  std::string tcFirst, tcBoosted, tcUndone;
  std::map<std::string, std::string> windowsFirst, windowsBoosted, windowsUndone;
  std::vector<ChangeEntry> ledgerBoosted, ledgerUndone;
  std::optional<BoostRun> run;
  std::optional<std::string> undoError;
  std::vector<BedState> states;
};

// A missing value prints as a dash, so it cannot be taken for a measured 0. fixed(9.456, 2) gives
// "9.46".
std::string fixed(std::optional<double> value, int digits = 1) {
  if (!value) return "—";
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << *value;
  return out.str();
}

// Drops line ends and spaces at the end only, so the text fits between backticks in summary.md.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

QCoro::Task<std::string> tcState(DesktopCommandRunner& runner, std::string device) {
  // No `-s` here: its byte and packet counters grow with traffic and would make the first and last
  // texts differ, which restoreFaults() compares.
  std::vector<std::string> arguments{"qdisc", "show", "dev", device};
  const auto result = co_await runner.run("tc", std::move(arguments), std::chrono::seconds(5));
  co_return trimmed(result.stdoutText);
}

std::string ledgerLine(const ChangeEntry& e) {
  return e.key + " before=" + e.before.value_or("none") + " applied=" + e.applied.value_or("none") +
         " status=" + std::string(changeStatusName(e.status));
}

std::string runLine(const BoostRun& run) {
  // All three headings are written even with nothing under them, so a run without failures or
  // skips ends in "failed:; skipped:" and perhaps a verdict.
  std::string out = "applied:";
  for (const auto id : run.applied) out += " " + std::string(boostItemName(id));
  out += "; failed:";
  for (const auto& [id, text] : run.failed)
    out += " " + std::string(boostItemName(id)) + " (" + text + ")";
  out += "; skipped:";
  for (const auto& [id, reason] : run.skipped) {
    out += " " + std::string(boostItemName(id)) + " (" + std::string(boostSkipCode(reason)) + ")";
  }
  if (const auto verdict = run.verdict())
    out += "; verdict: " + std::string(boostVerdictCode(*verdict));
  return out;
}

std::string limitText(const std::vector<double>& limits) {
  std::vector<double> set;
  // The sampler records 0 for a second without a limit; those are left out. {0, 9.5, 9, 9.2} gives
  // "9.0–9.5 (last 9.2)".
  for (const double l : limits) {
    if (l > 0) set.push_back(l);
  }
  if (set.empty()) return "none";
  const auto [lo, hi] = std::minmax_element(set.begin(), set.end());
  return fixed(*lo) + "–" + fixed(*hi) + " (last " + fixed(set.back()) + ")";
}

double meanOf(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

void writeSummary(const std::filesystem::path& out, const BedRecord& r) {
  // Opening truncates any earlier summary. The stream closes when this function returns, before
  // runBed() opens the file again to append.
  std::ofstream md(out / "summary.md");
  md << "| state | probe idle ms | probe loaded ms | probe rise ms | ping idle median ms | ping "
        "loaded median ms | "
        "ping loaded p90 ms | ping lost % | iperf3 upload Mbit/s | sent Mbit/s (tx counter) | "
        "limit in force Mbit/s |\n";
  // Header, rule and rows need the same 11 cells, in the same order.
  md << "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const auto& s : r.states) {
    const auto& p = s.probe;
    md << "| " << s.name << " | " << fixed(p ? std::optional(p->idleMs) : std::nullopt) << " | "
       << fixed(p ? std::optional(p->loadedMs) : std::nullopt) << " | "
       << fixed(p ? std::optional(p->riseMs()) : std::nullopt) << " | "
       << fixed(s.reference.idle.percentile(0.5), 2) << " | "
       << fixed(s.reference.loaded.percentile(0.5)) << " | "
       << fixed(s.reference.loaded.percentile(0.9)) << " | "
       << fixed(s.reference.loaded.lossFraction() * 100) << " | "
       << fixed(s.reference.uploadMbps, 2) << " | " << fixed(meanOf(s.sentMbps), 2) << " | "
       << limitText(s.limitMbps) << " |\n";
  }
  md << "\nBoost run: " << (r.run ? runLine(*r.run) : "none") << "\n";
  md << "Undo error: " << r.undoError.value_or("none") << "\n\n";
  md << "tc first: `" << r.tcFirst << "`\n\ntc with Boost: `" << r.tcBoosted
     << "`\n\ntc after undo: `" << r.tcUndone << "`\n\n";
  // at() throws on an unknown id. All three maps have the same ids, because BedWindows changes
  // values but adds and removes none.
  for (const auto& [id, value] : r.windowsFirst) {
    md << "- " << id << ": first " << value << ", with Boost " << r.windowsBoosted.at(id)
       << ", after undo " << r.windowsUndone.at(id) << "\n";
  }
  md << "\nLedger with Boost:\n";
  for (const auto& e : r.ledgerBoosted) md << "- " << ledgerLine(e) << "\n";
  md << "\nLedger after undo:\n";
  for (const auto& e : r.ledgerUndone) md << "- " << ledgerLine(e) << "\n";
}

// What undo must leave: the first qdisc, the first Windows values, and the ledger holding them
// as the before values of Boost's entries, now undone.
std::vector<std::string> restoreFaults(const BedRecord& r) {
  std::vector<std::string> faults;
  // Compared as text, so any difference in what tc prints counts as a fault.
  if (r.tcUndone != r.tcFirst) faults.push_back("tc qdisc not back as it was");
  if (r.windowsUndone != r.windowsFirst) faults.push_back("Windows values not back as they were");
  for (const auto& [id, value] : r.windowsFirst) {
    // Ledger keys are the setting id with "win:" before it, such as "win:win-game-mode". The first
    // entry with that key is the one judged.
    const auto entry =
        std::find_if(r.ledgerUndone.begin(), r.ledgerUndone.end(),
                     [key = "win:" + id](const ChangeEntry& e) { return e.key == key; });
    if (entry == r.ledgerUndone.end()) {
      faults.push_back("no ledger entry for " + id);
    } else if (entry->before != value || entry->status != ChangeStatus::undone) {
      faults.push_back("ledger entry " + ledgerLine(*entry));
    }
  }
  return faults;
}

// The reference under load for one state; the sampler files its seconds under the state's name.
QCoro::Task<void> measureState(BedReference& reference, BedState& state, std::string* phase) {
  *phase = state.name;
  // The timer keeps firing while this waits, and finds the state by the phase set above. With the
  // phase at "between" it files nothing more under the state.
  state.reference = co_await reference.measure();
  *phase = "between";
}

BedState& addState(BedRecord& r, std::string name, std::optional<UploadLagReading> probe,
                   std::map<std::string, BedState*>* collecting) {
  // The name is moved into the state, so the map key is read back from there. The stored pointer
  // holds as long as the vector does not reallocate: a fourth state needs a larger reserve in
  // runBed().
  r.states.push_back(BedState{std::move(name), probe, {}, {}, {}});
  (*collecting)[r.states.back().name] = &r.states.back();
  return r.states.back();
}

QCoro::Task<int> runBed(BoostBedRig& rig, BedReference& reference, DesktopCommandRunner& runner,
                        std::string device, std::filesystem::path out, std::string* phase,
                        std::map<std::string, BedState*>* collecting) {
  // Owns the states that `collecting` points to, so those pointers end with this coroutine. By its
  // normal end the phase is "between", which is not in the map.
  BedRecord r;
  r.states.reserve(3);  // the sampler holds pointers to them
  co_await rig.start();
  // Taken once saved state is loaded and before Boost runs; restoreFaults() measures undo against
  // these two.
  r.tcFirst = co_await tcState(runner, device);
  r.windowsFirst = rig.windows().values();

  // Off: Boost's own check, then the reference.
  const auto offProbe = co_await rig.boost().checkOnly();
  BedState& off = addState(r, "off", offProbe, collecting);
  co_await measureState(reference, off, phase);

  // Boost on: the measured run (its after reading is the probe's figure), then the reference.
  r.run = co_await rig.boost().run(false);
  r.tcBoosted = co_await tcState(runner, device);
  r.windowsBoosted = rig.windows().values();
  r.ledgerBoosted = rig.optimization().changes().ledger().entries();
  const auto onProbe = r.run ? r.run->after : std::nullopt;
  BedState& on = addState(r, "Boost on", onProbe, collecting);
  co_await measureState(reference, on, phase);

  // After undo: the same as off.
  co_await rig.boost().undo();
  r.undoError = rig.boost().error();
  // These snapshots come before the next check and load, so they show what undo itself left.
  r.tcUndone = co_await tcState(runner, device);
  r.windowsUndone = rig.windows().values();
  r.ledgerUndone = rig.optimization().changes().ledger().entries();
  const auto undoneProbe = co_await rig.boost().checkOnly();
  BedState& undone = addState(r, "after undo", undoneProbe, collecting);
  co_await measureState(reference, undone, phase);
  co_await rig.flush();

  writeSummary(out, r);
  const auto faults = restoreFaults(r);
  for (const auto& f : faults) std::fprintf(stderr, "restore fault: %s\n", f.c_str());
  // Appended once writeSummary() has closed the file. The answer also sets the exit code: 0 when
  // all is back, 3 when not.
  std::ofstream(out / "summary.md", std::ios::app)
      << "\nUndo restored the first state: " << (faults.empty() ? "yes" : "no") << "\n";
  co_return faults.empty() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption(
      {QStringLiteral("dev"), QStringLiteral("egress device"), QStringLiteral("name")});
  parser.addOption({QStringLiteral("server"), QStringLiteral("echo, worker and iperf3 address"),
                    QStringLiteral("ip")});
  parser.addOption(
      {QStringLiteral("capacity-mbps"), QStringLiteral("measured upload"), QStringLiteral("mbps")});
  parser.addOption({QStringLiteral("load-seconds"), QStringLiteral("iperf3 length"),
                    QStringLiteral("s"), QStringLiteral("40")});
  parser.addOption({QStringLiteral("out"), QStringLiteral("output folder"), QStringLiteral("dir")});
  parser.process(app);

  const std::filesystem::path out = parser.value(QStringLiteral("out")).toStdString();
  BoostBedOptions options;
  options.device = parser.value(QStringLiteral("dev")).toStdString();
  options.server = parser.value(QStringLiteral("server")).toStdString();
  options.capacityMbps = parser.value(QStringLiteral("capacity-mbps")).toDouble();
  options.stateFolder = out / "state";
  // Anything an earlier run left in `state` is deleted, so the ledger and limiter settings start
  // empty. Creating it again also creates `out`, where the timeline and summary go.
  std::filesystem::remove_all(options.stateFolder);
  std::filesystem::create_directories(options.stateFolder);

  auto& runner = ProcessDesktopCommandRunner::shared();
  BoostBedRig rig(options);
  BedReference reference(runner, options.server,
                         parser.value(QStringLiteral("load-seconds")).toInt());

  // Each second: the client's sent rate and the limit in force, kept for the state under load.
  std::string phase = "start";
  std::map<std::string, BedState*> collecting;
  std::ofstream timeline(out / "timeline.csv");
  // The row written by the timer below must keep these seven columns in this order.
  timeline << "second,phase,sent_mbps,limit_mbps,boost_phase,limiter_rtt_ms,limiter_baseline_ms\n";
  int second = 0;
  QTimer sampler;
  sampler.setInterval(1000);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    // The port must take its sample first, as the byte count is read from it next. 1,250,000 bytes
    // in a second give 10 Mbit/s.
    rig.port().sample();
    const double sent = static_cast<double>(rig.port().lastSecondBytes()) * 8.0 / 1e6;
    const double limit = rig.shaper().limitBps().value_or(0) / 1e6;
    // boost_phase is the enum's number. A limit of 0 means none in force, and -1 a round trip not
    // known.
    timeline << second++ << "," << phase << "," << sent << "," << limit << ","
             << static_cast<int>(rig.boost().phase()) << ","
             << rig.shaper().lastRttMs().value_or(-1) << ","
             << rig.shaper().baselineMs().value_or(-1) << "\n";
    // "start" and "between" are not in the map: those seconds go to the timeline alone.
    const auto state = collecting.find(phase);
    if (state != collecting.end()) {
      state->second->sentMbps.push_back(sent);
      state->second->limitMbps.push_back(limit);
    }
  });
  sampler.start();

  // Stays 1 if the run throws, which sets that apart from 0 and 3.
  int rc = 1;
  // The coroutine captures nothing and takes all it needs as parameters: those live in its frame,
  // while captures would vanish with the temporary lambda. The pointers lead to locals of main(),
  // which waits in exec() until the run ends.
  startDetached([](BoostBedRig& bed, BedReference& ref, DesktopCommandRunner& run, std::string dev,
                   std::filesystem::path folder, std::string* now,
                   std::map<std::string, BedState*>* states, int* result) -> QCoro::Task<void> {
    try {
      *result = co_await runBed(bed, ref, run, dev, folder, now, states);
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "bed failed: %s\n", failure.what());
    }
    QCoreApplication::quit();
  }(rig, reference, runner, options.device, out, &phase, &collecting, &rc));
  app.exec();
  return rc;
}
