// A bare C++ client for the completion figures, run by bench/bridge_bench.py against the
// bridge it starts:
//
//   completion_pair_client PORT TOKEN SCRIPT ROUNDS PROMPT_BYTES [--limit]
//
// Each round is one pair: SCRIPT started directly with the prompt on its standard input, then
// the same prompt as a completion through the bridge (whose local command is SCRIPT), the body
// sent on one connection. Load that drifts during the run falls on both halves of a pair alike,
// so the figure is the median of the pairs' differences, not a difference of two medians.
//
// With --limit each round also sends the whole request's bytes over loopback to a sink in this
// process that reads them and answers: a direct start plus that send is the physical limit of
// a completion (the bytes must cross a socket and a pipe; nothing else is needed), and the
// figure is the median of the rounds' bridge / limit.
//
// Prints one JSON object of milliseconds and ratios. The script must read its whole input
// before it writes (as `cat >/dev/null; echo ok` does): the direct start writes the input,
// then reads the output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

double secondsSince(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void writeAll(int fd, const char* bytes, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) die("write");
    done += static_cast<std::size_t>(n);
  }
}

// Reads to the end; keeps the first bytes only (enough for a status line).
std::string readToEnd(int fd) {
  std::string head;
  static char chunk[1 << 18];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) die("read");
    if (n == 0) return head;
    if (head.size() < 256) head.append(chunk, static_cast<std::size_t>(n));
  }
}

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    die("connect");
  }
  return fd;
}

// One exchange: connect, send `request`, read the answer to its end.
double exchange(std::uint16_t port, const std::string& request, bool expectOk) {
  const auto started = Clock::now();
  const int fd = connectTo(port);
  writeAll(fd, request.data(), request.size());
  const std::string reply = readToEnd(fd);
  ::close(fd);
  const double seconds = secondsSince(started);
  if (expectOk && reply.rfind("HTTP/1.1 200 ", 0) != 0) {
    std::fprintf(stderr, "the bridge answered: %.200s\n", reply.c_str());
    std::exit(1);
  }
  return seconds;
}

// The script started the way the bridge starts it: a session of its own, the prompt on
// standard input, both outputs read to their end.
double startDirectly(const char* script, const std::string& prompt) {
  const auto started = Clock::now();
  int input[2], output[2], error[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 ||
      ::pipe2(error, O_CLOEXEC) != 0) {
    die("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* const arguments[] = {const_cast<char*>(script), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, script, &actions, &attributes, arguments, environ) != 0) die("spawn");
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  ::close(error[1]);
  writeAll(input[1], prompt.data(), prompt.size());
  ::close(input[1]);
  readToEnd(output[0]);
  readToEnd(error[0]);
  ::close(output[0]);
  ::close(error[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return secondsSince(started);
}

// A loopback server that reads `size` bytes from each connection, answers a short status
// line and closes: the far end of the physical limit's send.
class Sink {
 public:
  explicit Sink(std::size_t size) : size_(size) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) die("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      die("listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Sink() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    static char chunk[1 << 18];
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      for (std::size_t received = 0; received < size_;) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, size_ - received));
        if (n <= 0) break;
        received += static_cast<std::size_t>(n);
      }
      static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      writeAll(fd, kAnswer, sizeof kAnswer - 1);
      ::close(fd);
    }
  }

  std::size_t size_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

double percentile(std::vector<double> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const double at = fraction * static_cast<double>(samples.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, samples.size() - 1);
  const double weight = at - static_cast<double>(below);
  return samples[below] * (1 - weight) + samples[above] * weight;
}

}  // namespace

int main(int argc, char** argv) {
  const bool limit = argc == 7 && std::strcmp(argv[6], "--limit") == 0;
  if (argc != 6 && !limit) {
    std::fprintf(stderr, "usage: %s PORT TOKEN SCRIPT ROUNDS PROMPT_BYTES [--limit]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  const std::string token = argv[2];
  const char* script = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));
  const std::size_t promptBytes = std::strtoull(argv[5], nullptr, 10);

  // One user message whose content is the prompt.
  std::string body = R"({"model":"local","messages":[{"role":"user","content":""}]})";
  body.insert(body.size() - 4, promptBytes, 'a');
  const std::string prompt(promptBytes, 'a');
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  Sink sink(request.size());

  // Warmed up: a few rounds for small prompts, whose figures are a fraction of a millisecond;
  // one for large ones.
  for (int i = 0, warmUps = promptBytes < (std::size_t{1} << 20) ? 20 : 1; i < warmUps; ++i) {
    startDirectly(script, prompt);
    if (limit) exchange(sink.port(), request, true);
    exchange(port, request, true);
  }
  std::vector<double> direct, loopback, through, added, toDirect, toLimit;
  for (int i = 0; i < rounds; ++i) {
    const double d = startDirectly(script, prompt);
    const double l = limit ? exchange(sink.port(), request, true) : 0;
    const double t = exchange(port, request, true);
    direct.push_back(d);
    loopback.push_back(l);
    through.push_back(t);
    added.push_back(t - d);
    toDirect.push_back(t / d);
    toLimit.push_back(t / (d + l));
  }
  std::printf(
      "{\"pairs\": %d, \"direct_start_p50_ms\": %.4f, \"through_bridge_p50_ms\": %.4f, "
      "\"added_p50_ms\": %.4f, \"added_p25_ms\": %.4f, \"added_p75_ms\": %.4f, "
      "\"ratio_to_direct_p50\": %.4f",
      rounds, percentile(direct, 0.5) * 1000, percentile(through, 0.5) * 1000,
      percentile(added, 0.5) * 1000, percentile(added, 0.25) * 1000, percentile(added, 0.75) * 1000,
      percentile(toDirect, 0.5));
  if (limit) {
    std::printf(", \"loopback_send_p50_ms\": %.4f, \"ratio_to_limit_p50\": %.4f",
                percentile(loopback, 0.5) * 1000, percentile(toLimit, 0.5));
  }
  std::printf("}\n");
  return 0;
}
