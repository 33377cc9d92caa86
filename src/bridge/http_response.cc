#include "bridge/http_response.h"

namespace mevaro {

std::string BridgeHTTPResponse::serialized() const {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";

  // One allocation for the whole response, so a large body is copied exactly once.
  std::string out;
  out.reserve(head.size() + body.size());
  out += head;
  out += body;
  return out;
}

std::string BridgeHTTPResponse::reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status " + std::to_string(status);
  }
}

BridgeHTTPResponse BridgeHTTPResponse::json(int status, const nlohmann::json& object) {
  BridgeHTTPResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  // nlohmann's objects are std::maps, so keys come out sorted. The strict handler turns a
  // string with invalid UTF-8 into a type_error, which must not escape: such an object
  // becomes an empty body.
  try {
    response.body = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    response.body.clear();
  }
  return response;
}

}  // namespace mevaro
