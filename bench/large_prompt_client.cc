// A bare C++ client for the completion figures: sends a completion to a running bridge over
// loopback and starts the same script directly with the same input, interleaved, and prints
// the medians as JSON. bench/bridge_bench.py starts the bridge and runs this with it:
//
//   large_prompt_client PORT TOKEN SCRIPT ROUNDS [PROMPT_BYTES]
//
// Without PROMPT_BYTES the body is 16 MiB, the prompt filling all of it but the envelope.
//
// The script must read its whole input before it writes (as `cat >/dev/null; echo ok` does):
// the direct start writes the input, then reads the output.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

void writeAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) die("write");
    done += static_cast<std::size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) die("read");
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

double throughBridge(int port, const std::string& request) {
  const auto started = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    die("connect");
  }
  writeAll(fd, request);
  const std::string reply = readAll(fd);
  ::close(fd);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (reply.rfind("HTTP/1.1 200 ", 0) != 0) {
    std::fprintf(stderr, "the bridge answered: %.200s\n", reply.c_str());
    std::exit(1);
  }
  return seconds;
}

// The script started the way the bridge starts it: a session of its own, the prompt on
// standard input, both outputs read to their end.
double spawnedDirectly(const char* script, const std::string& prompt) {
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
  writeAll(input[1], prompt);
  ::close(input[1]);
  readAll(output[0]);
  readAll(error[0]);
  ::close(output[0]);
  ::close(error[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(Clock::now() - started).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s PORT TOKEN SCRIPT ROUNDS [PROMPT_BYTES]\n", argv[0]);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string token = argv[2];
  const char* script = argv[3];
  const int rounds = std::max(1, std::atoi(argv[4]));

  // One user message; by default its content fills the body to exactly 16 MiB.
  const std::string envelope = R"({"model":"local","messages":[{"role":"user","content":""}]})";
  const std::size_t promptBytes =
      argc == 6 ? std::strtoull(argv[5], nullptr, 10) : (std::size_t{16} << 20) - envelope.size();
  std::string body = envelope;
  body.insert(body.size() - 4, promptBytes, 'a');
  const std::string prompt(promptBytes, 'a');
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      token + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

  // Warmed up: a few times each for small prompts, whose figures are a fraction of a
  // millisecond; once for large ones.
  for (int i = 0, warmUps = promptBytes < (std::size_t{1} << 20) ? 20 : 1; i < warmUps; ++i) {
    throughBridge(port, request);
    spawnedDirectly(script, prompt);
  }
  std::vector<double> through, direct;
  for (int i = 0; i < rounds; ++i) {
    through.push_back(throughBridge(port, request));
    direct.push_back(spawnedDirectly(script, prompt));
  }
  const double t = median(through), d = median(direct);
  std::printf(
      "{\"through_bridge_ms\": %.3f, \"spawned_directly_ms\": %.3f, \"added_ms\": %.3f, "
      "\"ratio_to_direct\": %.3f}\n",
      t * 1000, d * 1000, (t - d) * 1000, t / d);
  return 0;
}
