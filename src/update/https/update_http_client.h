#pragma once

// One HTTPS GET of the self-update, with the redirects it meets. Every request gets a fresh
// connection and forgets it afterwards; only https is spoken; no cookie, cache, stored
// credential or proxy authentication is used. Redirects (301, 302, 303, 307, 308 with a
// Location) are followed one hop at a time, at most 16, and only when the target passes the
// trust rule, as this library reads it and as the transport reads it; a redirect that is not
// followed is itself the response. A URL that is not trusted is never contacted.

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "platform/result.h"
#include "update/bridge_update_error.h"
#include "update/https/bridge_update_session.h"
#include "update/https/web_url.h"

namespace mevaro {

struct UpdateHTTPResponse {
  WebURL url;                                 // the URL finally answered, after redirects
  std::int64_t status = 0;                    // the HTTP status code
  std::int64_t expectedLength = -1;           // the announced Content-Length; -1 when not announced
  std::optional<std::string> contentRange{};  // the Content-Range field, as sent
  // What names this version of the resource for a later If-Range: a strong ETag, else
  // Last-Modified; nothing when the server sent neither.
  std::optional<std::string> validator{};
};

// Receives the response of a request. Called on the requesting thread; an error returned by
// either call stops the transfer at once and becomes the request's result.
class UpdateHTTPReceiver {
 public:
  virtual ~UpdateHTTPReceiver() = default;
  // Once, when the header section of the final response is in, before any body byte.
  virtual std::optional<BridgeUpdateFailure> response(const UpdateHTTPResponse& response) = 0;
  // For each piece of the body as it arrives.
  virtual std::optional<BridgeUpdateFailure> bytes(std::span<const char> piece) = 0;
};

struct UpdateHTTPRequest {
  WebURL url;
  std::optional<std::string> accept;  // the Accept header field, when wanted
  // Asks for the bytes from this offset on ("Range: bytes=N-"), and with ifRange only while
  // the resource is still the version that validator named ("If-Range").
  std::optional<std::int64_t> rangeStart{};
  std::optional<std::string> ifRange{};
};

// Sends the request and feeds the final response to `receiver`. Failures:
//   untrustedURL     `request.url` or the URL of a redirect's target as the transport reads
//                    it does not pass the trust rule before it would be contacted (a refused
//                    redirect target is not an error: its 3xx response is the result);
//   network          the connection was cut off during the transfer (a sentence of ours
//                    naming the update host), the transport failed otherwise (with its
//                    own text), the session's idle or whole
//                    time limit passed ("Timeout was reached"), `stop` was requested, or more
//                    than 16 redirects;
//   anything the receiver returned.
// Blocks the calling thread; any thread.
[[nodiscard]] Result<UpdateHTTPResponse, BridgeUpdateFailure> sendUpdateRequest(
    const BridgeUpdateSession& session, const UpdateHTTPRequest& request,
    UpdateHTTPReceiver& receiver, const std::stop_token& stop = {});

}  // namespace mevaro
