/*
 * Exercises the dev worker's HTTP/1.1 parsing in memory, with no socket involved.
 * findRequestHeadEnd() tells where a head stops, and parseRequestHead() turns a head into either
 * an HttpRequestHead or an HttpRequestError that carries a status code. ChunkedBodyDecoder works
 * on the bytes behind a head and reports how many it consumed, which shows where the next request
 * starts.
 */
#include "tools/dev_worker/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace lanternwick {
namespace {

// Both checks are needed: EXPECT_TRUE records the failure but carries on, and std::get would then
// throw on the error alternative. Returning an empty head lets the caller's own checks still run.
HttpRequestHead parseOk(const QByteArray& head) {
  auto parsed = parseRequestHead(head);
  EXPECT_TRUE(std::holds_alternative<HttpRequestHead>(parsed)) << head.toStdString();
  if (!std::holds_alternative<HttpRequestHead>(parsed)) return {};
  return std::get<HttpRequestHead>(parsed);
}

TEST(HttpRequestHeadTest, FindsTheEndOfAHeadAndSkipsStrayBlankLines) {
  EXPECT_FALSE(findRequestHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"));
  // The result is the offset just past the blank line: 14 characters of request line plus 4 for
  // the two CRLFs give 18, and the GET behind it is not counted.
  EXPECT_EQ(findRequestHeadEnd("GET / HTTP/1.1\r\n\r\nGET"), 18);
  // The blank line after a previous body is not mistaken for an empty head.
  EXPECT_EQ(findRequestHeadEnd("\r\n\r\nGET / HTTP/1.1\r\n\r\n"), 22);
}

TEST(HttpRequestHeadTest, ReadsPathQueryFramingAndConnectionOptions) {
  const HttpRequestHead get = parseOk(
      "GET /__down?bytes=10&t=1 HTTP/1.1\r\nHost: x\r\nX-Empty:\r\nAccept-Encoding: "
      "identity\r\n\r\n");
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/__down");
  EXPECT_EQ(get.queryValue("bytes"), QByteArray("10"));
  EXPECT_EQ(get.queryValue("t"), QByteArray("1"));
  EXPECT_FALSE(get.queryValue("missing"));
  EXPECT_EQ(get.header("accept-encoding"), "identity");
  EXPECT_EQ(get.framing, BodyFraming::None);
  EXPECT_TRUE(get.keepAlive);

  const HttpRequestHead post = parseOk(
      "POST /__up?t=2 HTTP/1.1\r\nContent-Length: 4194304\r\nExpect: 100-continue\r\n"
      "Connection: close\r\n\r\n");
  EXPECT_EQ(post.framing, BodyFraming::ContentLength);
  EXPECT_EQ(post.contentLength, 4194304);
  EXPECT_TRUE(post.expectsContinue);
  EXPECT_FALSE(post.keepAlive);

  const HttpRequestHead chunked =
      parseOk("POST /__up HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n");
  EXPECT_EQ(chunked.framing, BodyFraming::Chunked);

  // Without a Connection header the version decides: HTTP/1.1 keeps the connection, 1.0 does not
  // unless it is asked to.
  EXPECT_FALSE(parseOk("GET / HTTP/1.0\r\n\r\n").keepAlive);
  EXPECT_TRUE(parseOk("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n").keepAlive);

  // Connection holds a list here, so Upgrade has to be found as one token among several.
  const HttpRequestHead upgrade = parseOk(
      "GET /__ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
      "Sec-WebSocket-Key: x\r\n\r\n");
  EXPECT_TRUE(upgrade.webSocketUpgrade);
}

struct BadHead {
  // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores.
  const char* name;
  const char* head;
  int status;
};

class HttpRequestHeadErrorTest : public ::testing::TestWithParam<BadHead> {};

TEST_P(HttpRequestHeadErrorTest, IsRefusedWithItsStatus) {
  auto parsed = parseRequestHead(QByteArray(GetParam().head));
  ASSERT_TRUE(std::holds_alternative<HttpRequestError>(parsed));
  EXPECT_EQ(std::get<HttpRequestError>(parsed).status, GetParam().status);
}

// A malformed or ambiguous head gives 400, including one with two ways to tell the body's length.
// An unsupported transfer coding gives 501 and an unsupported HTTP version 505.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestHeadErrorTest,
    ::testing::Values(
        BadHead{"NoVersion", "GET /\r\n\r\n", 400},
        BadHead{"ExtraSpace", "GET  / HTTP/1.1\r\n\r\n", 400},
        BadHead{"AbsoluteTarget", "GET http://a/ HTTP/1.1\r\n\r\n", 400},
        BadHead{"Http2", "GET / HTTP/2.0\r\n\r\n", 505},
        BadHead{"NotHttp", "GET / FTP/1.1\r\n\r\n", 400},
        BadHead{"NoColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        BadHead{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        BadHead{"FoldedLine", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
        BadHead{"BareLineFeed", "GET / HTTP/1.1\nHost: a\r\n\r\n", 400},
        BadHead{"SignedLength", "POST /__up HTTP/1.1\r\nContent-Length: +5\r\n\r\n", 400},
        BadHead{"ConflictingLengths",
                "POST /__up HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        BadHead{"LengthAndChunked",
                "POST /__up HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n",
                400},
        BadHead{"OtherCoding", "POST /__up HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        BadHead{"ChunkedIn10", "POST /__up HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkedBodyDecoderTest, CountsDataAndStopsAtTheEndOfTheBody) {
  const QByteArray body =
      "5;name=value\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nTrailer: x\r\n\r\n";
  const QByteArray next = "GET / HTTP/1.1\r\n\r\n";

  const QByteArray input = body + next;
  ChunkedBodyDecoder whole;
  // feed() returns the bytes it consumed, so the GET behind the trailer stays unread. Sizes are
  // hexadecimal: 1A is 26, and neither the extension nor the trailer counts as data.
  EXPECT_EQ(whole.feed(input), body.size());
  EXPECT_TRUE(whole.done());
  EXPECT_EQ(whole.dataBytes(), 5 + 26);

  // Arriving one byte at a time changes nothing.
  ChunkedBodyDecoder bytewise;
  qsizetype used = 0;
  // Stopping at done() matters: the input goes on with the next request, which the decoder must
  // not be offered.
  for (qsizetype i = 0; i < input.size() && !bytewise.done(); ++i) {
    used += bytewise.feed(QByteArrayView(input).sliced(i, 1));
  }
  EXPECT_EQ(used, body.size());
  EXPECT_EQ(bytewise.dataBytes(), 31);
}

TEST(ChunkedBodyDecoderTest, FailsOnMalformedFraming) {
  // In turn: a size that is not hexadecimal, a sixth byte where the CRLF after five is due, a bare
  // line feed after the size, and a 17-digit size that does not fit in 64 bits.
  for (const char* bad : {"zz\r\n", "5\r\nhelloX\r\n", "5\nhello\r\n", "1234567890abcdef0\r\n"}) {
    ChunkedBodyDecoder decoder;
    decoder.feed(bad);
    EXPECT_TRUE(decoder.failed()) << bad;
  }
}

}  // namespace
}  // namespace lanternwick
