/*
 * Turns raw connection bytes into a request head and finds where a chunked body ends.
 * findRequestHeadEnd gives the length of a complete head, parseRequestHead turns exactly those
 * bytes into an HttpRequestHead or an error with its status, and the head's framing says how the
 * body is delimited. ChunkedBodyDecoder then handles the Chunked case, keeping its state between
 * feeds so that input may be cut anywhere. Parsing is strict because a misjudged length would
 * shift the start of the next request on the same connection.
 */
#include "tools/dev_worker/http_request.h"

#include <algorithm>

namespace lanternwick {

namespace {

constexpr int kMaxHeaderLines = 100;
constexpr qsizetype kMaxChunkLineBytes = 4096;
constexpr qsizetype kMaxTrailerBytes = 16 * 1024;

HttpRequestError badRequest(const char* reason) {
  return {400, QByteArray(reason)};
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Parses a decimal count of at most 18 digits (no sign, no blanks).
std::optional<qint64> parseDecimal(QByteArrayView text) {
  // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the loop needs no overflow
  // check.
  if (text.isEmpty() || text.size() > 18) return std::nullopt;
  qint64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// True when the comma-separated header value lists `token` (compared without case).
bool hasToken(QByteArrayView value, QByteArrayView token) {
  for (QByteArrayView part : QByteArray(value.toByteArray()).split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Counts bytes, not lines, and only whole CR LF pairs: a lone CR at the end of the buffer is left
// for when its LF arrives.
qsizetype leadingBlankLines(QByteArrayView buffered) {
  qsizetype at = 0;
  while (buffered.size() - at >= 2 && buffered[at] == '\r' && buffered[at + 1] == '\n') at += 2;
  return at;
}

}  // namespace

QByteArray HttpRequestHead::header(QByteArrayView lowerName) const {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return value;
  }
  return {};
}

// Compares raw bytes without percent-decoding. For "a=1&b&a=2", key "a" gives "1", "b" gives an
// empty value that is still present, and "c" gives nothing.
std::optional<QByteArray> HttpRequestHead::queryValue(QByteArrayView key) const {
  for (QByteArrayView pair : query.split('&')) {
    const qsizetype eq = pair.indexOf('=');
    const QByteArrayView name = eq < 0 ? pair : pair.first(eq);
    if (name == key) return eq < 0 ? QByteArray() : pair.sliced(eq + 1).toByteArray();
  }
  return std::nullopt;
}

std::optional<qsizetype> findRequestHeadEnd(QByteArrayView buffered) {
  // Stray blank lines between pipelined requests are skipped, as HTTP/1.1 allows.
  const qsizetype start = leadingBlankLines(buffered);
  // Searching from start keeps two stray blank lines from passing for the end of a head. The
  // result still counts the skipped bytes: "\r\nGET / HTTP/1.1\r\n\r\n" has start 2 and end 16,
  // and returns 20.
  const qsizetype end = buffered.indexOf(QByteArrayView("\r\n\r\n"), start);
  if (end < 0) return std::nullopt;
  return end + 4;
}

// Runs in stages, each relying on the one before: line endings, request line, header fields, body
// framing, then the connection flags read from the stored headers. The first violation returns at
// once, so a caller never sees a half-filled head.
std::variant<HttpRequestHead, HttpRequestError> parseRequestHead(QByteArrayView head) {
  head = head.sliced(leadingBlankLines(head));
  if (!head.endsWith("\r\n\r\n")) return badRequest("incomplete request head");
  // Drops the last header's line ending together with the blank line, so the split below yields no
  // empty entries at the end.
  head.chop(4);
  if (head.contains('\0')) return badRequest("NUL in request head");

  QList<QByteArray> lines = head.toByteArray().split('\n');
  for (QByteArray& line : lines) {
    // The last line is exempt because its CR LF was chopped above; every other line must still
    // carry its CR.
    if (!line.endsWith('\r') && &line != &lines.back()) return badRequest("bare line feed");
    if (line.endsWith('\r')) line.chop(1);
    if (line.contains('\r')) return badRequest("bare carriage return");
  }
  // The request line is not counted: 100 header lines pass, 101 give a 431.
  if (lines.size() - 1 > kMaxHeaderLines) return HttpRequestError{431, "too many header lines"};

  HttpRequestHead request;
  const QList<QByteArray> parts = lines.front().split(' ');
  if (parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
    return badRequest("malformed request line");
  }
  request.method = parts[0];
  request.target = parts[1];
  const QByteArray& version = parts[2];
  if (version == "HTTP/1.1") {
    request.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request.minorVersion = 0;
  } else if (version.startsWith("HTTP/") && version.size() == 8 && version[6] == '.') {
    return HttpRequestError{505, "only HTTP/1.0 and HTTP/1.1 are served"};
  } else {
    return badRequest("malformed HTTP version");
  }
  if (!request.target.startsWith('/')) return badRequest("request target must be a path");
  const qsizetype questionMark = request.target.indexOf('?');
  request.path = questionMark < 0 ? request.target : request.target.first(questionMark);
  request.query = questionMark < 0 ? QByteArray() : request.target.sliced(questionMark + 1);

  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.startsWith(' ') || line.startsWith('\t')) return badRequest("folded header line");
    const qsizetype colon = line.indexOf(':');
    // Covers a missing colon and an empty name; isToken also refuses a blank before the colon, as
    // in "Host : x".
    if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
      return badRequest("malformed header line");
    }
    // Lower-casing here is what lets header() and the framing loop compare names exactly.
    request.headers.emplace_back(line.first(colon).toLower(), line.sliced(colon + 1).trimmed());
  }

  // Body framing. Both framings at once, or disagreeing lengths, are refused: a server that
  // guesses here reads the next request from the middle of a body.
  std::optional<qint64> contentLength;
  bool chunked = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "content-length") {
      // Repeated equal lengths are accepted, whether in one header or several: "5, 5" means 5,
      // while "5, 6" is refused.
      for (QByteArrayView item : value.split(',')) {
        const std::optional<qint64> length = parseDecimal(item.trimmed());
        if (!length) return badRequest("invalid Content-Length");
        if (contentLength && *contentLength != *length) return badRequest("conflicting lengths");
        contentLength = length;
      }
    } else if (name == "transfer-encoding") {
      // A second Transfer-Encoding header is refused even if it says chunked again, as is a list
      // such as "gzip, chunked".
      if (chunked || value.compare("chunked", Qt::CaseInsensitive) != 0) {
        return HttpRequestError{501, "only the chunked transfer coding is supported"};
      }
      chunked = true;
    }
  }
  if (chunked && contentLength) return badRequest("both Content-Length and Transfer-Encoding");
  if (chunked && request.minorVersion == 0) return badRequest("chunked body in HTTP/1.0");
  if (chunked) {
    // placeholder
    request.framing = BodyFraming::Chunked;
  } else if (contentLength && *contentLength > 0) {
    request.framing = BodyFraming::ContentLength;
    request.contentLength = *contentLength;
  }

  const QByteArray connection = request.header("connection");
  // The default depends on the version: 1.1 stays open unless told "close", 1.0 closes unless told
  // "keep-alive".
  request.keepAlive = request.minorVersion == 1 ? !hasToken(connection, "close")
                                                : hasToken(connection, "keep-alive");
  request.expectsContinue =
      request.minorVersion == 1 &&
      request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
  request.webSocketUpgrade = request.method == "GET" &&
                             hasToken(request.header("upgrade"), "websocket") &&
                             hasToken(connection, "upgrade");
  return request;
}

// Loops over as many states as the input covers, so one call may pass several chunks. Fed
// "5\r\nhello\r\n0\r\n\r\n" it goes SizeLine, Data, DataEnd, SizeLine, Trailer, Done, returns 15
// and counts 5 data bytes. Bytes after Done are left unconsumed for the caller.
qsizetype ChunkedBodyDecoder::feed(QByteArrayView input) {
  qsizetype used = 0;
  while (used < input.size() && state_ != State::Done && state_ != State::Failed) {
    const QByteArrayView rest = input.sliced(used);
    switch (state_) {
      case State::SizeLine:
      case State::DataEnd:
      case State::Trailer: {
        const qsizetype newline = rest.indexOf('\n');
        const qsizetype take = newline < 0 ? rest.size() : newline + 1;
        line_.append(rest.first(take));
        used += take;
        const qsizetype limit = state_ == State::Trailer ? kMaxTrailerBytes : kMaxChunkLineBytes;
        // Checked before the newline test, so a line that never ends fails instead of growing
        // line_ across feeds.
        if (line_.size() > limit) {
          state_ = State::Failed;
          break;
        }
        // The partial line stays in line_ and all input is used, so the next feed continues it.
        if (newline < 0) break;
        if (!line_.endsWith("\r\n")) {
          state_ = State::Failed;
          break;
        }
        line_.chop(2);
        if (state_ == State::SizeLine) {
          // On success takeSizeLine has already moved state_ on to Data or Trailer.
          if (!takeSizeLine(line_)) state_ = State::Failed;
        } else if (state_ == State::DataEnd) {
          state_ = line_.isEmpty() ? State::SizeLine : State::Failed;
        } else {
          // Adds back the chopped CR LF, so the total over all trailer lines is bounded, not just
          // each line.
          trailerBytes_ += line_.size() + 2;
          if (line_.isEmpty()) state_ = State::Done;
          // Comes after the Done test on purpose: a trailer section over the limit fails even when
          // its final blank line has arrived.
          if (trailerBytes_ > kMaxTrailerBytes) state_ = State::Failed;
        }
        line_.clear();
        break;
      }
      case State::Data: {
        const qint64 take = std::min<qint64>(chunkRemaining_, rest.size());
        chunkRemaining_ -= take;
        dataBytes_ += take;
        used += take;
        if (chunkRemaining_ == 0) state_ = State::DataEnd;
        break;
      }
      case State::Done:
      case State::Failed:
        break;
    }
  }
  return used;
}

bool ChunkedBodyDecoder::takeSizeLine(const QByteArray& line) {
  const qsizetype semicolon = line.indexOf(';');  // chunk extensions are ignored
  const QByteArrayView digits = QByteArrayView(line).first(semicolon < 0 ? line.size() : semicolon);
  const QByteArrayView size = digits.trimmed();
  // Fifteen hex digits are 60 bits, which fit in a qint64 without overflow.
  if (size.isEmpty() || size.size() > 15) return false;
  qint64 value = 0;
  for (char c : size) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // For "1a;x=1" only "1a" is read: 1, then 1 * 16 + 10 = 26 bytes.
    value = value * 16 + digit;
  }
  chunkRemaining_ = value;
  // A zero size marks the last chunk, which has no data and no DataEnd line; trailer lines or the
  // closing blank line follow directly.
  state_ = value == 0 ? State::Trailer : State::Data;
  return true;
}

}  // namespace lanternwick
