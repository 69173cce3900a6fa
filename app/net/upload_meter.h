#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace lanternwick {

// How much of a request's body has crossed the link while it is being sent: the bytes the peer
// has acknowledged on the request's connection, as the system's TCP statistics tell, never more
// than the body bytes handed to the connection. Give one to a request (`HttpRequest::uploadMeter`)
// and read it on the client's thread while the request runs; it is the whole body once the
// request has succeeded. Where the system does not tell (`fromSocket` false), it stays at 0 until
// the request has succeeded. The HTTP client calls the `transport…` members.
class UploadMeter {
 public:
  // Body bytes known to have crossed the link so far; never goes down.
  std::int64_t bodyBytesAcross();
  // The figure follows the socket while the body is sent (else only the request's end moves it).
  bool fromSocket() const { return fromSocket_; }
  // The request is over.
  bool finished() const { return finished_; }
  // Calls `handedOver` once, when `bodyBytes` of the body have been handed to the connection
  // (the next request may then start while this body drains). It runs on the client's thread
  // from inside the transfer and must not call into the client.
  void notifyWhenHanded(std::int64_t bodyBytes, std::function<void()> handedOver);

  // The body is sent on this connection, whose peer had acknowledged `acknowledgedBefore` bytes
  // (by the system's count) before the request began.
  void transportAttach(std::intptr_t socket, std::int64_t acknowledgedBefore);
  // Body bytes handed to the connection so far (a resend starts again from a lower offset).
  void transportHanded(std::int64_t bodyOffset);
  // The connection is no longer this body's (the body is sent again on another one).
  void transportDetach();
  // The request is over; `bodyBytes` is the whole body when it succeeded, else none.
  void transportFinish(std::optional<std::int64_t> bodyBytes);

 private:
  std::optional<std::intptr_t> socket_;
  std::int64_t acknowledgedBefore_ = 0;
  std::int64_t handed_ = 0;
  std::int64_t across_ = 0;
  bool fromSocket_ = false;
  bool finished_ = false;
  std::int64_t handOverAt_ = 0;
  std::function<void()> handedOver_;
};

}  // namespace lanternwick
