#!/usr/bin/env python3
"""End-to-end figures of the running bridge, from one run on one machine.

Starts the bridge executable (release build by default) in private directories, drives it
over loopback sockets and prints medians, ratios and the aims they are held against:

  b  16 concurrent completions of a 200 ms local command            aim: all within 220 ms
     (and the same 16 scripts spawned directly at once)
  c  a 16 MiB prompt end to end                                     aim: < 100 ms
     and against the same script started directly with the same input, medians of the
     same run; from the bare C++ client, against a direct start plus a loopback send of
     the same bytes (the physical limit)                            aim: <= 1.3x
     with requests that stop after the upload, after the JSON parse and after the prompt
     is built, the stages measured inside the bridge by large_prompt_bench (when built),
     and the worst small request answered meanwhile                 aim: < 500 ms
  d  GET /v1/models with no tools installed
  e  idle memory of the headless bridge                             aim: < 8 MB resident
     and start-up until bridge.json is written, no tools installed  aim: < 50 ms
  f  sixteen clients at once, each sending a 16 MiB body of one shape (nested arrays,
     nested objects, a valid request whose ignored member holds millions of {}, a
     16 MiB prompt): the bridge's peak resident memory             aim: <= 16 x 40 MiB
     its resident memory once they are answered                    aim: back near idle
     and the slowest answer                                         aim: < 1 s

First come the headline figures, from the bare C++ client (completion_pair_client), which
sends each body on one connection and pairs every completion with a direct start of the same
script just before it, so that load drifting during the run falls on both halves of a pair:

  completion_added_p50_ms    the p50 of 300 pairs' differences (completion through the bridge
                             minus the direct start) with a trivial local command, the machine
                             as the bench finds it                   aim: <= 0.3 ms
  completion_added_half_busy_p50_ms  the same while the bench keeps half the processors busy
                             (one spinning process per two processors, bounded in time and
                             ended by the bench)                      aim: <= 0.5 ms
  large_prompt_to_limit_p50  a 15 MiB prompt through the bridge against its physical limit in
                             the same round: a direct start with that prompt plus a loopback
                             send of the same request bytes to a sink that reads them
                                                                    aim: <= 1.3x
  idle_resident_mb           the idle headless bridge's resident memory   aim: <= 8 MB
  headless_start_ms          a headless start until bridge.json names the port (median of
                             the idle starts), no tools installed           aim: <= 50 ms

Each run records how busy the machine's processors were meanwhile (busy_share, from
/proc/stat) and the load average: the bench cannot make a shared machine quiet, only say how
quiet it was.

Two figures of the machine put the others in proportion: the time to start /bin/true and
the time to touch 16 MiB of fresh memory (page faults).

With --soak N it also runs the end-to-end soak test (tests/e2e-node/soak.test.mjs) with N
sequential completions against the same executable.

Usage: bench/bridge_bench.py [--bridge PATH] [--quick] [--headline] [--only PARTS] [--json]
                             [--soak [N]]
"""

import argparse
import json
import mmap
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTAINER = "Q4ZT7RW2NX.net.lumquist.mevaro"
MIB = 1024 * 1024


class Bridge:
    """One bridge process with its own HOME, XDG directories, TMPDIR and PATH."""

    def __init__(self, executable, scripts=None, local=None):
        self.root = tempfile.mkdtemp(prefix="mevaro-bench-")
        self.dirs = {}
        for name in ("home", "config", "data", "tmp", "bin"):
            self.dirs[name] = os.path.join(self.root, name)
            os.mkdir(self.dirs[name])
        for name, text in (scripts or {}).items():
            path = os.path.join(self.dirs["bin"], name)
            with open(path, "w") as f:
                f.write(text)
            os.chmod(path, 0o755)
        if local:
            with open(os.path.join(self.dirs["config"], "net.lumquist.mevaro.bridge.json"), "w") as f:
                json.dump({
                    "BridgeLocalCommandExecutablePath": os.path.join(self.dirs["bin"], local),
                    "BridgeLocalCommandArguments": [],
                    "BridgeLocalCommandTimeoutSeconds": 600,
                    "BridgeLocalCommandEnabled": True,
                }, f)
        env = {
            "HOME": self.dirs["home"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_DATA_HOME": self.dirs["data"],
            "TMPDIR": self.dirs["tmp"],
            "PATH": self.dirs["bin"] + ":/usr/bin:/bin",
        }
        descriptor_path = os.path.join(self.dirs["data"], CONTAINER, "bridge.json")
        started = time.perf_counter()
        self.process = subprocess.Popen([executable], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = started + 20
        while True:
            try:
                with open(descriptor_path) as f:
                    descriptor = json.load(f)
                if descriptor.get("port"):
                    break
            except (OSError, ValueError):
                pass
            if time.perf_counter() > deadline or self.process.poll() is not None:
                self.stop()
                raise RuntimeError("the bridge did not publish bridge.json")
            time.sleep(0.0002)
        self.startup_seconds = time.perf_counter() - started
        self.port = descriptor["port"]
        self.token = descriptor["token"]

    def script_path(self, name):
        return os.path.join(self.dirs["bin"], name)

    def memory_kib(self):
        """Resident, proportional and private sizes from /proc/<pid>/smaps_rollup."""
        figures = {}
        with open("/proc/%d/smaps_rollup" % self.process.pid) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 3 and parts[2] == "kB":
                    figures[parts[0].rstrip(":")] = int(parts[1])
        return figures

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def request(self, method="GET", path="/v1/models", body=b""):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n" % (
            method, path, self.token)
        if body or method == "POST":
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode() + b"\r\n" + body

    def completion(self, model, content):
        body = json.dumps({"model": model, "messages": [{"role": "user", "content": content}]})
        return self.request("POST", "/v1/chat/completions", body.encode())


def exchange(port, data, timeout=120):
    """Sends `data`, reads until the server closes; returns (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        chunks = []
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
    reply = b"".join(chunks)
    head, _, body = reply.partition(b"\r\n\r\n")
    status = int(head.split(b" ", 2)[1]) if head else 0
    return status, body


def timed(function, *args):
    started = time.perf_counter()
    result = function(*args)
    return time.perf_counter() - started, result


def spawn_directly(path, prompt):
    """The script run the way the bridge runs it: its own session, prompt on standard input,
    both outputs read to their end."""
    process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    out, _ = process.communicate(prompt)
    return out


def ms(seconds):
    return seconds * 1000


def bench_machine(rounds):
    spawn = [timed(subprocess.run, ["/bin/true"])[0] for _ in range(rounds)]
    touches = []
    for _ in range(5):
        # A fresh anonymous mapping each time: the allocator would hand back pages already
        # touched.
        started = time.perf_counter()
        block = mmap.mmap(-1, 16 * MIB)
        for i in range(0, len(block), mmap.PAGESIZE):
            block[i] = 1
        touches.append(time.perf_counter() - started)
        block.close()
    return {"start_bin_true_ms": ms(statistics.median(spawn)),
            "touch_16mib_fresh_memory_ms": ms(statistics.median(touches))}


def all_at_once(count, work):
    threads = [threading.Thread(target=work) for _ in range(count)]
    started = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - started


def bench_concurrent(executable, rounds):
    slow = "#!/bin/sh\ncat >/dev/null\nsleep 0.2\necho ok\n"
    bridge = Bridge(executable, {"slow": slow}, local="slow")
    try:
        request = bridge.completion("local", "Summarise the meeting.")
        statuses = []
        through, direct = [], []
        for _ in range(rounds):
            through.append(all_at_once(16, lambda: statuses.append(exchange(bridge.port, request)[0])))
            direct.append(all_at_once(16, lambda: spawn_directly(bridge.script_path("slow"), b"x")))
        assert statuses == [200] * len(statuses), statuses
        single = statistics.median(timed(spawn_directly, bridge.script_path("slow"), b"x")[0]
                                   for _ in range(rounds))
        return {"all_16_done_ms": ms(statistics.median(through)),
                "same_16_spawned_directly_ms": ms(statistics.median(direct)),
                "one_spawned_directly_ms": ms(single),
                "ratio_to_direct": statistics.median(through) / statistics.median(direct)}
    finally:
        bridge.stop()


def in_process_stages():
    """The medians of large_prompt_bench, when the release build has it."""
    path = os.path.join(ROOT, "build", "release", "bin", "large_prompt_bench")
    if not os.access(path, os.X_OK):
        return {}
    out = subprocess.run([path, "--benchmark_format=json", "--benchmark_repetitions=5",
                          "--benchmark_report_aggregates_only=true"],
                         capture_output=True, text=True, check=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].split("/")[0]
            figures["in_process_%s_ms" % name] = b["real_time"]
    return figures


CLIENT = os.path.join(ROOT, "build", "release", "bin", "completion_pair_client")
# The body around the prompt, as completion_pair_client writes it.
ENVELOPE_BYTES = len('{"model":"local","messages":[{"role":"user","content":""}]}')


def run_pairs(bridge, script, rounds, prompt_bytes, limit=False):
    """The bare C++ client's pairs through `bridge` and of the direct start of `script`,
    with how busy the machine was meanwhile."""
    command = [CLIENT, str(bridge.port), bridge.token, bridge.script_path(script), str(rounds),
               str(prompt_bytes)]
    if limit:
        command.append("--limit")
    before = cpu_times()
    figures = json.loads(subprocess.run(command, capture_output=True, text=True,
                                        check=True).stdout)
    figures["busy_share"] = busy_share(before, cpu_times())
    figures["load_average_1min"] = os.getloadavg()[0]
    return figures


def cpu_times():
    """The machine's (busy, all) processor time from /proc/stat, in ticks."""
    with open("/proc/stat") as f:
        ticks = [int(t) for t in f.readline().split()[1:9]]
    idle = ticks[3] + ticks[4]  # idle, iowait
    return sum(ticks) - idle, sum(ticks)


def busy_share(before, after):
    return (after[0] - before[0]) / max(1, after[1] - before[1])


class HalfBusy:
    """Keeps half the machine's processors busy while it is open: one spinning process per two
    processors, each ending by itself after `seconds` should the bench not end it first."""

    SPIN = "import time\nend = time.monotonic() + %f\nwhile time.monotonic() < end: pass\n"

    def __init__(self, seconds=600):
        self.seconds = seconds
        self.spinners = []

    def __enter__(self):
        for _ in range(max(1, (os.cpu_count() or 2) // 2)):
            self.spinners.append(subprocess.Popen([sys.executable, "-c", self.SPIN % self.seconds]))
        time.sleep(0.5)  # the spinners have started and the scheduler has spread them
        return self

    def __exit__(self, *exc):
        for spinner in self.spinners:
            spinner.kill()
        for spinner in self.spinners:
            spinner.wait()


def bench_headline(executable, small_rounds, large_rounds, idle):
    """The headline figures, each from pairs of the same run; `idle()` gives part e's figures
    (measured once, shared with part e)."""
    if not os.access(CLIENT, os.X_OK):
        sys.exit("no %s (cmake --build --preset release)" % CLIENT)
    trivial = "#!/bin/sh\ncat >/dev/null\necho ok\n"
    bridge = Bridge(executable, {"trivial": trivial}, local="trivial")
    try:
        prompt = len("Summarise the meeting.")
        quiet = run_pairs(bridge, "trivial", small_rounds, prompt)
        with HalfBusy():
            busy = run_pairs(bridge, "trivial", small_rounds, prompt)
        large = run_pairs(bridge, "trivial", large_rounds, 15 * MIB, limit=True)
    finally:
        bridge.stop()
    resting = idle()
    return {
        "completion_direct_start_p50_ms": quiet["direct_start_p50_ms"],
        "completion_through_bridge_p50_ms": quiet["through_bridge_p50_ms"],
        "completion_added_p50_ms": quiet["added_p50_ms"],
        "completion_added_iqr_ms": quiet["added_p75_ms"] - quiet["added_p25_ms"],
        "completion_busy_share": quiet["busy_share"],
        "completion_half_busy_direct_start_p50_ms": busy["direct_start_p50_ms"],
        "completion_added_half_busy_p50_ms": busy["added_p50_ms"],
        "completion_added_half_busy_iqr_ms": busy["added_p75_ms"] - busy["added_p25_ms"],
        "completion_half_busy_busy_share": busy["busy_share"],
        "large_prompt_through_bridge_p50_ms": large["through_bridge_p50_ms"],
        "large_prompt_direct_start_p50_ms": large["direct_start_p50_ms"],
        "large_prompt_loopback_send_p50_ms": large["loopback_send_p50_ms"],
        "large_prompt_to_direct_p50": large["ratio_to_direct_p50"],
        "large_prompt_to_limit_p50": large["ratio_to_limit_p50"],
        "large_prompt_busy_share": large["busy_share"],
        "idle_resident_mb": resting["idle_resident_mb"],
        "headless_start_ms": resting["startup_to_descriptor_ms"],
    }


def bench_large_prompt(executable, rounds):
    discard = "#!/bin/sh\ncat >/dev/null\necho ok\n"
    bridge = Bridge(executable, {"discard": discard}, local="discard")
    try:
        envelope = '{"model":"%s","messages":[{"role":"user","content":"%s"}]}'

        def body(model):
            filler = 16 * MIB - len(envelope % (model, ""))
            return (envelope % (model, "a" * filler)).encode()
        cases = {
            # Refused at the first byte of the JSON: the upload and the HTTP parse.
            "upload": (bridge.request("POST", "/v1/chat/completions", b"x" * (16 * MIB)), 400),
            # Parsed, then refused for its model.
            "parsed": (bridge.request("POST", "/v1/chat/completions", body("nope")), 400),
            # Parsed and flattened into a prompt; the tool is not installed.
            "prompt_built": (bridge.request("POST", "/v1/chat/completions", body("claude")), 503),
            # The whole way, with the prompt written to a local command.
            "end_to_end": (bridge.request("POST", "/v1/chat/completions", body("local")), 200),
        }
        samples = {name: [] for name in cases}
        for _ in range(rounds):
            for name, (data, expected) in cases.items():
                seconds, (status, reply) = timed(exchange, bridge.port, data)
                assert status == expected, (name, status, reply[:200])
                samples[name].append(seconds)
        medians = {name: statistics.median(s) for name, s in samples.items()}
        direct = statistics.median(
            timed(spawn_directly, bridge.script_path("discard"), b"a" * (16 * MIB))[0]
            for _ in range(rounds))

        # Small requests while another client uploads 16 MiB and the bridge parses it.
        small = bridge.request()
        worst, answered = 0.0, 0
        for _ in range(rounds):
            done = threading.Event()

            def upload():
                exchange(bridge.port, cases["end_to_end"][0])
                done.set()
            t = threading.Thread(target=upload)
            t.start()
            while not done.is_set():
                seconds, (status, _) = timed(exchange, bridge.port, small)
                assert status == 200
                worst = max(worst, seconds)
                answered += 1
            t.join()
        figures = {
            "end_to_end_ms": ms(medians["end_to_end"]),
            "end_to_end_ratio_to_direct": medians["end_to_end"] / direct,
            "answered_after_upload_ms": ms(medians["upload"]),
            "answered_after_json_parse_ms": ms(medians["parsed"]),
            "answered_after_prompt_built_ms": ms(medians["prompt_built"]),
            "same_script_spawned_directly_ms": ms(direct),
            "worst_small_request_during_upload_ms": ms(worst),
            "small_requests_during_upload": answered,
        }
        if os.access(CLIENT, os.X_OK):
            pairs = run_pairs(bridge, "discard", rounds, 16 * MIB - ENVELOPE_BYTES, limit=True)
            figures["client_to_limit_p50"] = pairs["ratio_to_limit_p50"]
            figures["client_to_direct_p50"] = pairs["ratio_to_direct_p50"]
        figures.update(in_process_stages())
        return figures
    finally:
        bridge.stop()


def bench_models(executable, rounds):
    bridge = Bridge(executable)
    try:
        request = bridge.request()
        for _ in range(20):
            exchange(bridge.port, request)
        samples = []
        for _ in range(rounds):
            seconds, (status, body) = timed(exchange, bridge.port, request)
            assert status == 200 and json.loads(body)["data"] == [], body
            samples.append(seconds)
        return {"get_models_ms": ms(statistics.median(samples)),
                "get_models_p90_ms": ms(statistics.quantiles(samples, n=10)[8])}
    finally:
        bridge.stop()


def bench_idle(executable, starts):
    startups, memory = [], []
    for i in range(starts):
        bridge = Bridge(executable)
        try:
            startups.append(bridge.startup_seconds)
            if i < 3:
                time.sleep(1)
                memory.append(bridge.memory_kib())
        finally:
            bridge.stop()
    median_of = lambda key: statistics.median(m[key] for m in memory) / 1024
    return {"startup_to_descriptor_ms": ms(statistics.median(startups)),
            "idle_resident_mb": median_of("Rss"),
            "idle_proportional_mb": median_of("Pss"),
            "idle_private_mb": median_of("Private_Clean") + median_of("Private_Dirty"),
            "idle_anonymous_mb": median_of("Anonymous")}


def status_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def bench_body_shapes(executable):
    discard = "#!/bin/sh\ncat >/dev/null\necho ok\n"
    size = 16 * MIB

    def filled(head, piece, tail):
        count = (size - len(head) - len(tail)) // len(piece)
        return head + piece * count + tail
    prompt = '{"model":"local","messages":[{"role":"user","content":"%s"}]}'
    shapes = {
        "nested_arrays": (b"[" * size, 400),
        "nested_arrays_in_a_member": (filled(b'{"x":', b"[", b""), 400),
        "nested_objects": (filled(b"", b'{"a":', b""), 400),
        "millions_of_empty_objects": (filled(
            b'{"model":"local","messages":[{"content":"hi"}],"x":[', b"{},", b"{}]}"), 200),
        "prompt_of_16_mib": (prompt % ("a" * (size - len(prompt % ""))), 200),
    }
    figures = {}
    for name, (body, expected) in shapes.items():
        if isinstance(body, str):
            body = body.encode()
        bridge = Bridge(executable, {"discard": discard}, local="discard")
        try:
            time.sleep(0.3)
            idle = status_kib(bridge.process.pid, "VmRSS")
            data = bridge.request("POST", "/v1/chat/completions", body)
            answers = []

            def client():
                seconds, (status, _) = timed(exchange, bridge.port, data)
                answers.append((seconds, status))
            all_at_once(16, client)
            peak = status_kib(bridge.process.pid, "VmHWM")
            # The bridge gives freed memory back a second after the last large request.
            time.sleep(1.5)
            after = status_kib(bridge.process.pid, "VmRSS")
            assert [status for _, status in answers] == [expected] * 16, (name, answers)
            figures[name + "_peak_mib"] = peak / 1024
            figures[name + "_after_mib"] = after / 1024
            figures[name + "_idle_before_mib"] = idle / 1024
            figures[name + "_slowest_answer_ms"] = ms(max(seconds for seconds, _ in answers))
        finally:
            bridge.stop()
    return figures


def run_soak(executable, count):
    env = dict(os.environ, MEVARO_BRIDGE_EXECUTABLE=executable, MEVARO_SOAK_COMPLETIONS=str(count))
    test = os.path.join(ROOT, "tests", "e2e-node", "soak.test.mjs")
    started = time.perf_counter()
    result = subprocess.run(["node", "--test", "--test-reporter=tap", test], env=env)
    return {"completions": count, "passed": result.returncode == 0,
            "seconds": time.perf_counter() - started}


AIMS = {
    ("headline", "completion_added_p50_ms"): 0.3,
    ("headline", "completion_added_half_busy_p50_ms"): 0.5,
    ("headline", "large_prompt_to_limit_p50"): 1.3,
    ("headline", "idle_resident_mb"): 8,
    ("headline", "headless_start_ms"): 50,
    ("b", "all_16_done_ms"): 220,
    ("c", "end_to_end_ms"): 100,
    ("c", "end_to_end_ratio_to_direct"): 2,
    ("c", "client_to_limit_p50"): 1.3,
    ("c", "worst_small_request_during_upload_ms"): 500,
    ("e", "idle_resident_mb"): 8,
    ("e", "startup_to_descriptor_ms"): 50,
}


def shape_aim(name, figures):
    """The aims of part f: the peak within 16 x 40 MiB, the memory afterwards within 16 MiB
    of the idle bridge's, every answer within a second."""
    if name.endswith("_peak_mib"):
        return 16 * 40
    if name.endswith("_after_mib"):
        return figures[name.replace("_after_mib", "_idle_before_mib")] + 16
    if name.endswith("_slowest_answer_ms"):
        return 1000
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bridge",
                        default=os.path.join(ROOT, "build", "release", "bin", "mevaro-bridge"))
    parser.add_argument("--quick", action="store_true", help="fewer rounds")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    parser.add_argument("--only", help="run only these parts besides the headline, for example 'cf'")
    parser.add_argument("--headline", action="store_true",
                        help="only the machine's and the headline figures")
    parser.add_argument("--soak", nargs="?", type=int, const=2000, default=None,
                        help="also run the soak test with this many completions (2000)")
    args = parser.parse_args()
    if not os.access(args.bridge, os.X_OK):
        sys.exit("no bridge at %s (cmake --preset release && cmake --build --preset release)"
                 % args.bridge)

    scale = 0.2 if args.quick else 1
    idle_figures = {}

    def idle():
        if not idle_figures:
            idle_figures.update(bench_idle(args.bridge, max(4, int(20 * scale))))
        return idle_figures

    parts = {
        "machine": lambda: bench_machine(int(50 * scale)),
        "headline": lambda: bench_headline(args.bridge, 300, max(5, int(20 * scale)), idle),
        "b": lambda: bench_concurrent(args.bridge, max(2, int(10 * scale))),
        "c": lambda: bench_large_prompt(args.bridge, max(2, int(10 * scale))),
        "d": lambda: bench_models(args.bridge, int(500 * scale)),
        "e": idle,
        "f": lambda: bench_body_shapes(args.bridge),
    }
    if args.headline:
        args.only = ""
    results = {part: run() for part, run in parts.items()
               if args.only is None or part in ("machine", "headline") or part in args.only}
    if args.soak:
        results["soak"] = run_soak(args.bridge, args.soak)
    if args.json:
        print(json.dumps(results, indent=2, sort_keys=True))
        return
    for part, figures in results.items():
        for name, value in figures.items():
            aim = AIMS.get((part, name))
            if part == "f":
                aim = shape_aim(name, figures)
            verdict = ""
            if aim is not None:
                inclusive = "ratio" in name or "_to_" in name or part in ("f", "headline")
                met = value <= aim if inclusive else value < aim
                verdict = "%s %g %s" % ("<=" if inclusive else "<", aim, "met" if met else "MISSED")
            shown = "%.3f" % value if isinstance(value, float) else str(value)
            print("%-8s %-44s %12s  %s" % (part, name, shown, verdict))


if __name__ == "__main__":
    main()
