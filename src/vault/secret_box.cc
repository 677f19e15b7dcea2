/*
 * Keeps a per-user 32-byte key in its own file and seals values with libsodium's secretbox. A key
 * file is created by writing random bytes under a private temporary name and linking that file to
 * the real name, then read back, so every caller ends with whatever key won. Reading opens without
 * following symlinks and accepts only a regular file of exactly 32 bytes. protect lays out a fresh
 * nonce followed by the sealed bytes, base64-encodes the result and prefixes it; unprotect
 * reverses this and authenticates. Key wipes its bytes when moved from or destroyed.
 */
#include "vault/secret_box.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/os_error.h"
#include "base/unicode.h"

namespace quarvel::secret_box {
namespace {

// Called from the Key constructor, protect and unprotect, so libsodium is initialised before any
// random bytes or sealing are used.
void ensure_sodium() {
  // sodium_init is idempotent and thread-safe; it fails only when the system
  // has no usable randomness, and then nothing here can be done safely.
  static const bool ready = [] {
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

// Only used for error texts: the path is made valid UTF-8 before it goes into a message.
std::string path_text(const std::filesystem::path& path) {
  return unicode::to_valid_utf8(path.native());
}

std::string key_error(const std::filesystem::path& key_file, const std::string& why) {
  return "cannot read secret key '" + path_text(key_file) + "': " + why;
}

// Closes the descriptor however the reading ends.
struct Fd {
  // A negative value (a failed open) means there is nothing to close.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<Key, std::string> read_key_fd(int fd, const std::filesystem::path& key_file) {
  // fstat on the open descriptor checks the same file that is then read, not whatever the name
  // points to later.
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(key_error(key_file, os_error_text(errno)));
  if (!S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kKeySize)) {
    return std::unexpected(key_error(key_file, "not a 32-byte key file"));
  }
  Key key;
  std::size_t filled = 0;
  // Short reads and EINTR are retried until 32 bytes are in. An end of file before that means the
  // file shrank after fstat.
  while (filled < kKeySize) {
    ssize_t n = ::read(fd, key.data() + filled, kKeySize - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(key_error(key_file, os_error_text(errno)));
    if (n == 0) return std::unexpected(key_error(key_file, "not a 32-byte key file"));
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

// Returns 0 on success or the errno of the first failed write, retrying after EINTR.
int write_all(int fd, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Writes a whole new key under a private name, then links it into place:
// link() fails when a key exists already, so the file under the real name is
// always complete and there is only ever one.
std::expected<void, std::string> create_key_file(const std::filesystem::path& key_file) {
  // Missing ancestor folders get default modes; only the key's own folder is made with 0700. If
  // that folder already exists, its mode is left as it is.
  auto dir = key_file.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    // The key's own folder is private to the user.
    if (!ec && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::system_category());
    }
    if (ec) {
      return std::unexpected("cannot create secret key folder '" + path_text(dir) +
                             "': " + os_error_text(ec));
    }
  }
  // The pid and a process-wide counter keep temporary names distinct across processes and threads;
  // O_EXCL refuses any name that already exists.
  static std::atomic<unsigned> counter{0};
  auto temp = key_file;
  temp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected("cannot create secret key '" + path_text(key_file) +
                           "': " + os_error_text(errno));
  }
  Key key;
  randombytes_buf(key.data(), kKeySize);
  int error = write_all(fd, key.data(), kKeySize);
  // The bytes are flushed before the file gets its real name, so a crash cannot leave that name on
  // a partly written key. A close error is kept only when no earlier error was recorded.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // EEXIST is not an error: another creator's key stays in place, and the caller reads that one.
  // The temporary name is always removed.
  if (error == 0 && ::link(temp.c_str(), key_file.c_str()) != 0 && errno != EEXIST) error = errno;
  ::unlink(temp.c_str());
  if (error != 0) {
    return std::unexpected("cannot create secret key '" + path_text(key_file) +
                           "': " + os_error_text(error));
  }
  return {};
}

}  // namespace

// bytes_ starts all zero; construction also makes sure libsodium is initialised.
Key::Key() {
  ensure_sodium();
}
// The source is wiped after copying, so only one object holds the key bytes.
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) {
  sodium_memzero(other.bytes_.data(), kKeySize);
}
Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    sodium_memzero(other.bytes_.data(), kKeySize);
  }
  return *this;
}
Key::~Key() {
  sodium_memzero(bytes_.data(), kKeySize);
}

std::expected<Key, std::string> read_key(const std::filesystem::path& key_file) {
  Fd fd{::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (fd.fd < 0) return std::unexpected(key_error(key_file, os_error_text(errno)));
  return read_key_fd(fd.fd, key_file);
}

// Only ENOENT leads to creation; any other open error is returned as it is.
std::expected<Key, std::string> read_or_create_key(const std::filesystem::path& key_file) {
  {
    // The inner scope closes the failed descriptor before creation starts.
    Fd fd{::open(key_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (fd.fd >= 0) return read_key_fd(fd.fd, key_file);
    if (errno != ENOENT) return std::unexpected(key_error(key_file, os_error_text(errno)));
  }
  if (auto created = create_key_file(key_file); !created) return std::unexpected(created.error());
  // Reading back after creating returns the key on disk, which may be another process's if its
  // link came first.
  return read_key(key_file);
}

bool is_protected(std::string_view stored) {
  return stored.starts_with(kProtectedPrefix);
}

// Layout: a 24-byte nonce, then the 16-byte MAC and the ciphertext. Example: a 5-byte value gives
// 45 bytes, 60 base64 characters, and "qv1:" plus those 60.
std::string protect(const Key& key, std::string_view plain) {
  ensure_sodium();
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    plain.size());
  unsigned char* nonce = sealed.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        key.data());
  std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return std::string(kProtectedPrefix) + text;
}

std::optional<std::string> unprotect(const Key& key, std::string_view stored) {
  ensure_sodium();
  if (!is_protected(stored)) return std::nullopt;
  std::string_view text = stored.substr(kProtectedPrefix.size());
  // Every 4 base64 characters decode to at most 3 bytes, plus a small margin. Example: 60
  // characters give a 48-byte buffer.
  std::vector<unsigned char> sealed(text.size() / 4 * 3 + 3);
  std::size_t sealed_size = 0;
  const char* end = nullptr;
  // Passing no ignore set rejects any character outside the alphabet, and the end check rejects
  // text that stops decoding early.
  if (sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr,
                        &sealed_size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Anything shorter than 40 bytes cannot hold a nonce and a MAC.
  if (sealed_size < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  std::size_t cipher_size = sealed_size - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  // Fails for a different key or any altered byte; no partial plain text is returned.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, cipher_size,
                                 sealed.data(), key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace quarvel::secret_box
