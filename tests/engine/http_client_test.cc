// The HTTP client: URL cleaning, header checks, body decoding, and real
// requests against a server on 127.0.0.1.
#include "engine/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/reason_phrase.h"
#include "engine/test_http_server.h"

namespace quarvel {
namespace {

using testing::has_header;
using ::testing::HasSubstr;
using testing::http_response;
using testing::request_body;
using testing::request_head;
using ::testing::StartsWith;
using testing::TestHttpServer;

TEST(CleanRequestUrl, AsABrowserReadsIt) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"  http://example.com/a  ", "http://example.com/a"},
      {"\x01\x1f http://example.com/\x7f", "http://example.com/%7F"},
      {"HTTPS://Example.com/x", "https://Example.com/x"},
      {"http://exa\nmple.com/a\tb\r", "http://example.com/ab"},
      {"http://h/a b?q=c d#e f", "http://h/a%20b?q=c%20d#e%20f"},
      {"http://h/\"<>`", "http://h/%22%3C%3E%60"},
      // Each part has its own set: braces in the path, an apostrophe in the
      // query, a backtick in the path and fragment only.
      {"http://h/{a}'`?{b}'`#{c}'`?", "http://h/%7Ba%7D'%60?{b}%27`#{c}'%60?"},
      {"http://h/caf\xc3\xa9", "http://h/caf%C3%A9"},
      {"http:\\\\h\\a\\b?x=\\", "http://h/a/b?x=\\"},
      {"http:h/a", "http://h/a"},
      {"http://h", "http://h"},
      {"http://h?x", "http://h?x"},
      {"http://h/%41", "http://h/%41"},
      {"https:///h/p", "https://h/p"},
  };
  for (const auto& row : rows) {
    auto url = clean_request_url(row.in);
    ASSERT_TRUE(url.has_value()) << row.in << ": " << url.error();
    EXPECT_EQ(*url, row.out) << row.in;
  }
}

// Each row must be refused with exactly this message. The scheme is judged after trimming and
// lowercasing, so " FILE:" reports 'file'. Any word before a colon counts as a scheme, even one
// that looks like host:port, as with "localhost:8080". A host holding a space or an embedded NUL
// is refused as invalid.
TEST(CleanRequestUrl, OnlyHttpAndHttps) {
  struct Row {
    std::string in;
    std::string message;
  };
  const Row rows[] = {
      {"file:///etc/passwd", "URL scheme 'file' is not supported"},
      {" FILE:///etc/passwd", "URL scheme 'file' is not supported"},
      {"ftp://example.com/", "URL scheme 'ftp' is not supported"},
      {"gopher://h/", "URL scheme 'gopher' is not supported"},
      {"javascript:alert(1)", "URL scheme 'javascript' is not supported"},
      {"localhost:8080/x", "URL scheme 'localhost' is not supported"},
      {"example.com/path", "invalid URL 'example.com/path': it names no scheme"},
      {"", "invalid URL '': it names no scheme"},
      {"http://", "invalid URL 'http://': empty host"},
      {"http://a b/", "invalid URL 'http://a b/': invalid host"},
      {std::string("http://127.0.0.1\0.evil/", 23),
       std::string("invalid URL 'http://127.0.0.1\0.evil/': invalid host", 51)},
  };
  for (const auto& row : rows) {
    auto url = clean_request_url(row.in);
    ASSERT_FALSE(url.has_value()) << row.in;
    EXPECT_EQ(url.error(), row.message) << row.in;
  }
}

// is_valid_header accepts tabs, non-ASCII bytes and an empty value. It refuses CR, LF, NUL, 0x7F
// and other control bytes in a value, because a CR or LF would end the header line early. It also
// refuses a name that is empty or holds a space or a colon.
TEST(IsValidHeader, RefusesWhatCouldSmuggleAHeader) {
  struct Row {
    const char* name;
    std::string value;
    bool valid;
  };
  const Row rows[] = {
      {"Authorization", "Bearer sk-abc", true},
      {"Authorization", "Bearer a\tb", true},
      {"Authorization", "Bearer \xc3\xa9", true},
      {"Authorization", "", true},
      {"Authorization", "Bearer a\r\nX-Evil: 1", false},
      {"Authorization", "Bearer a\nb", false},
      {"Authorization", "Bearer a\rb", false},
      {"Authorization", std::string("a\0b", 3), false},
      {"Authorization", "a\x7f", false},
      {"Authorization", "a\x1b[0m", false},
      {"X Bad", "v", false},
      {"X:Bad", "v", false},
      {"", "v", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_valid_header(row.name, row.value), row.valid) << row.name << " " << row.value;
  }
}

// decode_body takes the charset parameter from the Content-Type, bare or quoted and in any case,
// and returns UTF-8 text. When there is no Content-Type, no charset or an unknown charset, the
// body is read as UTF-8, and bytes that are invalid there are replaced rather than dropped.
TEST(DecodeBody, ByTheDeclaredCharset) {
  struct Row {
    const char* content_type;
    std::string body;
    std::string text;
  };
  const Row rows[] = {
      {"", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/plain",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"text/html; charset=utf-8", "\xc3\xa9", "\xc3\xa9"},
      {"text/html; charset=\"UTF-8\"", "\xc3\xa9", "\xc3\xa9"},
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain;charset=latin1", "\x80", "\xe2\x82\xac"},  // windows-1252 euro
      {"text/plain; charset=windows-1251", "\xc0", "\xd0\x90"},
      {"text/plain; charset=shift_jis", "\x82\xa0", "\xe3\x81\x82"},
      {"text/plain; charset=no-such-charset", "a\xff", "a\xef\xbf\xbd"},
      // A lead byte cut short: ICU on its own would write U+001A here.
      {"text/plain; charset=shift_jis", "a\x81", "a\xef\xbf\xbd"},
      {"text/plain; charset=gbk", "\x8e", "\xef\xbf\xbd"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(decode_body(row.body, row.content_type), row.text) << row.content_type;
  }
}

// status_text puts the number before the standard phrase. A code with no phrase gets "<unknown
// status code>", even when it sits inside a known class such as 2xx or 5xx.
TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  struct Row {
    long status;
    const char* text;
  };
  const Row rows[] = {
      {200, "200 OK"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {599, "599 <unknown status code>"},
      {299, "299 <unknown status code>"},
      {100, "100 Continue"},
      {511, "511 Network Authentication Required"},
  };
  for (const auto& row : rows) EXPECT_EQ(status_text(row.status), row.text);
}

// The request uses the default method, which the tests below show is GET. The ten-second limit
// makes a stuck local server fail the test instead of hanging it.
HttpRequest request_to(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.time_limit = std::chrono::seconds(10);
  return request;
}

// The URL arrives with surrounding whitespace, a trailing newline and a space in the path. The
// request line therefore shows that send cleans the URL first, encoding the space as %20. The
// header checks show that a GET without a body adds no Content-Type, Content-Length or Expect
// header.
TEST(CurlHttpClient, GetSendsNoBodyAndNoStrayHeaders) {
  TestHttpServer server;
  server.always({http_response(200, "OK", "hello", "Content-Type: text/plain\r\n")});
  auto response = system_http_client().send(request_to("  " + server.url("/a b?x=1") + "\n"));
  ASSERT_TRUE(response.has_value()) << response.error().description;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->text, "hello");
  // server.requests() holds each request exactly as received, head and body together. has_header,
  // request_head and request_body split that raw text apart.
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string raw = server.requests()[0];
  EXPECT_THAT(raw, StartsWith("GET /a%20b?x=1 HTTP/1.1\r\n"));
  EXPECT_FALSE(has_header(raw, "Content-Type"));
  EXPECT_FALSE(has_header(raw, "Content-Length"));
  EXPECT_FALSE(has_header(raw, "Expect"));
  EXPECT_EQ(request_body(raw), "");
}

// The two-million-byte body ends with non-ASCII bytes and form-like text. It must arrive byte for
// byte, with no Content-Type guessed from its contents and no Expect header, which would make the
// exchange wait for an interim reply first.
TEST(CurlHttpClient, PostSendsTheRawBodyWithoutContentTypeOrExpect) {
  TestHttpServer server;
  std::string body(2'000'000, 'b');
  body += "\xc3\xa9&x=1";
  auto request = request_to(server.url("/p"));
  request.method = HttpMethod::post;
  request.body = body;
  auto response = system_http_client().send(request);
  ASSERT_TRUE(response.has_value()) << response.error().description;
  const std::string raw = server.requests().at(0);
  EXPECT_THAT(raw, StartsWith("POST /p HTTP/1.1\r\n"));
  EXPECT_FALSE(has_header(raw, "Content-Type"));
  EXPECT_FALSE(has_header(raw, "Expect"));
  EXPECT_EQ(request_body(raw), body);
}

// A body on a GET is still sent, with a Content-Length of 7 for "payload" and still no
// Content-Type.
TEST(CurlHttpClient, GetMayCarryABody) {
  TestHttpServer server;
  auto request = request_to(server.url("/g"));
  request.body = "payload";
  ASSERT_TRUE(system_http_client().send(request).has_value());
  const std::string raw = server.requests().at(0);
  EXPECT_THAT(raw, StartsWith("GET /g HTTP/1.1\r\n"));
  EXPECT_THAT(request_head(raw), HasSubstr("Content-Length: 7\r\n"));
  EXPECT_FALSE(has_header(raw, "Content-Type"));
  EXPECT_EQ(request_body(raw), "payload");
}

// Headers set by the caller go out verbatim, including a caller-chosen Content-Type. A value
// containing CR LF is refused at the send stage. The message names the header but not its value.
TEST(CurlHttpClient, HeadersGoOutAndBadOnesStopTheRequest) {
  TestHttpServer server;
  auto request = request_to(server.url("/h"));
  request.method = HttpMethod::post;
  request.body = "{}";
  request.headers = {{"Authorization", "Bearer sk-test", true},
                     {"Content-Type", "application/json"}};
  ASSERT_TRUE(system_http_client().send(request).has_value());
  const std::string raw = server.requests().at(0);
  EXPECT_THAT(request_head(raw), HasSubstr("\r\nAuthorization: Bearer sk-test\r\n"));
  EXPECT_THAT(request_head(raw), HasSubstr("\r\nContent-Type: application/json\r\n"));

  // The same request object is reused, so only the header list changes. The server's request count
  // then shows whether anything new went out.
  request.headers = {{"Authorization", "Bearer sk-secret\r\nX-Injected: yes", true}};
  auto refused = system_http_client().send(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::send);
  EXPECT_EQ(refused.error().description, "invalid value for header 'Authorization'");
  EXPECT_EQ(server.requests().size(), 1u) << "nothing was sent";
}

// A 4xx reply is still a successful send: the result holds the status and body, not an
// HttpFailure.
TEST(CurlHttpClient, ErrorStatusesAreResponses) {
  TestHttpServer server;
  server.always({http_response(404, "Not Found", "no page")});
  auto response = system_http_client().send(request_to(server.url("/missing")));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->text, "no page");
}

// on_request picks a reply from the request line. /start redirects to /final on the same server,
// /to-file redirects to a file URL, and every other path gets 200 "arrived".
TEST(CurlHttpClient, FollowsHttpRedirectsOnly) {
  TestHttpServer server;
  std::string final_url = server.url("/final");
  server.on_request([&](const std::string& raw) -> testing::CannedReply {
    if (raw.starts_with("GET /start ")) {
      return {http_response(302, "Found", "", "Location: " + final_url + "\r\n")};
    }
    if (raw.starts_with("GET /to-file ")) {
      return {http_response(302, "Found", "", "Location: file:///etc/passwd\r\n")};
    }
    return {http_response(200, "OK", "arrived")};
  });
  auto followed = system_http_client().send(request_to(server.url("/start")));
  ASSERT_TRUE(followed.has_value()) << followed.error().description;
  EXPECT_EQ(followed->text, "arrived");

  // The refusal message here differs from the one a file URL gets when passed directly (next
  // test). A redirect target is therefore turned away by a different check than the starting URL.
  auto refused = system_http_client().send(request_to(server.url("/to-file")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::send);
  EXPECT_THAT(refused.error().description, StartsWith("Unsupported protocol"));
}

// No server is started. The scheme check refuses the URL before any connection is made, using the
// same message clean_request_url gives.
TEST(CurlHttpClient, SchemesOtherThanHttpNeverReachTheNetworkOrDisk) {
  auto refused = system_http_client().send(request_to("file:///etc/passwd"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::send);
  EXPECT_EQ(refused.error().description, "URL scheme 'file' is not supported");
}

// The server holds its reply for five seconds against a 300 ms limit. The failure must therefore
// be a send-stage timeout that comes long before the reply.
TEST(CurlHttpClient, TimeLimitWhileWaiting) {
  TestHttpServer server;
  server.always({http_response(200, "OK", "late"), std::chrono::seconds(5)});
  auto request = request_to(server.url("/slow"));
  request.time_limit = std::chrono::milliseconds(300);
  auto failed = system_http_client().send(request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().stage, HttpFailure::Stage::send);
  EXPECT_THAT(failed.error().description, StartsWith("Timeout was reached"));
}

// The raw reply promises 100 bytes, sends ten and then closes the connection. A transfer that ends
// early is reported at the read stage, not the send stage.
TEST(CurlHttpClient, BodyCutShortIsAReadFailure) {
  TestHttpServer server;
  server.always({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly ten.."});
  auto failed = system_http_client().send(request_to(server.url("/cut")));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().stage, HttpFailure::Stage::read);
}

// The inner scope starts a server only to learn a free port, then destroys it so nothing listens
// there. Connecting to that port must fail at the send stage.
TEST(CurlHttpClient, RefusedConnection) {
  int port = 0;
  {
    TestHttpServer closed;
    port = closed.port();
  }
  auto failed = system_http_client().send(request_to(fmt::format("http://127.0.0.1:{}/", port)));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().stage, HttpFailure::Stage::send);
  EXPECT_THAT(failed.error().description, StartsWith("Couldn't connect to server"));
}

// The 5000-byte reply exceeds the body_limit of 1000. The read fails, and the message names the
// limit rather than the actual size.
TEST(CurlHttpClient, BodyBeyondTheLimitIsRefused) {
  TestHttpServer server;
  server.always({http_response(200, "OK", std::string(5000, 'x'))});
  auto request = request_to(server.url("/big"));
  request.body_limit = 1000;
  auto failed = system_http_client().send(request);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().stage, HttpFailure::Stage::read);
  EXPECT_EQ(failed.error().description, "the response body exceeds 1000 bytes");
}

// On a real response, the charset in the Content-Type header drives decoding, so response->text is
// already UTF-8.
TEST(CurlHttpClient, DecodesTheDeclaredCharset) {
  TestHttpServer server;
  server.always(
      {http_response(200, "OK", "caf\xe9", "Content-Type: text/plain; charset=iso-8859-1\r\n")});
  auto response = system_http_client().send(request_to(server.url("/latin")));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->text, "caf\xc3\xa9");
}

}  // namespace
}  // namespace quarvel
