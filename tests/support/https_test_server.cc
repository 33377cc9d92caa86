/*
 * A loopback HTTPS test server. The constructor makes a self-signed authority and a server
 * certificate on P-256 keys, writes the authority's PEM into a fresh temporary directory, listens
 * on a kernel-chosen port and starts the acceptor thread. acceptLoop polls the listener and a wake
 * pipe, and hands each accepted socket to its own thread running serve. serve does the TLS
 * handshake, reads one request head, records it, and passes it to the handler for its path or
 * answers 404. All shared fields live in State under its mutex. The destructor stops accepting,
 * shuts down open sockets, then joins the acceptor before the connection threads.
 */
#include "support/https_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace mevaro::testing {

namespace {

// Every setup failure ends the process after printing OpenSSL's error queue; nothing returns an
// error to the caller.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "https test server: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Both issuer and subject are set in the context because values such as "hash" and "keyid:always"
// take key identifiers from them. The extension is freed here, since X509_add_ext adds a copy.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  require(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
  X509_EXTENSION_free(extension);
}

// Version value 2 means X.509 v3. Validity runs from one hour before now to one day after. The
// issuer is left for the caller to set.
X509* makeCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  X509* certificate = X509_new();
  require(certificate != nullptr, "X509_new");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return certificate;
}

// The memory BIO owns data, so the text is copied into the string before the BIO is freed.
std::string pem(X509* certificate) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(bio != nullptr && PEM_write_bio_X509(bio, certificate) == 1, "PEM");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace

bool HttpsTestConnection::respond(int status, std::string_view body,
                                  const std::vector<std::pair<std::string, std::string>>& fields) {
  // Every status gets the reason phrase "Status". For example, respond(404, "not found") sends
  // "HTTP/1.1 404 Status", then Content-Length: 9 and Connection: close.
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const auto& [name, value] : fields)
    head.append(name).append(": ").append(value).append("\r\n");
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  // The body is not sent when the head fails.
  return send(head) && send(body);
}

// Owned through a shared_ptr by the server. The acceptor and connection threads use raw pointers
// to it, which holds only because the destructor joins them all first. stopping, handlers,
// requests, openSockets and connections are read and written under mutex.
struct HttpsTestServer::State {
  SSL_CTX* context = nullptr;
  int listener = -1;
  // A byte written to wakeWrite makes wakeRead readable, which ends the acceptor's indefinite
  // poll.
  int wakeRead = -1;
  int wakeWrite = -1;
  std::uint16_t port = 0;
  std::filesystem::path directory;
  std::thread acceptor;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  std::vector<HttpsTestRequest> requests;
  std::set<int> openSockets;
  std::vector<std::thread> connections;

  void acceptLoop();
  void serve(int socket);
};

namespace {

class Connection : public HttpsTestConnection {
 public:
  Connection(SSL* ssl, HttpsTestServer::State& state) : ssl_(ssl), state_(state) {}

  // Loops until every byte is written. Any non-positive SSL_write result gives false, including
  // one caused by the destructor shutting the socket down.
  bool send(std::string_view bytes) override {
    while (!bytes.empty()) {
      const int written = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (written <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  bool pause(std::chrono::milliseconds duration) override {
    std::unique_lock lock(state_.mutex);
    // wait_for returns true when stopping became true, so pause gives false on stop and true once
    // the full duration has passed.
    return !state_.stopped.wait_for(lock, duration, [&] { return state_.stopping; });
  }

 private:
  SSL* ssl_;
  HttpsTestServer::State& state_;
};

// The request head, parsed; nothing when the client sent no complete head.
std::optional<HttpsTestRequest> readRequest(SSL* ssl) {
  std::string head;
  char chunk[4096];
  // The size check runs before each read, so the head can reach just over 65536 bytes, by at most
  // one more 4096-byte chunk. Bytes after the blank line, such as a body, are ignored.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > 65536) return std::nullopt;
    const int got = SSL_read(ssl, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    head.append(chunk, static_cast<std::size_t>(got));
  }
  HttpsTestRequest request;
  std::size_t lineEnd = head.find("\r\n");
  // For "GET /feed?x=1 HTTP/1.1" this yields method "GET" and target "/feed?x=1". A line without
  // two spaces makes the request unreadable.
  const std::string requestLine = head.substr(0, lineEnd);
  const auto firstSpace = requestLine.find(' ');
  const auto secondSpace = requestLine.find(' ', firstSpace + 1);
  if (firstSpace == std::string::npos || secondSpace == std::string::npos) return std::nullopt;
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  // Each pass takes the line after the previous CRLF and stops at the empty line that ends the
  // head. Lines without a colon are skipped and names are lower-cased. Leading spaces and tabs of
  // a value are trimmed (an all-blank value becomes empty), trailing ones are kept, and a repeated
  // name keeps its last value.
  for (std::size_t start = lineEnd + 2;; start = lineEnd + 2) {
    lineEnd = head.find("\r\n", start);
    if (lineEnd == start || lineEnd == std::string::npos) break;
    const std::string line = head.substr(start, lineEnd - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    request.fields[name] = value;
  }
  return request;
}

}  // namespace

void HttpsTestServer::State::acceptLoop() {
  while (true) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    // Failures such as an interrupted poll are retried.
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before accept, so a stop wins even while a connection is pending.
    if (fds[1].revents != 0) return;
    const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) continue;
    std::lock_guard lock(mutex);
    // The destructor may set stopping between poll and accept. Checking under the same lock that
    // registers the thread means no connection thread is added after the destructor's swap.
    if (stopping) {
      ::close(socket);
      return;
    }
    openSockets.insert(socket);
    connections.emplace_back([this, socket] { serve(socket); });
  }
}

void HttpsTestServer::State::serve(int socket) {
  SSL* ssl = SSL_new(context);
  // When the handshake or the read fails, no request is recorded and SSL_shutdown is skipped.
  if (ssl != nullptr && SSL_set_fd(ssl, socket) == 1 && SSL_accept(ssl) == 1) {
    if (auto request = readRequest(ssl)) {
      Handler handler;
      {
        std::lock_guard lock(mutex);
        // Recorded even when no handler matches and the reply is 404.
        requests.push_back(*request);
        // The query is cut off before lookup, so "/feed?x=1" finds the handler for "/feed".
        const std::string path = request->target.substr(0, request->target.find('?'));
        if (const auto found = handlers.find(path); found != handlers.end()) {
          // The handler is copied under the lock and run outside it, so handlers run concurrently
          // and handle() can replace a mapping meanwhile.
          handler = found->second;
        }
      }
      Connection connection(ssl, *this);
      if (handler) {
        handler(*request, connection);
      } else {
        connection.respond(404, "not found");
      }
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // The socket leaves openSockets and is closed under the lock, so the destructor's shutdown loop
  // never reaches a descriptor that is already closed or reused.
  std::lock_guard lock(mutex);
  openSockets.erase(socket);
  ::close(socket);
}

HttpsTestServer::HttpsTestServer(std::vector<std::string> hostNames)
    : state_(std::make_shared<State>()) {
  require(!hostNames.empty(), "no host name");
  // A client that hangs up mid-response must not end the process.
  ::signal(SIGPIPE, SIG_IGN);

  EVP_PKEY* authorityKey = EVP_EC_gen("P-256");
  EVP_PKEY* serverKey = EVP_EC_gen("P-256");
  require(authorityKey != nullptr && serverKey != nullptr, "keys");
  // The authority is self-signed: its issuer name is its own subject, and it is signed with its
  // own key.
  X509* authority = makeCertificate(authorityKey, "Mevaro Test Authority", 1);
  X509_set_issuer_name(authority, X509_get_subject_name(authority));
  addExtension(authority, authority, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority, authority, NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(authority, authority, NID_subject_key_identifier, "hash");
  require(X509_sign(authority, authorityKey, EVP_sha256()) > 0, "sign authority");

  // The server certificate takes the first host name as common name and serial 2, and is signed
  // with the authority's key.
  X509* server = makeCertificate(serverKey, hostNames.front(), 2);
  X509_set_issuer_name(server, X509_get_subject_name(authority));
  std::string names;
  // For {"a.test", "b.test"} this builds "DNS:a.test,DNS:b.test".
  for (const std::string& host : hostNames) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  addExtension(server, authority, NID_subject_alt_name, names.c_str());
  addExtension(server, authority, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server, authority, NID_ext_key_usage, "serverAuth");
  addExtension(server, authority, NID_authority_key_identifier, "keyid:always");
  require(X509_sign(server, authorityKey, EVP_sha256()) > 0, "sign server");

  // Falls back to /tmp when TMPDIR is unset or empty. mkdtemp rewrites the XXXXXX in place, which
  // is why pattern.data() is passed.
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mevaro-https-XXXXXX";
  require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  state_->directory = pattern;
  {
    std::FILE* file = std::fopen((state_->directory / "authority.pem").c_str(), "w");
    require(file != nullptr, "authority file");
    const std::string text = pem(authority);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  state_->context = SSL_CTX_new(TLS_server_method());
  require(state_->context != nullptr, "SSL_CTX_new");
  SSL_CTX_set_min_proto_version(state_->context, TLS1_2_VERSION);
  require(SSL_CTX_use_certificate(state_->context, server) == 1 &&
              SSL_CTX_use_PrivateKey(state_->context, serverKey) == 1,
          "server certificate");
  // The context took its own references, so the local certificates and keys can be freed.
  X509_free(server);
  X509_free(authority);
  EVP_PKEY_free(serverKey);
  EVP_PKEY_free(authorityKey);

  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  require(
      state_->listener >= 0 &&
          ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(state_->listener, 64) == 0 &&
          ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
      "listen");
  state_->port = ntohs(address.sin_port);
  int pipeEnds[2];
  require(::pipe2(pipeEnds, O_CLOEXEC) == 0, "pipe");
  state_->wakeRead = pipeEnds[0];
  state_->wakeWrite = pipeEnds[1];
  // Started last, once every field the loop reads is set.
  state_->acceptor = std::thread([state = state_.get()] { state->acceptLoop(); });
}

// Order matters. Pause waiters are notified and the acceptor is woken through the pipe. The
// acceptor is joined first so no new connection thread can appear. Connection threads are swapped
// out and joined outside the lock, because serve needs the lock to finish.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Unblock handlers that wait for a client that has stopped reading or writing.
    for (const int socket : state_->openSockets) ::shutdown(socket, SHUT_RDWR);
  }
  state_->stopped.notify_all();
  [[maybe_unused]] const auto woken = ::write(state_->wakeWrite, "x", 1);
  state_->acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(state_->mutex);
    connections.swap(state_->connections);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(state_->listener);
  ::close(state_->wakeRead);
  ::close(state_->wakeWrite);
  SSL_CTX_free(state_->context);
  std::error_code ignored;
  // Removal errors are ignored.
  std::filesystem::remove_all(state_->directory, ignored);
}

// Replaces any earlier handler for the same path. It applies to requests whose lookup happens
// afterwards.
void HttpsTestServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handlers[path] = std::move(handler);
}

std::uint16_t HttpsTestServer::port() const { return state_->port; }

std::filesystem::path HttpsTestServer::certificateAuthorityFile() const {
  return state_->directory / "authority.pem";
}

std::string HttpsTestServer::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(state_->port);
}

std::vector<HttpsTestRequest> HttpsTestServer::requests() const {
  // Returns a copy taken under the lock, so it can be read while connections are still being
  // served.
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace mevaro::testing
