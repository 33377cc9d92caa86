#pragma once

// Plain HTTP over the loopback interface, for tests that talk to a running bridge process.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace mevaro::testing {

// A connected socket that has sent `request`, or -1.
inline int sendRequest(std::uint16_t port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes (or 10 s pass without data); closes `fd`.
inline std::string readToEnd(int fd) {
  std::string response;
  char buffer[4096];
  ssize_t got;
  while (fd >= 0 && (got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    response.append(buffer, static_cast<std::size_t>(got));
  }
  if (fd >= 0) close(fd);
  return response;
}

// One request over a fresh connection; the whole response.
inline std::string roundTrip(std::uint16_t port, const std::string& request) {
  return readToEnd(sendRequest(port, request));
}

inline std::string bodyOf(const std::string& response) {
  const auto split = response.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : response.substr(split + 4);
}

}  // namespace mevaro::testing
