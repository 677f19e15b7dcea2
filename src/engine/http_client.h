// A blocking HTTP client for one request at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

/// Response bodies beyond this many bytes are refused.
inline constexpr std::size_t kMaxResponseBody = std::size_t{64} << 20;

enum class HttpMethod : std::uint8_t { get, post };

struct HttpHeader {
  std::string name;
  std::string value;
  /// Never shown in any description of a failure.
  bool sensitive = false;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  /// As the step named it; cleaned with `clean_request_url` before use.
  std::string url;
  std::vector<HttpHeader> headers;
  /// Sent as raw bytes whatever the method; no Content-Type is added.
  std::optional<std::string> body;
  /// Covers connecting, sending and reading the whole response.
  std::chrono::milliseconds time_limit{30'000};
  std::size_t body_limit = kMaxResponseBody;
};

struct HttpResponse {
  long status = 0;
  /// The body decoded by the charset of its Content-Type (UTF-8 when it
  /// names none or one we do not know), invalid bytes as U+FFFD.
  std::string text;
};

struct HttpFailure {
  /// build: no client; send: no response (time limit included); read: the
  /// body could not be read whole.
  enum class Stage : std::uint8_t { build, send, read };
  Stage stage = Stage::send;
  std::string description;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) = 0;
};

/// The real one (libcurl): http and https only, redirects included.
[[nodiscard]] HttpClient& system_http_client();

/// A URL as a browser reads what is typed: blanks and control characters at
/// both ends dropped, tabs and line breaks inside removed, and after the
/// host the bytes a browser encodes in the path, query or fragment (blanks,
/// quotes, angle brackets, controls, non-ASCII bytes and a few more per
/// part) percent-encoded. Fails unless the scheme is http or https.
std::expected<std::string, std::string> clean_request_url(std::string_view text);

/// Whether a header can be sent as it is: a token name, and a value without
/// control characters other than the tab.
[[nodiscard]] bool is_valid_header(std::string_view name, std::string_view value);

/// Decodes a body by a Content-Type's charset.
[[nodiscard]] std::string decode_body(std::string_view body, std::string_view content_type);

}  // namespace quarvel
