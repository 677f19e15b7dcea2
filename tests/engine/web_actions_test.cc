// web-request, openai-response and the Brenalo actions, through the frame
// against a local server, and with a fake client where only the request
// matters.
#include "engine/web_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/model_actions.h"
#include "engine/runner.h"
#include "engine/test_http_server.h"
#include "io_test_support.h"

namespace quarvel {
namespace {

using testing::CannedReply;
using testing::ContextHolder;
using testing::FakeHttpClient;
using testing::has_header;
using ::testing::HasSubstr;
using testing::http_response;
using testing::make_io_step;
using ::testing::Not;
using testing::request_body;
using testing::request_head;
using ::testing::StartsWith;
using testing::TestHttpServer;

// A recognisable marker that run searches for in every output and message; nothing depends on its
// characters.
constexpr const char* kKey = "sk-test-0123456789abcdef";

// Each test gets its own TestHttpServer and RuntimeState. run asserts, after every step, that the
// key never appears in a result.
class WebActions : public ::testing::Test {
 protected:
  StepResult run(const ShortcutStep& step) {
    auto result = execute_step(step, state, {}, "/vault", 0);
    // No key ever shows in a result.
    EXPECT_THAT(result.output.value_or(""), Not(HasSubstr(kKey)));
    EXPECT_THAT(result.message.value_or(""), Not(HasSubstr(kKey)));
    return result;
  }
  // Expects exactly one recorded request and returns the last one, or "" when none arrived, so the
  // matchers that follow fail instead of indexing an empty vector.
  std::string only_request() {
    auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? std::string() : requests.back();
  }
  TestHttpServer server;
  RuntimeState state;
};

// params "method" takes precedence over the step parameter. Only "post" in any letter case picks
// POST; PUT, " POST" and "" fall back to GET. A params body is sent even with GET. The URL is the
// trimmed params "url", and the step value is not used. No Content-Type, Expect or Authorization
// header is added.
TEST_F(WebActions, WebRequestMethodsAndBodies) {
  struct Row {
    std::optional<std::string> parameter;
    json::StringMap params;
    std::string request_line_start;
    std::string body;
  };
  const Row rows[] = {
      {std::nullopt, {}, "GET /w ", ""},
      {"post", {}, "POST /w ", ""},
      {"PUT", {}, "GET /w ", ""},
      {" POST", {}, "GET /w ", ""},
      {"", {}, "GET /w ", ""},
      {std::nullopt, {{"method", "Post"}, {"body", "a=1&b=2"}}, "POST /w ", "a=1&b=2"},
      {std::nullopt, {{"body", "carried"}}, "GET /w ", "carried"},
      {"POST", {{"method", "get"}}, "GET /w ", ""},
  };
  for (const auto& row : rows) {
    // A server per row keeps requests() down to that row's request.
    TestHttpServer local;
    local.always({http_response(200, "OK", "fine")});
    auto params = row.params;
    params["url"] = "  " + local.url("/w") + "  ";
    state = RuntimeState{};
    auto result = run(make_io_step("web-request", "ignored", row.parameter, params));
    ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
    EXPECT_EQ(result.output, "fine");
    EXPECT_EQ(state.output, "fine");
    auto requests = local.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], StartsWith(row.request_line_start)) << row.parameter.value_or("-");
    EXPECT_EQ(request_body(requests[0]), row.body);
    EXPECT_FALSE(has_header(requests[0], "Content-Type"));
    EXPECT_FALSE(has_header(requests[0], "Expect"));
    EXPECT_FALSE(has_header(requests[0], "Authorization"));
  }
}

// With no params url, the step value is the URL, and a 404 still counts as ok: its body becomes
// the output and the current output.
TEST_F(WebActions, WebRequestTakesTheValueAndAnyStatus) {
  server.always({http_response(404, "Not Found", "missing page")});
  auto result = run(make_io_step("web-request", server.url("/nope")));
  ASSERT_EQ(result.status, StepStatus::ok);
  EXPECT_EQ(result.output, "missing page");
  EXPECT_EQ(state.output, "missing page");
}

// A server is created and destroyed in the inner scope so that its port is known and no longer
// served, giving a refused connection. Every failure row must leave the current output "before".
TEST_F(WebActions, WebRequestFailures) {
  int closed_port = 0;
  {
    TestHttpServer closed;
    closed_port = closed.port();
  }
  struct Row {
    std::string url;
    std::string message_start;
  };
  const Row rows[] = {
      {"   ", "url is empty"},
      {"file:///etc/passwd", "request failed: URL scheme 'file' is not supported"},
      {"ftp://127.0.0.1/", "request failed: URL scheme 'ftp' is not supported"},
      {fmt::format("http://127.0.0.1:{}/", closed_port),
       "request failed: Couldn't connect to server"},
  };
  state.output = "before";
  for (const auto& row : rows) {
    auto result = run(make_io_step("web-request", row.url));
    ASSERT_EQ(result.status, StepStatus::error) << row.url;
    EXPECT_THAT(*result.message, StartsWith(row.message_start));
    EXPECT_EQ(state.output, "before");
  }
  // A reply that promises 50 bytes but sends 5 fails while reading the body, with its own prefix
  // rather than "request failed: ".
  server.always({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"});
  auto cut = run(make_io_step("web-request", server.url("/cut")));
  EXPECT_THAT(cut.message.value_or(""), StartsWith("failed to read response body: "));
}

// With a FakeHttpClient, action_web_request runs on a context directly. The default request is GET
// with a 30-second limit, no body and no headers. The failure stage chooses the prefix: build
// gives "failed to build http client: " and send gives "request failed: ".
TEST(WebRequestFake, TimeLimitAndFailureStages) {
  ContextHolder holder;
  holder.step = make_io_step("web-request", "http://h/");
  FakeHttpClient client;
  client.answer = HttpResponse{200, "ok"};
  action_web_request(holder.context(), client);
  ASSERT_EQ(client.requests.size(), 1u);
  EXPECT_EQ(client.requests[0].time_limit, std::chrono::seconds(30));
  EXPECT_EQ(client.requests[0].method, HttpMethod::get);
  EXPECT_FALSE(client.requests[0].body.has_value());
  EXPECT_TRUE(client.requests[0].headers.empty());

  client.answer = std::unexpected(HttpFailure{HttpFailure::Stage::build, "no handle"});
  EXPECT_EQ(action_web_request(holder.context(), client).message,
            "failed to build http client: no handle");
  client.answer = std::unexpected(HttpFailure{HttpFailure::Stage::send, "Timeout was reached"});
  EXPECT_EQ(action_web_request(holder.context(), client).message,
            "request failed: Timeout was reached");
}

// The key comes from the secure variable named by the trimmed apiKeyVariable, and the endpoint is
// trimmed too. An empty step value makes the current output the prompt. The request is a POST with
// Bearer auth and a JSON body, with keys in alphabetical order and the default model. output_text
// becomes both the output and the current output.
TEST_F(WebActions, OpenAiRequestShape) {
  server.always({http_response(200, "OK", R"({"output_text":"the answer"})",
                               "Content-Type: application/json\r\n")});
  state.secure_variables = {{"MY_KEY", kKey}};
  state.output = "the prompt";
  auto result = run(make_io_step(
      "openai-response", "", std::nullopt,
      {{"apiKeyVariable", "  MY_KEY "}, {"endpoint", " " + server.url("/v1/responses") + " "}}));
  ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
  EXPECT_EQ(result.output, "the answer");
  EXPECT_EQ(state.output, "the answer");
  std::string raw = only_request();
  EXPECT_THAT(raw, StartsWith("POST /v1/responses HTTP/1.1\r\n"));
  EXPECT_THAT(request_head(raw), HasSubstr(fmt::format("\r\nAuthorization: Bearer {}\r\n", kKey)));
  EXPECT_THAT(request_head(raw), HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_FALSE(has_header(raw, "Expect"));
  EXPECT_EQ(request_body(raw), R"({"input":"the prompt","model":"gpt-4.1-mini"})");
}

// A non-blank output_text is returned whole and untrimmed. When it is blank, non-blank text fields
// from output[].content[] are joined with new lines, skipping entries without text and non-object
// or non-array entries. With no text at all, or JSON that is not an object, the result is an
// error. Error statuses show the standard reason phrase, not the server's "Whatever", with the
// body cut to 500 characters plus "..." only when it is longer; 599 has no phrase.
TEST_F(WebActions, OpenAiReplies) {
  struct Row {
    int status;
    std::string body;
    std::string expected;  // output, or "error: <message>"
  };
  const std::string long_body(600, 'z');
  const std::string exact_body(500, 'y');
  const Row rows[] = {
      {200, R"({"output_text":"  whole  "})", "  whole  "},
      {200,
       R"({"output_text":" ","output":[{"content":[{"text":"one"},{"text":" "},{"x":1}]},)"
       R"("junk",{"content":"no"},{"content":[{"text":"two"}]}]})",
       "one\ntwo"},
      {200, R"({"output":[]})", "error: OpenAI response did not include text output"},
      {200, R"([1,2])", "error: OpenAI response did not include text output"},
      {500, long_body,
       "error: OpenAI request failed with 500 Internal Server Error: " + std::string(500, 'z') +
           "..."},
      {503, exact_body, "error: OpenAI request failed with 503 Service Unavailable: " + exact_body},
      {599, "odd", "error: OpenAI request failed with 599 <unknown status code>: odd"},
      {200, "{} trailing", "error: OpenAI returned invalid JSON: "},
  };
  state.secure_variables = {{"OPENAI_API_KEY", kKey}};
  for (const auto& row : rows) {
    server.always({http_response(row.status, "Whatever", row.body)});
    auto result = run(make_io_step("openai-response", "prompt", std::nullopt,
                                   {{"endpoint", server.url("/v1/responses")}}));
    std::string got =
        result.status == StepStatus::ok ? *result.output : "error: " + result.message.value_or("");
    // A row ending in ": " fixes only the prefix, because the JSON parser's own wording follows
    // it.
    if (row.expected.ends_with(": ")) {
      EXPECT_THAT(got, StartsWith(row.expected));
    } else {
      EXPECT_EQ(got, row.expected) << row.body;
    }
  }
}

// Checks run in order: a missing key, then a blank key (treated as missing), then a blank prompt.
// The first call fails on the key even though its prompt is blank too, and none of these failures
// sends a request.
TEST_F(WebActions, OpenAiKeyChecksComeFirst) {
  auto missing = run(make_io_step("openai-response", "  "));
  EXPECT_EQ(missing.message, "secure variable 'OPENAI_API_KEY' is missing; add it in Settings");
  state.secure_variables = {{"OPENAI_API_KEY", "   "}};
  EXPECT_EQ(run(make_io_step("openai-response", "hi")).message,
            "secure variable 'OPENAI_API_KEY' is missing; add it in Settings");
  state.secure_variables = {{"OPENAI_API_KEY", kKey}};
  EXPECT_EQ(run(make_io_step("openai-response", " ")).message, "prompt is empty");
  EXPECT_TRUE(server.requests().empty());
}

// A key containing CR LF fails header validation before anything is sent. The message names only
// the header, and run also confirms that the key text is absent from it.
TEST_F(WebActions, KeyThatCouldSmuggleAHeaderIsNeverSent) {
  state.secure_variables = {{"OPENAI_API_KEY", std::string(kKey) + "\r\nX-Injected: 1"}};
  auto result = run(make_io_step("openai-response", "hi", std::nullopt,
                                 {{"endpoint", server.url("/v1/responses")}}));
  EXPECT_EQ(result.message, "OpenAI request failed: invalid value for header 'Authorization'");
  EXPECT_TRUE(server.requests().empty());
}

TEST(OpenAiFake, UrlsAndTimeLimit) {
  struct Row {
    std::optional<std::string> endpoint;
    std::string url;
  };
  const Row rows[] = {
      {std::nullopt, "https://api.openai.com/v1/responses"},
      {"v1/responses", "https://api.openai.com/v1/responses"},
      {" /v2/other ", "https://api.openai.com/v2/other"},
      {"https://proxy.example/v1/responses", "https://proxy.example/v1/responses"},
      {"HTTPS://proxy.example/x", "https://api.openai.com/HTTPS://proxy.example/x"},
  };
  for (const auto& row : rows) {
    ContextHolder holder;
    json::StringMap params{{"model", "gpt-x"}};
    if (row.endpoint) params["endpoint"] = *row.endpoint;
    holder.step = make_io_step("openai-response", "hi", std::nullopt, params);
    holder.state.secure_variables = {{"OPENAI_API_KEY", kKey}};
    FakeHttpClient client;
    client.answer = HttpResponse{200, R"({"output_text":"x"})"};
    auto result = action_openai_response(holder.context(), client);
    ASSERT_EQ(result.status, StepStatus::ok);
    ASSERT_EQ(client.requests.size(), 1u);
    const auto& request = client.requests[0];
    EXPECT_EQ(request.url, row.url);
    EXPECT_EQ(request.method, HttpMethod::post);
    EXPECT_EQ(request.time_limit, std::chrono::seconds(120));
    EXPECT_EQ(request.body, R"({"input":"hi","model":"gpt-x"})");
    ASSERT_FALSE(request.headers.empty());
    EXPECT_EQ(request.headers[0].name, "Authorization");
    EXPECT_TRUE(request.headers[0].sensitive);
  }
}

// brenalo-response and brenalo-chat send identical requests: a POST to /v1/chat/completions under
// the trimmed baseUrl with its trailing slashes collapsed, no Authorization header, and the system
// message before the user message. result.type echoes the step's own type.
TEST_F(WebActions, BrenaloRequestShapeIsTheSameForBothTypes) {
  server.always(
      {http_response(200, "OK", R"({"choices":[{"message":{"content":"hello back"}}]})")});
  std::vector<std::string> bodies;
  for (const char* type : {"brenalo-response", "brenalo-chat"}) {
    auto result = run(make_io_step(
        type, "hello", std::nullopt,
        {{"baseUrl", " " + server.url("//") + " "}, {"system", "be brief"}, {"model", "tiny"}}));
    ASSERT_EQ(result.status, StepStatus::ok) << result.message.value_or("");
    EXPECT_EQ(result.type, type);
    EXPECT_EQ(result.output, "hello back");
    auto raw = server.requests().back();
    EXPECT_THAT(raw, StartsWith("POST /v1/chat/completions HTTP/1.1\r\n"));
    EXPECT_FALSE(has_header(raw, "Authorization"));
    EXPECT_THAT(request_head(raw), HasSubstr("\r\nContent-Type: application/json\r\n"));
    bodies.push_back(request_body(raw));
  }
  EXPECT_EQ(
      bodies[0],
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],"model":"tiny"})");
  EXPECT_EQ(bodies[0], bodies[1]);
}

// The content of each choices[].message is collected, skipping blank or missing content and
// non-object entries, and joined with new lines. Nothing left, or choices that is not an array,
// gives an error. When params omit the model, "llama3" is sent.
TEST_F(WebActions, BrenaloReplies) {
  struct Row {
    int status;
    std::string body;
    std::string expected;
  };
  const Row rows[] = {
      {200,
       R"({"choices":[{"message":{"content":"a"}},{"message":{"content":" "}},{"message":{}},)"
       R"("x",{"message":{"content":"b"}}]})",
       "a\nb"},
      {200, R"({"choices":[{"message":{"content":""}},{"message":{"content":"  "}}]})",
       "error: Brenalo response did not include text output"},
      {200, R"({"choices":{}})", "error: Brenalo response did not include text output"},
      {404, "not here", "error: Brenalo request failed with 404 Not Found: not here"},
      {200, "nope", "error: Brenalo returned invalid JSON: "},
  };
  for (const auto& row : rows) {
    server.always({http_response(row.status, "X", row.body)});
    auto result =
        run(make_io_step("brenalo-chat", "q", std::nullopt, {{"baseUrl", server.url("")}}));
    std::string got =
        result.status == StepStatus::ok ? *result.output : "error: " + result.message.value_or("");
    if (row.expected.ends_with(": ")) {
      EXPECT_THAT(got, StartsWith(row.expected));
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
  // Without a system entry the user message stands alone.
  EXPECT_EQ(request_body(server.requests().back()),
            R"({"messages":[{"content":"q","role":"user"}],"model":"llama3"})");
}

// When the connection fails, the hint quotes the baseUrl parameter verbatim, spaces included, even
// when the endpoint is an absolute URL of its own.
TEST_F(WebActions, BrenaloServerNotRunning) {
  int closed_port = 0;
  {
    TestHttpServer closed;
    closed_port = closed.port();
  }
  std::string base = fmt::format(" http://127.0.0.1:{}/ ", closed_port);
  auto result = run(make_io_step("brenalo-response", "q", std::nullopt,
                                 {{"baseUrl", base}, {"endpoint", "http://127.0.0.1:1/x"}}));
  ASSERT_EQ(result.status, StepStatus::error);
  EXPECT_THAT(*result.message, StartsWith("Brenalo request failed: Couldn't connect to server"));
  EXPECT_THAT(*result.message, HasSubstr(fmt::format("(is the server running at {}?)", base)));
}

// A refused send lets each request be inspected without a server. Trailing slashes on baseUrl are
// dropped before a relative endpoint is joined with one slash. An absolute endpoint is trimmed and
// used alone. With no baseUrl, the hint quotes the default base.
TEST(BrenaloFake, DefaultsAndUrls) {
  struct Row {
    json::StringMap params;
    std::string url;
  };
  const Row rows[] = {
      {{}, "http://localhost:11435/v1/chat/completions"},
      {{{"baseUrl", "http://box:1///"}, {"endpoint", "api/chat"}}, "http://box:1/api/chat"},
      {{{"baseUrl", "http://box:1"}, {"endpoint", " https://other/v1 "}}, "https://other/v1"},
  };
  for (const auto& row : rows) {
    ContextHolder holder;
    holder.step = make_io_step("brenalo-response", "q", std::nullopt, row.params);
    FakeHttpClient client;
    client.answer = std::unexpected(HttpFailure{HttpFailure::Stage::send, "refused"});
    auto result = brenalo_chat_completion(holder.context(), client);
    ASSERT_EQ(client.requests.size(), 1u);
    EXPECT_EQ(client.requests[0].url, row.url);
    EXPECT_EQ(client.requests[0].time_limit, std::chrono::seconds(120));
    std::string base =
        row.params.contains("baseUrl") ? row.params.at("baseUrl") : "http://localhost:11435";
    EXPECT_EQ(result.message,
              fmt::format("Brenalo request failed: refused (is the server running at {}?)", base));
  }
}

// Truncation counts UTF-8 characters. 501 two-byte characters (1002 bytes) are cut at 1000 bytes,
// which is 500 characters, never in the middle of a sequence, and "..." is added only when
// something was removed.
TEST(TruncateResponseBody, CountsCharactersNotBytes) {
  std::string accented;
  // Each appended pair of bytes is one two-byte UTF-8 character.
  for (int i = 0; i < 501; ++i) accented += "\xc3\xa9";
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"", ""},
      {std::string(500, 'a'), std::string(500, 'a')},
      {std::string(501, 'a'), std::string(500, 'a') + "..."},
      {accented, accented.substr(0, 1000) + "..."},
      {accented.substr(0, 1000), accented.substr(0, 1000)},
  };
  for (const auto& row : rows) EXPECT_EQ(truncate_response_body(row.in), row.out);
}

}  // namespace
}  // namespace quarvel
