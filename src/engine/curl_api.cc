/*
 * Loads libcurl with dlopen on the first call to curl_api, binds the functions the engine uses
 * into a CurlApi table and runs the library's global initialisation. The outcome, either the table
 * or an error text, is kept in a function-local static. Loading therefore happens once, and later
 * calls return the same result without retrying, even after a failure.
 */
#include "engine/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace quarvel {
namespace {

struct Loaded {
  CurlApi api{};
  std::string error;
};

// Stores the symbol in the slot, or records the missing name. The chained || in load stops at the
// first missing symbol, so the error names only that one.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string("the HTTP library lacks ") + name;
    return false;
  }
  slot = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded load() {
  Loaded out;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    out.error = std::string("the HTTP library could not be loaded: ") + (why ? why : "unknown error");
    return out;
  }
  CURLcode (*global_init)(long) = nullptr;
  CurlApi& a = out.api;
  if (!bind(library, "curl_global_init", global_init, out.error) ||
      !bind(library, "curl_easy_init", a.easy_init, out.error) ||
      !bind(library, "curl_easy_setopt", a.easy_setopt, out.error) ||
      !bind(library, "curl_easy_perform", a.easy_perform, out.error) ||
      !bind(library, "curl_easy_getinfo", a.easy_getinfo, out.error) ||
      !bind(library, "curl_easy_cleanup", a.easy_cleanup, out.error) ||
      !bind(library, "curl_easy_strerror", a.easy_strerror, out.error) ||
      !bind(library, "curl_slist_append", a.slist_append, out.error) ||
      !bind(library, "curl_slist_free_all", a.slist_free_all, out.error)) {
    return out;
  }
  // A failed global initialisation keeps the bound table but sets the error, so curl_api still
  // refuses to hand the table out.
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    out.error = "the HTTP library could not be initialised";
  }
  // The library stays loaded for the life of the process.
  return out;
}

}  // namespace

std::expected<const CurlApi*, std::string> curl_api() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) return std::unexpected(loaded.error);
  return &loaded.api;
}

}  // namespace quarvel
