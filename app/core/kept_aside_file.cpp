/*
 * Moves a file that cannot be used out of the way by renaming it to a numbered copy in the same
 * folder, then deletes old copies past a limit. The rename comes before the deletion, so a failed
 * rename costs no earlier copy. The folder listing is the only record of the copies: it is scanned
 * again for each move to pick the next number and the copies to delete.
 */
#include "app/core/kept_aside_file.h"

#include "app/core/file_ops.h"
#include "app/core/path_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

namespace lanternwick {
namespace {

// Copy numbers present beside the file, with their paths.
std::vector<std::pair<unsigned long long, std::filesystem::path>> keptAsideCopiesOf(
    const std::filesystem::path& file) {
  std::vector<std::pair<unsigned long long, std::filesystem::path>> out;
  const std::string prefix = keptAsidePrefix(file);
  std::error_code ec;
  auto folder = file.parent_path();
  // A bare file name has no parent path, and an empty path cannot be listed.
  if (folder.empty()) folder = ".";
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned long long n = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [ptr, err] = std::from_chars(first, last, n);
    // The whole rest of the name must be a number that fits: "a.unreadable-12" counts, while
    // "a.unreadable-12.bak" is not treated as a copy.
    if (err != std::errc() || ptr != last) continue;
    out.emplace_back(n, it->path());
  }
  // Sorted by number, not by name, so 10 follows 9; keepFileAside takes the back as the newest and
  // deletes from the front.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::string notAStoreFile(const std::filesystem::path& file) {
  std::error_code ec;
  // Looks at a link itself, not its target, so a link to a regular file is refused too.
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return "Could not look at " + pathToUtf8(file.filename()) + ": " + ec.message();
  }
  if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return {};
  const char* what = std::filesystem::is_symlink(status)     ? "a link"
                     : std::filesystem::is_directory(status) ? "a folder"
                                                             : "not a regular file";
  return pathToUtf8(file.filename()) + " is " + what +
         ", not a file this program wrote; it is left as it is and nothing is saved in its place";
}

KeptAsideFile keepAsideUnlessWhole(const std::filesystem::path& file, std::size_t maxBytes,
                                   const std::function<bool(const std::string&)>& whole) {
  if (auto why = notAStoreFile(file); !why.empty()) return KeptAsideFile{false, {}, std::move(why)};
  const auto read = readRegularFileBounded(file, maxBytes);
  if (read.status == BoundedReadStatus::missing) return KeptAsideFile{true, {}, {}};
  // `whole` sees only bytes that were read successfully; a failed read of a file that exists falls
  // through to the move.
  if (read && whole(read.bytes)) return KeptAsideFile{true, {}, {}};
  return keepFileAside(file);
}

std::string keptAsidePrefix(const std::filesystem::path& file) {
  return pathToUtf8(file.filename()) + ".unreadable-";
}

KeptAsideFile keepFileAside(const std::filesystem::path& file, std::size_t keep) {
  return keepFileAside(file, keep, {});
}

KeptAsideFile keepFileAside(const std::filesystem::path& file, std::size_t keep,
                            const std::function<bool(const std::filesystem::path&)>& readable) {
  KeptAsideFile outcome;
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      outcome.error = ec.message();
      return outcome;
    }
    outcome.ok = true;
    return outcome;
  }
  if (auto why = notAStoreFile(file); !why.empty()) {
    outcome.error = std::move(why);
    return outcome;
  }

  const auto copies = keptAsideCopiesOf(file);
  // Gaps are not filled: with copies 2 and 7 the next is 8, so the new copy sorts as the newest.
  const unsigned long long next = copies.empty() ? 1 : copies.back().first + 1;
  const auto copy = file.parent_path() / pathFromUtf8(keptAsidePrefix(file) + std::to_string(next));
  std::filesystem::rename(file, copy, ec);
  if (ec) {
    outcome.error = "Could not keep " + pathToUtf8(file.filename()) + " aside: " + ec.message();
    return outcome;
  }
  outcome.ok = true;
  outcome.copy = copy;

  // The copies just counted plus the new one; the oldest go first.
  const std::size_t total = copies.size() + 1;
  if (keep == 0) keep = 1;
  // With `keep` 5 and five earlier copies the total is 6, so one is doomed, the front one. The new
  // copy is not in `copies` and cannot be chosen.
  std::size_t doomed = 0;
  while (doomed + keep < total && doomed < copies.size()) ++doomed;
  // The newest readable copy among those about to go stays, unless a newer copy that is kept
  // anyway is readable too.
  std::size_t spared = doomed;
  if (readable && doomed > 0) {
    bool newerReadable = readable(copy);
    for (std::size_t i = doomed; !newerReadable && i < copies.size(); ++i) {
      newerReadable = readable(copies[i].second);
    }
    // Walks from the newest doomed copy to the oldest. If none is readable, `spared` stays equal
    // to `doomed`, an index the deletion loop never reaches.
    for (std::size_t i = doomed; !newerReadable && i-- > 0;) {
      if (readable(copies[i].second)) {
        spared = i;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < doomed; ++i) {
    if (i == spared) continue;
    // The file has already been moved, so a copy that cannot be deleted does not change the
    // outcome.
    std::error_code ignored;
    // Older versions kept a folder found in the file's place aside whole: it goes whole. Links
    // inside it (and a copy that is itself a link) are removed, never followed.
    const auto kind = std::filesystem::symlink_status(copies[i].second, ignored);
    if (std::filesystem::is_directory(kind)) {
      std::filesystem::remove_all(copies[i].second, ignored);
    } else {
      std::filesystem::remove(copies[i].second, ignored);
    }
  }
  return outcome;
}

}  // namespace lanternwick
