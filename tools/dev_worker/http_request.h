#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace lanternwick {

// Longest request head (request line and headers) the worker accepts.
inline constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;

enum class BodyFraming { None, ContentLength, Chunked };

// The parsed head of one HTTP/1.x request.
struct HttpRequestHead {
  QByteArray method;
  QByteArray target;
  QByteArray path;   // target up to '?'
  QByteArray query;  // after '?', without it
  int minorVersion = 1;
  std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
  BodyFraming framing = BodyFraming::None;
  qint64 contentLength = 0;
  bool keepAlive = true;
  bool expectsContinue = false;
  bool webSocketUpgrade = false;

  // Value of the first header with this lower-case name, or empty.
  QByteArray header(QByteArrayView lowerName) const;
  // Value of the first query key, or nothing when the key is absent.
  std::optional<QByteArray> queryValue(QByteArrayView key) const;
};

// A request the worker cannot serve: the status to answer with before closing the connection.
struct HttpRequestError {
  int status = 400;
  QByteArray reason;
};

// Finds the end of a request head in buffered input: the length up to and including the blank
// line, or nothing when it has not fully arrived yet.
std::optional<qsizetype> findRequestHeadEnd(QByteArrayView buffered);

// Parses a complete request head (as delimited by findRequestHeadEnd).
std::variant<HttpRequestHead, HttpRequestError> parseRequestHead(QByteArrayView head);

// Reads a "Transfer-Encoding: chunked" body as it arrives, counting its data bytes. It stops at
// the end of the body so that whatever follows belongs to the next request on the connection.
class ChunkedBodyDecoder {
 public:
  // Consumes a prefix of `input` and returns its length; data bytes of the body are added to
  // dataBytes(). Consumes nothing further once done() or failed().
  qsizetype feed(QByteArrayView input);
  bool done() const { return state_ == State::Done; }
  bool failed() const { return state_ == State::Failed; }
  qint64 dataBytes() const { return dataBytes_; }

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done, Failed };
  bool takeSizeLine(const QByteArray& line);

  State state_ = State::SizeLine;
  QByteArray line_;
  qint64 chunkRemaining_ = 0;
  qint64 dataBytes_ = 0;
  qsizetype trailerBytes_ = 0;
};

}  // namespace lanternwick
