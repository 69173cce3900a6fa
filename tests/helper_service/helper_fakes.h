#pragma once

// Stand-ins for the Windows pieces of the helper (PowerShell, IP Helper, event tracing) and a
// throw-away state folder. No Qt: the Windows test program uses them too.

#include "helper_service/helper_host.h"
#include "helper_service/state_file.h"

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace lanternwick::test {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("lanternwick-helper-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Answers as Windows does: a set script that succeeds ends by printing the policy's name read
// back from the store. `stub` answers as Wine's powershell.exe does: exit 0 and nothing done
// (with `nextOutput` as its only output, usually none).
class FakePowerShell : public PowerShellRunner {
 public:
  int run(const std::string& script, std::string& output) override {
    std::lock_guard lock(mutex_);
    scripts.push_back(script);
    if (stub) {
      output = nextOutput;
      return 0;
    }
    output = nextOutput;
    const std::string create = "New-NetQosPolicy -Name '";
    const auto at = script.find(create);
    if (nextCode == 0 && at != std::string::npos) {
      const auto start = at + create.size();
      const std::string name = script.substr(start, script.find('\'', start) - start);
      output += (output.empty() ? "" : "\r\n") + name;
    }
    return nextCode;
  }
  bool stub = false;
  std::vector<std::string> runs() {
    std::lock_guard lock(mutex_);
    return scripts;
  }
  int nextCode = 0;
  std::string nextOutput;
  std::vector<std::string> scripts;

 private:
  std::mutex mutex_;
};

class FakeInterfaceTable : public InterfaceTable {
 public:
  struct Adapter {
    Interface info;
    std::uint32_t index = 0;
    std::map<std::int32_t, IpSettings> families;   // absent family: the row cannot be read
    std::map<std::int32_t, std::uint32_t> refuse;  // family -> error code of a write
    bool ignoresWrites = false;  // answers 0 and changes nothing, as a stubbed system call would
  };

  bool interfaceByIndex(std::uint32_t index, Interface& out) override {
    for (const auto& a : adapters) {
      if (a.index == index) {
        out = a.info;
        return true;
      }
    }
    return false;
  }
  bool ipSettings(std::uint64_t luid, std::int32_t family, IpSettings& out) override {
    Adapter* a = byLuid(luid);
    if (!a || !a->families.count(family)) return false;
    out = a->families[family];
    return true;
  }
  std::uint32_t writeIpSettings(std::uint64_t luid, std::int32_t family,
                                const IpSettings& s) override {
    Adapter* a = byLuid(luid);
    if (!a || !a->families.count(family)) return 1168;
    if (a->refuse.count(family)) return a->refuse[family];
    if (a->ignoresWrites) return 0;
    ++writes;
    IpSettings& row = a->families[family];
    row.useAutomaticMetric = s.useAutomaticMetric;
    // Windows chooses an automatic metric itself.
    row.metric = s.useAutomaticMetric ? 35 : s.metric;
    return 0;
  }
  bool indexOfLuid(std::uint64_t luid, std::uint32_t& index) override {
    Adapter* a = byLuid(luid);
    if (!a) return false;
    index = a->index;
    return true;
  }
  Adapter* byLuid(std::uint64_t luid) {
    for (auto& a : adapters) {
      if (a.info.luid == luid) return &a;
    }
    return nullptr;
  }

  std::vector<Adapter> adapters;
  int writes = 0;
};

class FakeTraceSession : public TraceSession {
 public:
  bool open(EventSink onEvent, EndedSink onEnded) override {
    ++opens;
    if (!canStart) return false;
    sink = std::move(onEvent);
    ended = std::move(onEnded);
    isOpen = true;
    return true;
  }
  void close() override {
    if (isOpen) ++closes;
    isOpen = false;
  }
  std::uint64_t eventsLost() override { return 7; }

  bool canStart = true;
  bool isOpen = false;
  int opens = 0;
  int closes = 0;
  EventSink sink;
  EndedSink ended;
};

// The helper's object graph over fakes, in a throw-away state folder.
struct HelperRig {
  explicit HelperRig(PipeServerConfig pipe = {}) : services(parts(std::move(pipe))) {}

  HelperParts parts(PipeServerConfig pipe) {
    return HelperParts{
        StateDirectory(folder.path()),
        powerShell,
        interfaces,
        [this](HelperLog&) {
          auto t = std::make_unique<FakeTraceSession>();
          trace = t.get();
          return std::unique_ptr<TraceSession>(std::move(t));
        },
        [](std::uint32_t pid) { return "C:\\Games\\game" + std::to_string(pid) + ".exe"; },
        [this] { return seconds.load(); },
        [this] { return ticks.load(); },
        std::move(pipe),
        false};
  }

  std::filesystem::path state() const { return folder.path() / "Lanternwick" / "helper"; }
  std::string logText() const;

  TempFolder folder;
  FakePowerShell powerShell;
  FakeInterfaceTable interfaces;
  FakeTraceSession* trace = nullptr;
  std::atomic<std::int64_t> seconds{13000000000};
  std::atomic<std::uint64_t> ticks{1000};
  HelperServices services;
};

inline std::string HelperRig::logText() const {
  return readStateFile(state() / "helper.log");
}

}  // namespace lanternwick::test
