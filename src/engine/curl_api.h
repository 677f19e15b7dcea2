// The HTTP library, bound at first use rather than at program start.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace quarvel {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

/// Loads and initialises libcurl once. Most runs never fetch anything, and
/// binding the library and its TLS stack at start-up costs more than all the
/// rest of an MCP server's start.
std::expected<const CurlApi*, std::string> curl_api();

}  // namespace quarvel
