#pragma once

// A small HTTPS/1.1 server on 127.0.0.1 for tests and benchmarks of HTTPS clients. It makes
// its own certificate authority and a server certificate for the given host names when it
// starts, so a client that trusts certificateAuthorityFile() and routes the names to port()
// (libcurl's CONNECT_TO: connectTo()) talks to it with real URLs. Every connection carries one
// request and is closed after its handler returns. Handlers run on a thread of their own per
// connection; the server stops and joins them all when it goes. Needs no test framework.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mevaro::testing {

struct HttpsTestRequest {
  std::string method;
  std::string target;                         // as sent, with any query
  std::map<std::string, std::string> fields;  // header fields, names lower-cased
};

class HttpsTestConnection {
 public:
  virtual ~HttpsTestConnection() = default;
  // Sends raw bytes; false once the client is gone or the server stops.
  virtual bool send(std::string_view bytes) = 0;
  // A whole response with Content-Length and "Connection: close" after `fields`.
  bool respond(int status, std::string_view body,
               const std::vector<std::pair<std::string, std::string>>& fields = {});
  // Waits `duration`; returns early with false when the server stops.
  virtual bool pause(std::chrono::milliseconds duration) = 0;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(const HttpsTestRequest&, HttpsTestConnection&)>;

  // Certificate names: the first is also the subject's common name. Aborts when the
  // certificates, the temporary directory or the socket cannot be made.
  explicit HttpsTestServer(std::vector<std::string> hostNames);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  // Serves requests for `path` (the target without its query); other paths get 404.
  void handle(const std::string& path, Handler handler);

  std::uint16_t port() const;
  // PEM of the certificate authority that signed the server's certificate.
  std::filesystem::path certificateAuthorityFile() const;
  // "HOST:443:127.0.0.1:PORT": connections to HOST on 443 reach this server.
  std::string connectTo(const std::string& host) const;
  // Every request received so far, in order of arrival.
  std::vector<HttpsTestRequest> requests() const;

  struct State;  // the implementation's

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mevaro::testing
