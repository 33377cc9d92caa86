/*
 * Performs one HTTPS GET of the self-update through the loaded libcurl, and follows trusted
 * redirects itself, one hop at a time. sendUpdateRequest resolves and checks each target with
 * trustedTarget and runs it through performHop. performHop drives a fresh easy handle on its own
 * multi handle until the transfer ends, a stop is requested, or the shared deadline or the idle
 * limit passes. The header callback gathers each header section into a Hop and, at the section's
 * end, either records a redirect or hands the response to the receiver; the body callback then
 * passes on each piece.
 */
#include "update/https/update_http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/localization.h"
#include "platform/text.h"
#include "update/feed/bridge_update_manifest.h"
#include "update/https/curl_library.h"
#include "update/https/update_host.h"

namespace mevaro {

namespace {

using Clock = std::chrono::steady_clock;

// Allows at most 17 hops: when the hop after the sixteenth redirect redirects again, the loop
// fails with libcurl's too-many-redirects text.
constexpr int kMaximumRedirects = 16;

// libcurl's objects, each freed by its own call of the loaded library.
template <class Object, auto CurlLibrary::*cleanup>
struct CurlDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(Object* object) const { (curl->*cleanup)(object); }
};
using CurlURL = std::unique_ptr<CURLU, CurlDeleter<CURLU, &CurlLibrary::urlCleanup>>;
using CurlEasy = std::unique_ptr<CURL, CurlDeleter<CURL, &CurlLibrary::easyCleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CurlDeleter<CURLM, &CurlLibrary::multiCleanup>>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter<curl_slist, &CurlLibrary::slistFreeAll>>;

BridgeUpdateError untrusted() {
  return BridgeUpdateError::simple(BridgeUpdateError::Kind::untrustedURL);
}

// Copies libcurl's string out and frees it with the loaded curl_free. An absent part and a failed
// call both give nothing, so a missing user reads as no user.
std::optional<std::string> urlPart(const CurlLibrary& curl, CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl.urlGet(url, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl.free(value);
  return text;
}

// The trust rule on the parts the transport will connect to, so that no difference between
// two readings of one text can send a request elsewhere than the rule allowed.
bool transportTrusts(const CurlLibrary& curl, CURLU* url) {
  const auto scheme = urlPart(curl, url, CURLUPART_SCHEME);
  const auto host = urlPart(curl, url, CURLUPART_HOST);
  // With flags 0, libcurl gives a port only when one was written, so no port or an explicit 443
  // passes; any user or password part fails the rule.
  const auto port = urlPart(curl, url, CURLUPART_PORT);
  return scheme && text::asciiLower(*scheme) == "https" && host &&
         text::asciiLower(*host) == updateHost() && !urlPart(curl, url, CURLUPART_USER) &&
         !urlPart(curl, url, CURLUPART_PASSWORD) && (!port || *port == "443");
}

// `text` resolved against `base` (when given) as the transport reads it, when both readings
// of the result pass the trust rule.
std::optional<std::pair<CurlURL, WebURL>> trustedTarget(const CurlLibrary& curl,
                                                        const std::string& text, CURLU* base) {
  CurlURL url(base != nullptr ? curl.urlDup(base) : curl.url(), {&curl});
  if (!url || curl.urlSet(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // The text libcurl will connect to is read back and parsed again by WebURL, so both parsers
  // judge the same resolved URL.
  const auto resolved = urlPart(curl, url.get(), CURLUPART_URL);
  if (!resolved) return std::nullopt;
  auto parsed = WebURL::parse(*resolved);
  if (!parsed || !BridgeUpdateManifest::isTrusted(*parsed) || !transportTrusts(curl, url.get())) {
    return std::nullopt;
  }
  return std::make_pair(std::move(url), std::move(*parsed));
}

// The transport's failure as the user reads it. A transfer that broke off is told in a
// sentence of ours that names the cause (libcurl's own text counts the bytes missing); other
// failures keep the transport's text, which names its cause already.
std::string failureText(CURLcode result, const std::string& transportText) {
  switch (result) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return localized(
          MEVARO_TEXT("The connection to {1} was cut off before the whole file had arrived."),
          {updateHost()});
    default:
      return transportText;
  }
}

// Any other 3xx status, such as 300 or 304, becomes the final response handed to the receiver.
bool isFollowedRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop, shared with the transport's callbacks.
struct Hop {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  CURLU* url = nullptr;
  const WebURL* webURL = nullptr;
  UpdateHTTPReceiver* receiver = nullptr;
  Clock::time_point lastActivity;

  std::optional<std::string> location;
  std::optional<std::string> contentRange;
  std::optional<std::string> entityTag;
  std::optional<std::string> lastModified;
  bool headersDone = false;
  std::optional<std::pair<CurlURL, WebURL>> redirect;  // to follow
  std::optional<UpdateHTTPResponse> response;          // handed to the receiver
  std::optional<BridgeUpdateFailure> failure;          // from the receiver
};

// The end of a header section decides the hop: a redirect to follow, or the final response.
bool headersComplete(Hop& hop) {
  long status = 0;
  hop.curl->easyGetinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) {  // an interim response; the real one follows
    hop.location.reset();
    return true;
  }
  hop.headersDone = true;
  // A redirect status without a Location, or with an untrusted target, falls through and is itself
  // the response.
  if (isFollowedRedirect(status) && hop.location) {
    if (auto target = trustedTarget(*hop.curl, *hop.location, hop.url)) {
      hop.redirect = std::move(target);
      return false;  // the body of a redirect is not read
    }
  }
  curl_off_t length = -1;
  hop.curl->easyGetinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  hop.response = UpdateHTTPResponse{*hop.webURL, status, length < 0 ? -1 : length};
  // The validator prefers a strong ETag: W/"v1" with a Last-Modified yields the Last-Modified
  // text, while a strong "v1" yields "v1" with its quotes.
  hop.response->contentRange = hop.contentRange;
  // A weak tag may not be used in If-Range.
  hop.response->validator =
      hop.entityTag && !hop.entityTag->starts_with("W/") ? hop.entityTag : hop.lastModified;
  // A receiver failure is kept and false is returned, so onHeader answers 0 and libcurl aborts
  // before any body byte.
  hop.failure = hop.receiver->response(*hop.response);
  return !hop.failure;
}

// libcurl calls this once per header line, status and blank lines included; returning less than
// the line's size aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  hop.lastActivity = Clock::now();
  const std::string_view line(data, size * count);
  if (hop.headersDone) return line.size();  // trailers
  // The blank line ends a section; answering 0 here stops the transfer on a followed redirect or a
  // receiver failure.
  if (line == "\r\n" || line == "\n") return headersComplete(hop) ? line.size() : 0;
  // Each status line opens a new section, an interim 1xx or the final one, so the previous
  // section's fields are dropped and never reach the response.
  if (line.starts_with("HTTP/")) {
    hop.location.reset();
    hop.contentRange.reset();
    hop.entityTag.reset();
    hop.lastModified.reset();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    // Spaces, tabs and the line ending are trimmed, so `ETag:  "x"` followed by CRLF stores "x"
    // with its quotes.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    // Names match case-blind, and a repeated field keeps its last value; lines without a colon are
    // ignored.
    const std::string name = text::asciiLower(line.substr(0, colon));
    if (name == "location") hop.location = std::string(value);
    if (name == "content-range") hop.contentRange = std::string(value);
    if (name == "etag") hop.entityTag = std::string(value);
    if (name == "last-modified") hop.lastModified = std::string(value);
  }
  return line.size();
}

// Returning 0 aborts the transfer with a write error. That happens before a final response was
// handed over or after the receiver failed; performHop then reports the receiver's failure
// instead.
size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto& hop = *static_cast<Hop*>(context);
  hop.lastActivity = Clock::now();
  if (!hop.response || hop.failure) return 0;
  hop.failure = hop.receiver->bytes(std::span<const char>(data, size * count));
  return hop.failure ? 0 : size * count;
}

enum class HopEnd { finished, redirected };

// Runs one hop to its end. The outcome lands in `hop`, and the result only tells which kind of end
// it was or carries the failure.
Result<HopEnd, BridgeUpdateFailure> performHop(const BridgeUpdateSession& session,
                                               const UpdateHTTPRequest& request, Hop& hop,
                                               Clock::time_point deadline,
                                               const std::stop_token& stop) {
  const CurlLibrary& curl = *hop.curl;
  CurlEasy easy(curl.easyInit(), {&curl});
  CurlMulti multi(curl.multiInit(), {&curl});
  if (!easy || !multi) std::abort();  // only when memory is exhausted
  hop.easy = easy.get();
  hop.lastActivity = Clock::now();

  char errorText[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  // The transfer connects through the very handle the trust rule checked, not through a re-parsed
  // text.
  curl.easySetopt(e, CURLOPT_CURLU, hop.url);
  curl.easySetopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl.easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl.easySetopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(e, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(e, CURLOPT_HTTPGET, 1L);
  curl.easySetopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl.easySetopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl.easySetopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl.easySetopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl.easySetopt(e, CURLOPT_ERRORBUFFER, errorText);
  // A proxy's answer to CONNECT is not the server's response.
  curl.easySetopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl.easySetopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl.easySetopt(e, CURLOPT_HEADERDATA, &hop);
  curl.easySetopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl.easySetopt(e, CURLOPT_WRITEDATA, &hop);
  curl.easySetopt(e, CURLOPT_BUFFERSIZE, 65536L);
  // Only the connect phase uses libcurl's timeout; after that, the loop enforces the idle limit
  // from lastActivity.
  curl.easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.idleTimeout.count()));

  CurlList headers(nullptr, {&curl});
  const auto addHeader = [&](const std::string& field) {
    // Appending keeps the list's head, so ownership stays where it is.
    curl_slist* head = curl.slistAppend(headers.get(), field.c_str());
    if (head == nullptr) std::abort();  // only when memory is exhausted
    if (!headers) headers.reset(head);
  };
  if (request.accept) addHeader("Accept: " + *request.accept);
  // A resume from byte 1000 sends "Range: bytes=1000-"; If-Range goes only with a Range, as it
  // means nothing alone.
  if (request.rangeStart) {
    addHeader("Range: bytes=" + std::to_string(*request.rangeStart) + "-");
    if (request.ifRange) addHeader("If-Range: " + *request.ifRange);
  }
  if (headers) curl.easySetopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (!session.certificateAuthorities.empty()) {
    curl.easySetopt(e, CURLOPT_CAINFO, session.certificateAuthorities.c_str());
  }
  CurlList routes(nullptr, {&curl});
  for (const std::string& route : session.connectTo) {
    // Appending keeps the list's head, so ownership stays where it is.
    curl_slist* head = curl.slistAppend(routes.get(), route.c_str());
    if (head == nullptr) std::abort();  // only when memory is exhausted
    if (!routes) routes.reset(head);
  }
  if (routes) {
    curl.easySetopt(e, CURLOPT_CONNECT_TO, routes.get());
    // With routes set, no proxy is used, so the routed address is the one actually reached.
    curl.easySetopt(e, CURLOPT_NOPROXY, "*");
  }

  curl.multiAddHandle(multi.get(), e);
  // A stop request wakes the wait below at once.
  const std::stop_callback wake(stop, [&] { curl.multiWakeup(multi.get()); });

  std::optional<std::string> ownFailure;
  int running = 1;
  while (true) {
    if (curl.multiPerform(multi.get(), &running) != CURLM_OK) {
      ownFailure = "Out of memory";
      break;
    }
    if (running == 0) break;
    const auto now = Clock::now();
    if (stop.stop_requested()) {
      ownFailure = "The request was cancelled.";
      break;
    }
    // Idle time counts from the last callback, so a slow but steady download never trips it; the
    // deadline is shared by every hop.
    const auto idleEnd = hop.lastActivity + session.idleTimeout;
    if (now >= deadline || now >= idleEnd) {
      ownFailure = curl.easyStrerror(CURLE_OPERATION_TIMEDOUT);
      break;
    }
    // Waits until the nearer limit, at most a second: with the deadline 300 ms off and the idle
    // end 5 s off, it waits 300 ms.
    const auto wait = std::min({deadline, idleEnd, now + std::chrono::seconds(1)}) - now;
    // Rounded up, so 0.4 ms left polls for 1 ms instead of returning at once.
    const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    curl.multiPoll(multi.get(), nullptr, 0, static_cast<int>(waitMs), nullptr);
  }

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* message = curl.multiInfoRead(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl.multiRemoveHandle(multi.get(), e);

  // Order matters: a receiver failure or a followed redirect aborted the transfer on purpose, so
  // libcurl's write error must not be reported in their place.
  if (hop.failure) return makeUnexpected(std::move(*hop.failure));
  if (hop.redirect) return HopEnd::redirected;
  if (ownFailure) return makeUnexpected(BridgeUpdateError::network(*ownFailure));
  if (result != CURLE_OK) {
    // Uses libcurl's detailed message when it wrote one, else the generic text for the code.
    const std::string description = errorText[0] != '\0' ? errorText : curl.easyStrerror(result);
    return makeUnexpected(BridgeUpdateError::network(failureText(result, description)));
  }
  if (!hop.response) return makeUnexpected(BridgeUpdateError::network("No HTTP response."));
  return HopEnd::finished;
}

}  // namespace

Result<UpdateHTTPResponse, BridgeUpdateFailure> sendUpdateRequest(
    const BridgeUpdateSession& session, const UpdateHTTPRequest& request,
    UpdateHTTPReceiver& receiver, const std::stop_token& stop) {
  if (!BridgeUpdateManifest::isTrusted(request.url)) return makeUnexpected(untrusted());
  const auto curl = CurlLibrary::load();
  if (!curl) return makeUnexpected(BridgeUpdateError::network(curl.error()));
  auto target = trustedTarget(**curl, request.url.text, nullptr);
  if (!target) return makeUnexpected(untrusted());

  const auto deadline = Clock::now() + session.resourceTimeout;
  for (int redirects = 0;; ++redirects) {
    if (redirects > kMaximumRedirects) {
      return makeUnexpected(
          BridgeUpdateError::network((*curl)->easyStrerror(CURLE_TOO_MANY_REDIRECTS)));
    }
    // A fresh Hop each time, so nothing of an earlier hop's headers or response carries over.
    Hop hop;
    hop.curl = *curl;
    hop.url = target->first.get();
    hop.webURL = &target->second;
    hop.receiver = &receiver;
    auto end = performHop(session, request, hop, deadline, stop);
    if (!end) return makeUnexpected(std::move(end.error()));
    if (*end == HopEnd::finished) return std::move(*hop.response);
    // The previous target's handle is freed here, after the hop that used it has freed its easy
    // handle.
    target = std::move(hop.redirect);
  }
}

}  // namespace mevaro
