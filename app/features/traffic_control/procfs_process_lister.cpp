/*
 * Lists processes by reading the numbered folders under a procfs root, and rebuilds one process's
 * command line from the same files. list() reads "cmdline" and "comm" for each folder and lets
 * processName() choose the name; commandLineFor() reads "cmdline" alone. Neither coroutine awaits
 * anything, so their file reads run without suspending.
 */
#include "app/features/traffic_control/procfs_process_lister.h"

#include "app/core/path_text.h"
#include "app/core/text.h"

#include <fcntl.h>
#include <unistd.h>
#include <charconv>
#include <system_error>

namespace lanternwick {
namespace {

// In bytes; a longer command line is cut here, both for the name and for commandLineFor().
constexpr std::size_t kProcFileLimit = 8192;

// At most `limit` bytes of a /proc file; none when it cannot be opened (the process ended).
std::optional<std::string> readProcFile(const std::filesystem::path& path, std::size_t limit) {
#ifdef O_NOFOLLOW
  // O_NOFOLLOW makes open() fail when the last path element is a symbolic link; O_CLOEXEC closes
  // the descriptor in programs this process executes.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
#else
  const int flags = O_RDONLY;
#endif
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  std::string data(limit, '\0');
  std::size_t used = 0;
  // read() may return less than asked, so it repeats until the limit, the end of the file or an
  // error; what was read before an error is kept.
  while (used < limit) {
    const auto n = ::read(fd, data.data() + used, limit - used);
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(used);
  return data;
}

}  // namespace

// Arguments in `cmdline` are separated by NUL bytes, so "Z:\games\play.exe", NUL, "-w" gives
// "play".
std::string ProcFsProcessLister::processName(std::string_view cmdline, std::string_view comm) {
  std::string_view first = cmdline.substr(0, cmdline.find('\0'));
  const auto slash = first.find_last_of("/\\");
  if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
  // Also reached when the first argument ends in a slash, which leaves nothing after it.
  if (first.empty()) {
    first = comm;
    while (!first.empty() && (first.back() == '\n' || first.back() == '\0')) first.remove_suffix(1);
  }
  if (text::endsWithIgnoringAsciiCase(first, ".exe")) first.remove_suffix(4);
  return std::string(first);
}

QCoro::Task<std::vector<RunningProcess>> ProcFsProcessLister::list() {
  std::vector<RunningProcess> out;
  std::error_code error;
  std::filesystem::directory_iterator entries(root_, error);
  if (error) throw ProcessListingFailed(pathToUtf8(root_) + ": " + error.message());
  for (const auto& entry : entries) {
    const std::string id = pathToUtf8(entry.path().filename());
    std::int64_t pid = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), pid);
    // Only names that are wholly a positive number are processes; entries such as "self" are
    // skipped.
    if (ec != std::errc() || end != id.data() + id.size() || pid <= 0) continue;
    const auto cmdline = readProcFile(entry.path() / "cmdline", kProcFileLimit);
    const auto comm = readProcFile(entry.path() / "comm", 64);
    if (!cmdline && !comm) continue;  // ended while we looked
    std::string name = processName(cmdline.value_or(std::string()), comm.value_or(std::string()));
    if (name.empty()) continue;
    out.push_back({std::move(name), pid});
  }
  co_return out;
}

QCoro::Task<std::optional<std::string>> ProcFsProcessLister::commandLineFor(std::int64_t pid) {
  if (pid <= 0) co_return std::nullopt;
  auto raw = readProcFile(root_ / std::to_string(pid) / "cmdline", kProcFileLimit);
  if (!raw || raw->empty()) co_return std::nullopt;
  while (!raw->empty() && raw->back() == '\0') raw->pop_back();
  // The trailing NULs are gone by now, so only separators become spaces: "a", NUL, "b", NUL gives
  // "a b".
  for (char& c : *raw) {
    if (c == '\0') c = ' ';
  }
  co_return *raw;
}

}  // namespace lanternwick
