/*
 * Sends one HTTP request through libcurl and turns the reply into status and decoded text, and
 * holds the URL, header and charset helpers used on the way. `CurlHttpClient::send` refuses a bad
 * URL or header before any network work, builds a curl handle and header list, and lets
 * `on_header` and `on_body` fill a shared `Transfer` while curl runs. That `Transfer` then decides
 * whether a failure counts as a send or a read failure and whether the body limit was hit. The
 * body text is finally passed to `decode_body`, which maps the Content-Type charset to an ICU
 * converter or falls back to UTF-8.
 */
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <memory>

#include "base/unicode.h"
#include "engine/curl_api.h"
#include "engine/http_client.h"

namespace quarvel {
namespace {

// ASCII only: bytes of 0x80 and above pass through unchanged, so UTF-8 text is never altered.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Case-insensitive prefix test, used to spot header names such as "Location:" whatever their case.
bool istarts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

// The token characters of an HTTP header name; `c | 0x20` folds an upper-case letter onto its
// lower-case form, so 'A' (0x41) becomes 'a' (0x61).
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The parts after the host, each with the bytes a browser percent-encodes
// in it.
enum class UrlPart : std::uint8_t { path, query, fragment };

// Controls, the blank, DEL and every non-ASCII byte are encoded in every part, and each part adds
// its own few; a blank in a query becomes "%20" while a quote there becomes "%27".
bool needs_encoding(unsigned char c, UrlPart part) {
  if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>') return true;
  switch (part) {
    case UrlPart::path:
      return c == '`' || c == '{' || c == '}';
    case UrlPart::query:
      return c == '\'';
    case UrlPart::fragment:
      return c == '`';
  }
  return false;
}

// State shared by both curl callbacks through their user pointer; it lives on the stack of `send`
// for the whole transfer.
struct Transfer {
  std::string body;
  std::size_t limit = kMaxResponseBody;
  bool too_large = false;
  long status = 0;
  bool has_location = false;
  // The headers of the response that ends the exchange (not a redirect
  // being followed, not an interim 1xx) have all arrived.
  bool final_headers = false;
};

// Returning fewer bytes than curl handed over makes curl abort the transfer, which is how the body
// limit stops a download early; `too_large` tells `send` that this is why it failed.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (transfer->body.size() + length > transfer->limit) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, length);
  return length;
}

// Called once per header line of every response in the exchange, redirects and 1xx replies
// included, and it must return the full length or curl aborts.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  // Each status line starts a new response, so what the previous one set is forgotten.
  if (line.starts_with("HTTP/")) {
    transfer->status = 0;
    transfer->has_location = false;
    transfer->final_headers = false;
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      long code = 0;
      // Reads the digits after the first space: "HTTP/1.1 302 Found" gives 302, and a line with no
      // digits there gives 0.
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + (line[i] - '0');
      }
      transfer->status = code;
    }
  } else if (istarts_with(line, "location:")) {
    transfer->has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    long s = transfer->status;
    bool redirect =
        (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && transfer->has_location;
    if (s >= 200 && !redirect) transfer->final_headers = true;
  }
  return length;
}

// Lets a `unique_ptr` close an ICU converter on every return path of `decode_body`.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Every byte sequence that does not decode becomes one U+FFFD.
void write_replacement_character(const void* /*context*/, UConverterToUnicodeArgs* args,
                                 const char* /*bytes*/, int32_t /*length*/,
                                 UConverterCallbackReason reason, UErrorCode* error) {
  // ICU orders its reasons so that the unassigned, illegal and irregular cases come before reset,
  // close and clone.
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static constexpr UChar kReplacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  // Clearing the error first tells ICU the bad bytes were handled, so conversion goes on after
  // writing the one U+FFFD.
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

// Deleters run only after curl_api() has succeeded.
struct CurlDeleter {
  void operator()(CURL* handle) const { (*curl_api())->easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { (*curl_api())->slist_free_all(list); }
};

class CurlHttpClient final : public HttpClient {
 public:
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) override;
};

// Validation failures are reported at the send stage, library and handle failures at the build
// stage, and perform failures by how far the response got.
std::expected<HttpResponse, HttpFailure> CurlHttpClient::send(const HttpRequest& request) {
  using Stage = HttpFailure::Stage;
  auto fail = [](Stage stage, std::string description) {
    return std::unexpected(HttpFailure{stage, std::move(description)});
  };

  // Everything that can be refused is refused before a byte is sent.
  auto url = clean_request_url(request.url);
  if (!url) return fail(Stage::send, url.error());
  bool own_content_type = false;
  for (const auto& header : request.headers) {
    if (!is_valid_header(header.name, header.value)) {
      return fail(Stage::send, fmt::format("invalid value for header '{}'", header.name));
    }
    // Noted so that the blanking "Content-Type:" line below is not added when the caller names its
    // own type, in any case.
    if (lower(header.name) == "content-type") own_content_type = true;
  }

  auto loaded = curl_api();
  if (!loaded) return fail(Stage::build, loaded.error());
  const CurlApi& api = **loaded;
  std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init());
  if (!handle) return fail(Stage::build, "the HTTP library could not create a transfer");
  CURL* curl = handle.get();

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // curl returns the head of the list after appending; `release` then `reset` swaps in that head
  // without freeing the list it still holds, and on failure the old list stays owned and freed.
  auto add_header = [&](const std::string& line) {
    curl_slist* next = api.slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  // No "Expect: 100-continue" pause before a body, and no form Content-Type
  // that the body does not have.
  bool ok = add_header("Expect:");
  // A POST counts as having a body even when none is given, so its form Content-Type is still
  // removed.
  bool has_body = request.body.has_value() || request.method == HttpMethod::post;
  if (has_body && !own_content_type) ok = ok && add_header("Content-Type:");
  for (const auto& header : request.headers) {
    ok = ok &&
         add_header(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  if (!ok) return fail(Stage::build, "out of memory");

  Transfer transfer;
  transfer.limit = request.body_limit;
  // curl writes its detailed message here; it must outlive `easy_perform`, which this local array
  // does.
  char error_buffer[CURL_ERROR_SIZE] = {};
  auto limit_ms = static_cast<long>(request.time_limit.count());

  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(curl, CURLOPT_URL, url->c_str());
  // Other schemes would let a step read local files or talk to other
  // services, also through a redirect.
  api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Redirects are followed up to 10 times and only to http or https, per the protocol options
  // above.
  api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from using signals for its timeouts, which matters in a process with several
  // threads.
  api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The same limit covers the whole transfer and the connect step; a 30 000 ms limit allows at
  // most 30 s in total.
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  api.easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  // A POST without a body still points curl at a valid buffer, with the size set to 0.
  static const char kEmpty[] = "";
  const char* body = request.body ? request.body->data() : kEmpty;
  auto body_size = static_cast<curl_off_t>(request.body ? request.body->size() : 0);
  if (request.method == HttpMethod::post) {
    api.easy_setopt(curl, CURLOPT_POST, 1L);
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  } else if (request.body) {
    // A GET that carries a body.
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    // Setting POSTFIELDS turns the request into a POST, so the method name is set back to GET.
    api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }

  CURLcode code = api.easy_perform(curl);
  if (code != CURLE_OK) {
    // If the final headers had arrived the failure happened while reading the body; otherwise no
    // usable response came.
    Stage stage = transfer.final_headers ? Stage::read : Stage::send;
    if (transfer.too_large) {
      std::size_t limit = request.body_limit;
      // A limit of 64 << 20 reads "exceeds 64 MiB"; a limit of 1000 reads "exceeds 1000 bytes".
      return fail(Stage::read, limit % (std::size_t{1} << 20) == 0
                                   ? fmt::format("the response body exceeds {} MiB", limit >> 20)
                                   : fmt::format("the response body exceeds {} bytes", limit));
    }
    std::string description = api.easy_strerror(code);
    // The buffer stays empty when curl had nothing more to say, leaving only the code's own text.
    if (error_buffer[0] != '\0') description += fmt::format(": {}", error_buffer);
    return fail(stage, std::move(description));
  }

  HttpResponse response;
  // After redirects this is the status of the last response, the one whose body was kept.
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* content_type = nullptr;
  api.easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  // curl gives null when the response had no Content-Type, which `decode_body` treats as UTF-8.
  response.text = decode_body(transfer.body, content_type ? content_type : "");
  return response;
}

}  // namespace

HttpClient& system_http_client() {
  // A single client serves every caller; it holds no state, as each `send` builds its own handle,
  // headers and `Transfer`.
  static CurlHttpClient client;
  return client;
}

std::expected<std::string, std::string> clean_request_url(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
  }

  std::size_t colon = 0;
  auto is_scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  // A scheme must start with a letter; otherwise `colon` stays 0 and the URL is refused as naming
  // no scheme.
  if (!url.empty() && ((url[0] | 0x20) >= 'a' && (url[0] | 0x20) <= 'z')) {
    while (colon < url.size() && is_scheme_char(url[colon])) ++colon;
  }
  // "a.test/x" has no colon and is refused here, while "localhost:8080" yields the scheme
  // "localhost" and is refused just below.
  if (colon == 0 || colon >= url.size() || url[colon] != ':') {
    return std::unexpected(fmt::format("invalid URL '{}': it names no scheme", url));
  }
  std::string scheme = lower(std::string_view(url).substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(fmt::format("URL scheme '{}' is not supported", scheme));
  }

  // A browser takes any run of slashes or backslashes after the scheme as
  // the start of the host, and a backslash before the query as a slash.
  std::size_t rest = colon + 1;
  while (rest < url.size() && (url[rest] == '/' || url[rest] == '\\')) ++rest;
  std::string out = scheme + "://";
  // The host ends at the first slash, backslash, '?' or '#', or at the end of the text; an empty
  // host is refused.
  std::size_t host_end = url.find_first_of("/\\?#", rest);
  if (host_end == std::string::npos) host_end = url.size();
  if (host_end == rest) return std::unexpected(fmt::format("invalid URL '{}': empty host", url));
  // A NUL would cut the URL short on its way into curl, and no host holds
  // blanks or control characters.
  for (std::size_t i = rest; i < host_end; ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7F) {
      return std::unexpected(fmt::format("invalid URL '{}': invalid host", url));
    }
  }
  out.append(url, rest, host_end - rest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  UrlPart part = UrlPart::path;
  for (std::size_t i = host_end; i < url.size(); ++i) {
    auto c = static_cast<unsigned char>(url[i]);
    // Once in the fragment a '#' or '?' stays plain text, and a '?' inside the query does not
    // start another part.
    if (c == '#' && part != UrlPart::fragment) {
      part = UrlPart::fragment;
    } else if (c == '?' && part == UrlPart::path) {
      part = UrlPart::query;
    }
    // Only in the path does a backslash become a slash; in the query or fragment it is kept as it
    // is.
    if (c == '\\' && part == UrlPart::path) c = '/';
    if (needs_encoding(c, part)) {
      out.push_back('%');
      // A byte is written as two upper-case hex digits, so 0xC3 becomes "%C3".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// A line break in a value would end the header line early and begin another one, so any control
// other than the tab refuses the header, as does an empty name.
bool is_valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) return false;
  }
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// Example: "text/html; Charset=\"ISO-8859-1\"" is lower-cased, yields "iso-8859-1" from between
// the quotes, and is decoded as windows-1252.
std::string decode_body(std::string_view body, std::string_view content_type) {
  std::string charset;
  std::string type = lower(content_type);
  // An unquoted charset ends at the next ';', blank or tab; a quoted one at the closing quote, or
  // at the end of the text if none follows.
  if (auto at = type.find("charset="); at != std::string::npos) {
    std::size_t begin = at + 8;
    std::size_t end = begin;
    if (begin < type.size() && type[begin] == '"') {
      ++begin;
      end = type.find('"', begin);
    } else {
      end = type.find_first_of("; \t", begin);
    }
    if (end == std::string::npos) end = type.size();
    charset = type.substr(begin, end - begin);
  }
  if (charset.empty() || charset == "utf-8" || charset == "utf8") {
    return unicode::to_valid_utf8(body);
  }
  // As browsers do: these labels all mean windows-1252.
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
      charset == "ascii" || charset == "l1" || charset == "iso8859-1" || charset == "iso_8859-1" ||
      charset == "cp1252") {
    charset = "windows-1252";
  }
  UErrorCode status = U_ZERO_ERROR;
  // A charset ICU does not know, or one that fails to open, leaves the body read as UTF-8 with bad
  // bytes replaced.
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(charset.c_str(), &status));
  if (U_FAILURE(status) || converter == nullptr) return unicode::to_valid_utf8(body);
  // ICU's own substitute is U+001A for some code pages; a reader of the
  // text must see U+FFFD wherever a byte did not decode.
  ucnv_setToUCallBack(converter.get(), write_replacement_character, nullptr, nullptr, nullptr,
                      &status);
  if (U_FAILURE(status)) return unicode::to_valid_utf8(body);
  // The converter's callback turns each undecodable sequence into U+FFFD while the bytes are
  // decoded to UTF-16.
  icu::UnicodeString decoded(body.data(), static_cast<int32_t>(body.size()), converter.get(),
                             status);
  // Any failure while decoding gives up on the charset and falls back to UTF-8 text.
  if (U_FAILURE(status) || decoded.isBogus()) return unicode::to_valid_utf8(body);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

}  // namespace quarvel
