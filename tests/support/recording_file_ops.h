#pragma once

#include "app/core/file_ops.h"

#include <QThread>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lanternwick::test {

// The platform's own file steps, each recorded with whether it waited for the device and the
// thread it ran on, so a test can tell what a write left for later and who flushed it.
class RecordingFileOps final : public FileOps {
 public:
  struct Step {
    std::string name;  // "writeNew", "replace", "flush", "append"
    std::filesystem::path path;
    bool sync = false;
    QThread* thread = nullptr;
  };

  std::string writeNew(const std::filesystem::path& path, std::string_view bytes, bool sync,
                       bool& alreadyExists) override {
    note("writeNew", path, sync);
    return platformFileOps().writeNew(path, bytes, sync, alreadyExists);
  }
  std::string replace(const std::filesystem::path& from, const std::filesystem::path& to,
                      bool sync) override {
    note("replace", to, sync);
    return platformFileOps().replace(from, to, sync);
  }
  // Noted once done, so that a test that saw it may end.
  std::string flush(const std::filesystem::path& path) override {
    std::string error = platformFileOps().flush(path);
    note("flush", path, true);
    return error;
  }
  std::string append(const std::filesystem::path& path, std::string_view bytes) override {
    note("append", path, false);
    return platformFileOps().append(path, bytes);
  }
  void removeQuietly(const std::filesystem::path& path) override {
    platformFileOps().removeQuietly(path);
  }

  std::vector<Step> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  // The steps that waited for the device, on `thread` (any thread: null).
  std::vector<Step> syncedOn(QThread* thread) const {
    std::vector<Step> out;
    for (const Step& step : steps()) {
      if (step.sync && (thread == nullptr || step.thread == thread)) out.push_back(step);
    }
    return out;
  }

 private:
  void note(const char* name, const std::filesystem::path& path, bool sync) {
    std::lock_guard lock(mutex_);
    steps_.push_back({name, path, sync, QThread::currentThread()});
  }

  mutable std::mutex mutex_;
  std::vector<Step> steps_;
};

}  // namespace lanternwick::test
