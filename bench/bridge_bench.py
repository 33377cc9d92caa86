#!/usr/bin/env python3
"""End-to-end figures of the running bridge, from one run on one machine.

Starts the bridge executable (release build by default) in private directories, drives it
over loopback sockets and prints medians, ratios and the aims they are held against:

  a  one completion through the bridge with a trivial local command (a shell script),
     against the same script spawned directly                      aim: < 0.5 ms added
  b  16 concurrent completions of a 200 ms local command            aim: all within 220 ms
  c  a 16 MiB prompt end to end, split into upload, JSON parse, prompt building and
     process I/O; and the worst small request during the upload    aim: < 100 ms
  d  GET /v1/models with no tools installed
  e  idle resident memory of the headless bridge                    aim: < 8 MB
     and start-up until bridge.json is written, no tools installed  aim: < 50 ms

Usage: bench/bridge_bench.py [--bridge PATH] [--quick] [--json]
"""

import argparse
import json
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
        self.env = {
            "HOME": self.dirs["home"],
            "XDG_CONFIG_HOME": self.dirs["config"],
            "XDG_DATA_HOME": self.dirs["data"],
            "TMPDIR": self.dirs["tmp"],
            "PATH": self.dirs["bin"] + ":/usr/bin:/bin",
        }
        self.descriptor_path = os.path.join(self.dirs["data"], CONTAINER, "bridge.json")
        started = time.perf_counter()
        self.process = subprocess.Popen([executable], env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = started + 20
        while True:
            try:
                with open(self.descriptor_path) as f:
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

    def resident_kib(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def request(self, method="GET", path="/v1/models", body=b"", token=True):
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\n" % (method, path)
        if token:
            head += "Authorization: Bearer %s\r\n" % self.token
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
    """The script run the way the bridge runs it: prompt on stdin, stdout read to the end."""
    process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, start_new_session=True)
    out, _ = process.communicate(prompt)
    return out


def ms(seconds):
    return seconds * 1000


def bench_overhead(executable, rounds):
    trivial = "#!/bin/sh\ncat >/dev/null\necho ok\n"
    bridge = Bridge(executable, {"trivial": trivial}, local="trivial")
    try:
        prompt = "Summarise the meeting."
        request = bridge.completion("local", prompt)
        for _ in range(20):
            exchange(bridge.port, request)
            spawn_directly(bridge.script_path("trivial"), prompt.encode())
        through, direct = [], []
        for _ in range(rounds):
            seconds, (status, _) = timed(exchange, bridge.port, request)
            assert status == 200, status
            through.append(seconds)
            direct.append(timed(spawn_directly, bridge.script_path("trivial"), prompt.encode())[0])
        t, d = statistics.median(through), statistics.median(direct)
        return {"through_bridge_ms": ms(t), "spawned_directly_ms": ms(d), "added_ms": ms(t - d),
                "ratio": t / d}
    finally:
        bridge.stop()


def bench_concurrent(executable, rounds):
    slow = "#!/bin/sh\ncat >/dev/null\nsleep 0.2\necho ok\n"
    bridge = Bridge(executable, {"slow": slow}, local="slow")
    try:
        request = bridge.completion("local", "Summarise the meeting.")
        walls = []
        for _ in range(rounds):
            statuses = []
            threads = [threading.Thread(target=lambda: statuses.append(exchange(bridge.port, request)[0]))
                       for _ in range(16)]
            started = time.perf_counter()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            walls.append(time.perf_counter() - started)
            assert statuses == [200] * 16, statuses
        return {"all_16_done_ms": ms(statistics.median(walls)), "worst_round_ms": ms(max(walls))}
    finally:
        bridge.stop()


def bench_large_prompt(executable, rounds):
    discard = "#!/bin/sh\ncat >/dev/null\necho ok\n"
    bridge = Bridge(executable, {"discard": discard}, local="discard")
    try:
        envelope = '{"model":"%s","messages":[{"role":"user","content":"%s"}]}'
        def body(model):
            filler = 16 * MIB - len(envelope % (model, ""))
            return (envelope % (model, "a" * filler)).encode()
        cases = {
            # Rejected at the first byte of the JSON: the upload and the HTTP parse alone.
            "upload": (bridge.request("POST", "/v1/chat/completions", b"x" * (16 * MIB)), 400),
            # Parsed, then refused for its model.
            "json_parse": (bridge.request("POST", "/v1/chat/completions", body("nope")), 400),
            # Parsed and flattened into a prompt; the tool is not installed.
            "prompt_building": (bridge.request("POST", "/v1/chat/completions", body("claude")), 503),
            # The whole way, with the prompt written to a local command.
            "end_to_end": (bridge.request("POST", "/v1/chat/completions", body("local")), 200),
        }
        medians = {}
        for name, (data, expected) in cases.items():
            samples = []
            for _ in range(rounds):
                seconds, (status, reply) = timed(exchange, bridge.port, data)
                assert status == expected, (name, status, reply[:200])
                samples.append(seconds)
            medians[name] = statistics.median(samples)
        direct = statistics.median(
            timed(spawn_directly, bridge.script_path("discard"), b"a" * (16 * MIB))[0] for _ in range(rounds))

        # Small requests while another client uploads and the bridge parses 16 MiB.
        small = bridge.request()
        worst = 0.0
        answered = 0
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
        return {
            "end_to_end_ms": ms(medians["end_to_end"]),
            "upload_and_http_parse_ms": ms(medians["upload"]),
            "json_parse_ms": ms(medians["json_parse"] - medians["upload"]),
            "prompt_building_ms": ms(medians["prompt_building"] - medians["json_parse"]),
            "process_io_ms": ms(medians["end_to_end"] - medians["prompt_building"]),
            "same_script_spawned_directly_ms": ms(direct),
            "worst_small_request_during_upload_ms": ms(worst),
            "small_requests_during_upload": answered,
        }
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
        return {"get_models_ms": ms(statistics.median(samples)), "p99_ms": ms(sorted(samples)[int(len(samples) * 0.99)])}
    finally:
        bridge.stop()


def bench_idle(executable, starts):
    startups, resident = [], []
    for i in range(starts):
        bridge = Bridge(executable)
        try:
            startups.append(bridge.startup_seconds)
            if i < 3:
                time.sleep(1)
                resident.append(bridge.resident_kib())
        finally:
            bridge.stop()
    return {"startup_to_descriptor_ms": ms(statistics.median(startups)),
            "idle_resident_mb": statistics.median(resident) / 1024}


AIMS = [
    ("a", "added_ms", "<", 0.5),
    ("b", "all_16_done_ms", "<", 220),
    ("c", "end_to_end_ms", "<", 100),
    ("c", "worst_small_request_during_upload_ms", "<", 500),
    ("e", "idle_resident_mb", "<", 8),
    ("e", "startup_to_descriptor_ms", "<", 50),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bridge", default=os.path.join(ROOT, "build", "release", "bin", "mevaro-bridge"))
    parser.add_argument("--quick", action="store_true", help="fewer rounds")
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    args = parser.parse_args()
    if not os.access(args.bridge, os.X_OK):
        sys.exit("no bridge at %s (cmake --preset release && cmake --build --preset release)" % args.bridge)

    scale = 0.2 if args.quick else 1
    results = {
        "a": bench_overhead(args.bridge, int(300 * scale)),
        "b": bench_concurrent(args.bridge, int(10 * scale) or 2),
        "c": bench_large_prompt(args.bridge, int(10 * scale) or 2),
        "d": bench_models(args.bridge, int(500 * scale)),
        "e": bench_idle(args.bridge, int(20 * scale) or 4),
    }
    if args.json:
        print(json.dumps(results, indent=2, sort_keys=True))
        return
    for part, figures in results.items():
        for name, value in figures.items():
            aim = next((f"{op} {limit}" for p, n, op, limit in AIMS if p == part and n == name), "")
            verdict = ""
            if aim:
                verdict = "met" if value < float(aim.split()[1]) else "MISSED"
            shown = f"{value:.3f}" if isinstance(value, float) else str(value)
            print(f"{part}  {name:<40} {shown:>10}  {aim:>8} {verdict}")


if __name__ == "__main__":
    main()
