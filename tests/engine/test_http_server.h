// A small HTTP/1.1 server on 127.0.0.1 for tests: records the raw bytes of
// every request and answers with whatever bytes the test hands it, after a
// delay when asked. One connection at a time, closed after each reply.
#pragma once

#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarvel::testing {

// Tests talk to 127.0.0.1 only, never through a proxy of the machine.
// One copy per test file that includes this header, run at its start.
[[maybe_unused]] const bool kNoProxy = [] {
  // HTTP clients that read these variables would otherwise send the loopback requests to a proxy.
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  return true;
}();

// bytes go out verbatim, so a test can send malformed or partial replies. delay is waited out
// before sending and is cut short when the server stops.
struct CannedReply {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};

/// A whole response with Content-Length; `extra_headers` end in "\r\n".
inline std::string http_response(int status, std::string_view reason, std::string_view body,
                                 std::string_view extra_headers = "") {
  // Content-Length comes from body.size(), and extra_headers sit just before the blank line that
  // ends the head.
  return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n{}",
                     status, reason, body.size(), extra_headers, body);
}

class TestHttpServer {
 public:
  using Handler = std::function<CannedReply(const std::string& request)>;

  TestHttpServer() {
    // Port 0 in the zeroed address lets the kernel pick a free port, and getsockname reads it
    // back. The thread starts last, so port_ is already set when serving begins.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer() {
    {
      std::lock_guard lock(mutex_);
      // stop_ is set under the lock so that a delayed reply waiting on wake_ sees it; serve
      // notices it within one 50 ms poll.
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    ::close(listener_);
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url(std::string_view path = "/") const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }
  void on_request(Handler handler) {
    // A new handler applies from the next request. handle copies it under the lock and calls it
    // without the lock held.
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  void always(CannedReply reply) {
    on_request([reply](const std::string&) { return reply; });
  }
  [[nodiscard]] std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static std::size_t content_length(const std::string& head) {
    std::string lower;
    for (char c : head)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // Searching for the CRLF before the name keeps the request line from matching. 17 is the
    // length of "\r\ncontent-length:", and stoul skips the spaces after the colon. A missing
    // header means no body.
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
  }

  void serve() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      pollfd pfd{listener_, POLLIN, 0};
      // The short poll timeout lets the loop recheck stop_ instead of blocking in accept.
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      // Requests are served one at a time on this thread, so a delayed reply holds up the next
      // connection.
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    std::string request;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t needed = 0;
    // Reading stops when the head and the announced body have both arrived, after 5 s of silence,
    // or at end of stream; whatever arrived is recorded either way.
    for (;;) {
      pollfd pfd{connection, POLLIN, 0};
      if (::poll(&pfd, 1, 5000) <= 0) break;
      ssize_t n = ::read(connection, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos) {
        head_end = request.find("\r\n\r\n");
        if (head_end != std::string::npos)
          needed = head_end + 4 + content_length(request.substr(0, head_end + 2));
      }
      if (head_end != std::string::npos && request.size() >= needed) break;
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      handler = handler_;
    }
    // Without a handler the reply is an empty 200.
    CannedReply reply = handler ? handler(request) : CannedReply{http_response(200, "OK", "")};
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, reply.delay, [this] { return stop_; });
      // A stop during the delay drops the reply unsent.
      if (stop_) return;
    }
    std::size_t sent = 0;
    while (sent < reply.bytes.size()) {
      ssize_t n =
          ::send(connection, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(connection, SHUT_WR);
  }

  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  Handler handler_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

/// The head of a raw request (up to the blank line), and what follows it.
inline std::string request_head(const std::string& request) {
  // The head ends with the CRLF of its last header line; the blank line's own CRLF is cut off.
  return request.substr(0, request.find("\r\n\r\n") + 2);
}
inline std::string request_body(const std::string& request) {
  auto at = request.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : request.substr(at + 4);
}
/// Whether the head names a header (case-insensitive name, "Name:").
inline bool has_header(const std::string& request, std::string_view name) {
  std::string head = request_head(request);
  // The leading CRLF means only header lines can match, never the request line. The colon stops a
  // name such as "Content" from matching "Content-Length".
  std::string needle = fmt::format("\r\n{}:", name);
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Both sides are lowercased, so the header name matches in any case.
  return lower(head).find(lower(needle)) != std::string::npos;
}

}  // namespace quarvel::testing
