/*
 * Reads a list file from its start in pieces and returns the newest elements within a byte limit,
 * the element count and the members before the list. A scanner follows strings and bracket depth
 * byte by byte, and its state carries over when a piece ends inside an element. It keeps a sliding
 * window of recent bytes and the file offsets of the elements in it; after a successful read, the
 * result is cut out of that window.
 */
#include "app/core/list_file_tail.h"

#include "app/core/json_salvage.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace lanternwick {
namespace {

constexpr std::size_t kPiece = 1 << 20;
// The members before the list are read from the head when it is at most this long.
constexpr std::size_t kHeadLimit = 64 * 1024;

bool listWalkSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One pass over the bytes: where each whole element of the list starts and ends. Brackets and
// strings are followed, not checked: the reader's parse of an element decides.
class ListWalk {
 public:
  ListWalk(std::string key, std::size_t keep) : key_(std::move(key)), keep_(keep) {
    // Depth just inside the list: 1 when the file itself is the list, 2 when the list is a member
    // of an object.
    listDepth_ = key_.empty() ? 1 : 2;
  }

  bool take(std::string_view piece) {
    if (!listOpened_ && head_.size() < kHeadLimit) {
      head_.append(piece.data(), std::min(piece.size(), kHeadLimit - head_.size()));
    }
    for (const char c : piece) {
      step(c);
      ++at_;
      if (done_) break;
    }
    window_.append(piece.data(), piece.size());
    // The window keeps at least the last `keep_` bytes read; it is cut when twice that.
    if (window_.size() > 2 * keep_ + kPiece) {
      // Element offsets count from the start of the file, so windowAt_ must move with the cut;
      // elements starting before it are dropped below.
      const std::size_t drop = window_.size() - keep_;
      window_.erase(0, drop);
      windowAt_ += drop;
    }
    while (!spans_.empty() && spans_.front().first < windowAt_) spans_.pop_front();
    return !done_;
  }

  ListFileTail finish(ListFileTail out) {
    out.listFound = listOpened_;
    out.total = count_;
    if (!key_.empty() && listOpened_ && listOpenAt_ <= head_.size()) {
      // The members before the list, read as an object whose list is empty (the head ends with
      // the list's opening bracket).
      const auto members = salvageJsonObject(head_.substr(0, listOpenAt_) + "]}");
      // With key "l", the head {"v":1,"l":[ becomes {"v":1,"l":[]}, and the erase leaves only v.
      if (members) {
        out.members = *members;
        out.members.erase(key_);
      }
    }
    // The newest elements that fit, oldest first.
    std::size_t first = spans_.size();
    std::size_t used = 2;
    while (first > 0) {
      const auto& span = spans_[first - 1];
      // Two bytes at the start and one per element leave room for brackets and commas. With a
      // limit of 10, a newest element of 4 bytes brings the use to 7; one of 3 before it would
      // make 11 and stays out.
      const std::size_t size = span.second - span.first + 1;
      if (used + size > keep_) break;
      used += size;
      --first;
    }
    // The list is empty or its newest element alone is too long; `total` still holds the count.
    if (first == spans_.size()) return out;
    const std::size_t from = spans_[first].first - windowAt_;
    const std::size_t to = spans_.back().second - windowAt_;
    out.bytes = window_.substr(from, to - from);
    for (std::size_t i = first; i < spans_.size(); ++i) {
      out.list.emplace_back(out.bytes.data() + (spans_[i].first - windowAt_ - from),
                            spans_[i].second - spans_[i].first);
    }
    return out;
  }

 private:
  void step(char c) {
    if (inString_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        inString_ = false;
        if (depth_ == 1 && !key_.empty() && !listOpened_) lastString_ = current_;
      } else if (depth_ == 1 && current_.size() <= key_.size()) {
        // Collects at most one character more than the key has, enough for a longer name to differ
        // from it.
        current_ += c;
      }
      lastSolid_ = at_ + 1;
      return;
    }
    if (listWalkSpace(c)) return;
    // Must come before the switch, which raises the depth when an element starts with a bracket.
    if (listOpened_ && depth_ == listDepth_ && !elementOpen_ && c != ',' && c != ']') {
      elementOpen_ = true;
      elementAt_ = at_;
    }
    switch (c) {
      case '"':
        inString_ = true;
        current_.clear();
        break;
      case '{':
      case '[':
        if (!listOpened_ && c == '[' &&
            ((key_.empty() && depth_ == 0) ||
             (!key_.empty() && depth_ == 1 && afterColon_ && lastString_ == key_))) {
          listOpened_ = true;
          listOpenAt_ = at_ + 1;
        }
        ++depth_;
        break;
      case '}':
      case ']':
        if (depth_ > 0) --depth_;
        if (listOpened_ && depth_ == listDepth_ - 1 && c == ']') {
          closeElement();
          done_ = true;
        }
        break;
      case ',':
        // Runs before lastSolid_ moves past the comma: in [1 , 2] the first element spans offsets
        // 1 to 2, without the space.
        if (listOpened_ && depth_ == listDepth_) closeElement();
        if (depth_ == 1) lastString_.clear();
        break;
      default:
        break;
    }
    afterColon_ = c == ':';
    lastSolid_ = at_ + 1;
  }

  void closeElement() {
    // An empty list or a trailing comma opens no element, so nothing is counted. An element cut
    // off by the end of the file is not counted either.
    if (!elementOpen_) return;
    elementOpen_ = false;
    ++count_;
    // An element whose start has left the window is counted but can no longer be returned.
    if (elementAt_ >= windowAt_) spans_.emplace_back(elementAt_, lastSolidBefore());
  }
  std::size_t lastSolidBefore() const { return lastSolid_; }

  std::string key_;
  std::size_t keep_;
  std::size_t listDepth_ = 1;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  bool inString_ = false;
  bool escape_ = false;
  bool afterColon_ = false;
  std::string current_;
  std::string lastString_;
  bool listOpened_ = false;
  std::size_t listOpenAt_ = 0;
  bool elementOpen_ = false;
  std::size_t elementAt_ = 0;
  std::size_t lastSolid_ = 0;
  std::size_t count_ = 0;
  bool done_ = false;
  std::string head_;
  std::string window_;
  std::size_t windowAt_ = 0;
  std::deque<std::pair<std::size_t, std::size_t>> spans_;
};

}  // namespace

ListFileTail readNewestOfListFile(const std::filesystem::path& path, const std::string& listKey,
                                  std::size_t maxBytes) {
  ListWalk walk(listKey, maxBytes);
  const auto read =
      readRegularFileInChunks(path, kListFileWalkLimit, kPiece,
                              [&walk](std::string_view piece) { return walk.take(piece); });
  ListFileTail out;
  out.status = read.status;
  if (!read) return out;
  return walk.finish(std::move(out));
}

}  // namespace lanternwick
