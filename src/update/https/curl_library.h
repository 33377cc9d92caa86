#pragma once

// The libcurl calls of the update's HTTPS client. libcurl and the TLS, Kerberos, LDAP and SSH
// libraries it brings along take about 4 MB resident once loaded, which a bridge that never
// checks for an update should not carry: the library is loaded on the first request.

#include <curl/curl.h>

#include <string>

#include "platform/result.h"

namespace mevaro {

struct CurlLibrary {
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_dup) urlDup = nullptr;
  decltype(&curl_url_set) urlSet = nullptr;
  decltype(&curl_url_get) urlGet = nullptr;
  decltype(&curl_url_cleanup) urlCleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_perform) multiPerform = nullptr;
  decltype(&curl_multi_poll) multiPoll = nullptr;
  decltype(&curl_multi_wakeup) multiWakeup = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;

  // libcurl loaded and initialised (curl_global_init) once for the life of the process; later
  // calls answer the same. Failure, every time: the loader's text (library or call missing) or
  // libcurl's own for a failed initialisation. Any thread.
  [[nodiscard]] static Result<const CurlLibrary*, std::string> load();
};

}  // namespace mevaro
