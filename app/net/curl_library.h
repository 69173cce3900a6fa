#pragma once

// The libcurl functions the HTTP client calls, reached through one table.
//
// On Linux libcurl is loaded when the table is first asked for, not with the application code:
// it brings about twenty libraries (OpenSSL, LDAP, SASL, SSH, GnuTLS and theirs) whose loading
// took 17-20 ms of processor time, and loaded before the first window it held the dynamic
// loader's lock while the UI thread waited for it to load the window system's plugin. On Windows
// the application code links libcurl as before and the table holds its functions as linked.

#include <curl/curl.h>

#include <cstddef>

namespace lanternwick {

struct CurlLibrary {
  CURLcode (*globalInit)(long flags);
  CURLM* (*multiInit)();
  CURLMcode (*multiSetopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multiCleanup)(CURLM* multi);
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiSocketAction)(CURLM* multi, curl_socket_t socket, int events, int* running);
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* left);
  CURLMcode (*multiAssign)(CURLM* multi, curl_socket_t socket, void* data);
  const char* (*multiStrerror)(CURLMcode code);
  CURL* (*easyInit)();
  CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...);
  void (*easyCleanup)(CURL* easy);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* text);
  void (*slistFreeAll)(curl_slist* list);
  curl_mime* (*mimeInit)(CURL* easy);
  void (*mimeFree)(curl_mime* mime);
  curl_mimepart* (*mimeAddpart)(curl_mime* mime);
  CURLcode (*mimeName)(curl_mimepart* part, const char* name);
  CURLcode (*mimeData)(curl_mimepart* part, const char* data, std::size_t size);
  CURLcode (*mimeFilename)(curl_mimepart* part, const char* name);
  CURLcode (*mimeType)(curl_mimepart* part, const char* type);
};

// The table, loaded at the first call on any thread (later calls wait for that one); null when
// libcurl cannot be loaded or lacks one of the functions, and then for the rest of the process.
const CurlLibrary* curlLibrary();

}  // namespace lanternwick
