/*
 * Loads libcurl.so.4 at run time, looks up the functions the update calls, and runs
 * curl_global_init once. load() keeps the outcome of the first attempt, either the filled-in
 * CurlLibrary or the error text, in a function-local static. Every later call therefore returns
 * the same pointer or the same error.
 */
#include "update/https/curl_library.h"

#include "platform/shared_library.h"

namespace mevaro {

namespace {

Result<CurlLibrary, std::string> open() {
  auto library = SharedLibrary::open("libcurl.so.4");
  if (!library) return makeUnexpected(std::move(library.error()));
  CurlLibrary curl;
  // Looked up only to be called below, and not kept in the CurlLibrary.
  decltype(&curl_global_init) globalInit = nullptr;
  SymbolLookup find(*library);
  find("curl_global_init", globalInit);
  find("curl_url", curl.url);
  find("curl_url_dup", curl.urlDup);
  find("curl_url_set", curl.urlSet);
  find("curl_url_get", curl.urlGet);
  find("curl_url_cleanup", curl.urlCleanup);
  find("curl_free", curl.free);
  find("curl_easy_init", curl.easyInit);
  find("curl_easy_setopt", curl.easySetopt);
  find("curl_easy_getinfo", curl.easyGetinfo);
  find("curl_easy_strerror", curl.easyStrerror);
  find("curl_easy_cleanup", curl.easyCleanup);
  find("curl_multi_init", curl.multiInit);
  find("curl_multi_add_handle", curl.multiAddHandle);
  find("curl_multi_remove_handle", curl.multiRemoveHandle);
  find("curl_multi_perform", curl.multiPerform);
  find("curl_multi_poll", curl.multiPoll);
  find("curl_multi_wakeup", curl.multiWakeup);
  find("curl_multi_info_read", curl.multiInfoRead);
  find("curl_multi_cleanup", curl.multiCleanup);
  find("curl_slist_append", curl.slistAppend);
  find("curl_slist_free_all", curl.slistFreeAll);
  if (find.failure()) return makeUnexpected(*find.failure());
  // Once per process, before any other call, as libcurl asks; it is not thread-safe itself,
  // which the static initialisation around this call takes care of.
  if (const CURLcode code = globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    // easyStrerror is usable here because the failure check above ensured every lookup succeeded.
    return makeUnexpected(std::string(curl.easyStrerror(code)));
  }
  return curl;
}

}  // namespace

Result<const CurlLibrary*, std::string> CurlLibrary::load() {
  // A failed load is kept as well, so a missing or broken library is not opened again in this
  // process.
  static const Result<CurlLibrary, std::string> loaded = open();
  if (!loaded) return makeUnexpected(loaded.error());
  return &*loaded;
}

}  // namespace mevaro
