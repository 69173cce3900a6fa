// The start-up heap, in processes of their own (this program started again with "--child"): each
// counts the page faults its allocations take from a fresh start. Built without the address
// sanitizer, whose allocator would stand in for glibc's.
#include "host/platform/start_up_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStartUpBytes = std::size_t{1536} << 10;

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

long residentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
  }
  return -1;
}

// What a start-up does to the heap: many small blocks, each written.
long faultsAllocatingStartUp(std::vector<char*>& blocks) {
  const long before = minorFaults();
  std::size_t total = 0;
  for (std::size_t size = 48; total < kStartUpBytes; size = size % 1000 + 56) {
    char* block = static_cast<char*>(std::malloc(size));
    std::memset(block, 1, size);
    blocks.push_back(block);
    total += size;
  }
  return minorFaults() - before;
}

int child(const std::string& mode) {
  std::vector<char*> blocks;
  blocks.reserve(kStartUpBytes / 48 + 1);
  if (mode == "plain") {
    std::printf("%ld\n", faultsAllocatingStartUp(blocks));
  } else if (mode == "prepared") {
    lanternwick::prepareStartUpHeap(lanternwick::kStartUpHeapBytes);
    std::printf("%ld\n", faultsAllocatingStartUp(blocks));
  } else if (mode == "unused") {
    // Prepared and never used: the trim that follows start-up hands the pages back.
    const long before = residentKib();
    lanternwick::prepareStartUpHeap(lanternwick::kStartUpHeapBytes);
    const long prepared = residentKib();
    malloc_trim(0);
    std::printf("%ld %ld\n", prepared - before, residentKib() - before);
  }
  for (char* block : blocks) std::free(block);
  return 0;
}

std::string runChild(const char* self, const char* mode) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(self, self, "--child", mode, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

int failures = 0;

// Linux 5.14 and later make a range resident in one call; before, nothing is prepared.
bool kernelPopulatesRanges() {
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  const std::size_t size = 4 * 4096;
  void* range = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (range == MAP_FAILED) return false;
  const bool populated = madvise(range, size, MADV_POPULATE_WRITE) == 0;
  munmap(range, size);
  return populated;
}

void check(bool ok, const char* what, const std::string& seen) {
  std::string shown = seen;
  while (!shown.empty() && shown.back() == '\n') shown.pop_back();
  std::printf("%s %s (seen: %s)\n", ok ? "ok  " : "FAIL", what, shown.c_str());
  if (!ok) ++failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
  const char* self = "/proc/self/exe";
  if (!kernelPopulatesRanges()) {
    std::printf("skipped: this kernel cannot make a range resident in one call\n");
    return 77;  // CTest's skip
  }

  // Without preparation every fresh heap page faults once: the count shows the measure works.
  const std::string plain = runChild(self, "plain");
  check(!plain.empty() && std::atol(plain.c_str()) >= 250,
        "a start-up's 1.5 MB of small blocks fault page by page on a plain heap", plain);

  const std::string prepared = runChild(self, "prepared");
  check(!prepared.empty() && std::atol(prepared.c_str()) < 40,
        "on a prepared heap the same blocks take next to no faults", prepared);

  long resident = 0;
  long trimmed = 0;
  const std::string unused = runChild(self, "unused");
  const bool read = std::sscanf(unused.c_str(), "%ld %ld", &resident, &trimmed) == 2;
  check(read && resident >= 1536 && trimmed < 256,
        "prepared pages left unused go back to the system at the trim after start-up", unused);
  return failures == 0 ? 0 : 1;
}
