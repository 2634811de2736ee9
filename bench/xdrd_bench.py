#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""corvane-xdrd with many clients on loopback, at the real pace of the
simulated receiver: the daemon's CPU time, and the time from each input
report's arrival to its R line, taken twice: when the daemon's send() has put
the line in the client's socket (both logged by libcorvane_report_clock.so,
preloaded in front of the simulator), and when the client's select() returns
with it, which adds the client's own wake-up.

--no-clock leaves the report clock out, so that the CPU time is the daemon's
alone (the clock's log writes are the daemon's system calls too).
--metrics starts the metrics endpoint; --scrape-every S also scrapes it every
S seconds, as a Prometheus would. --scrape-burst N instead scrapes N times
in a row, without clients, and prints the daemon's CPU time per scrape over
that of the same time idle.

Usage: xdrd_bench.py --build DIR [--clients 20] [--seconds 30] [--no-clock]
                     [--metrics] [--scrape-every S]
       xdrd_bench.py --build DIR --scrape-burst N
The figures are printed; docs/performance.md records them.
"""
import argparse
import collections
import glob
import hashlib
import os
import re
import selectors
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WARM_UP_S = 2


def cpu_ns(pid):
    """CPU time of every thread of the process so far, from the scheduler."""
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        with open(path) as f:
            total += int(f.read().split()[0])
    return total


def resident_kib(pid):
    """The daemon's resident memory now and at its peak, in KiB (with the
    preloaded simulator and its capture)."""
    with open(f"/proc/{pid}/status") as f:
        return {k: int(v.split()[0]) for k, v in (line.split(":", 1) for line in f) if k in ("VmRSS", "VmHWM")}


def scrape(port):
    """One scrape as a Prometheus makes it; whether it was answered 200."""
    with socket.create_connection(("127.0.0.1", port)) as sock:
        sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: bench\r\n\r\n")
        answer = b""
        while chunk := sock.recv(65536):
            answer += chunk
    return answer.startswith(b"HTTP/1.1 200 OK")


def scrape_burst(daemon, port, count):
    idle_s = 3
    start = cpu_ns(daemon.pid)
    time.sleep(idle_s)
    idle_ns_per_s = (cpu_ns(daemon.pid) - start) / idle_s
    start, started = cpu_ns(daemon.pid), time.monotonic()
    answered = sum(scrape(port) for _ in range(count))
    took = time.monotonic() - started
    used = cpu_ns(daemon.pid) - start - idle_ns_per_s * took
    print(f"corvane-xdrd: {count} scrapes in a row, {answered} answered 200, in {took:.2f} s")
    print(f"  CPU per scrape: {used / count / 1000:.0f} us; one a second: {100 * used / count / 1e9:.3f} % of one core")


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a build directory (Release)")
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--no-clock", action="store_true", help="CPU time only, no latencies")
    parser.add_argument("--metrics", action="store_true", help="start the metrics endpoint")
    parser.add_argument("--scrape-every", type=float, default=0, help="seconds between scrapes (0: none)")
    parser.add_argument("--scrape-burst", type=int, default=0, help="scrapes in a row, no clients")
    args = parser.parse_args()
    args.metrics = args.metrics or args.scrape_every > 0 or args.scrape_burst > 0
    args.no_clock = args.no_clock or args.scrape_burst > 0
    daemon_path = os.path.join(args.build, "tools/corvane-xdrd/corvane-xdrd")
    sim = os.path.join(args.build, "simulator/hidapi/libcorvane_sim.so")
    clock = os.path.join(args.build, "bench/libcorvane_report_clock.so")

    with tempfile.TemporaryDirectory() as tmp:
        config = os.path.join(tmp, "sim.conf")
        with open(config, "w") as f:
            f.write(f"station freq=94000 file={ROOT}/data/rds/radio-f1.hex\n")
        report_log = os.path.join(tmp, "reports.log")
        preload = os.path.abspath(sim) if args.no_clock else f"{os.path.abspath(clock)}:{os.path.abspath(sim)}"
        env = dict(os.environ, LD_PRELOAD=preload,
                   CORVANE_SIM_CONFIG=config, CORVANE_SIM_PACE="realtime",
                   CORVANE_REPORT_CLOCK_LOG=report_log)
        env.pop("CORVANE_XDRD_PASSWORD", None)
        daemon = subprocess.Popen([daemon_path, "-f", "94000", "--listen", "127.0.0.1:0",
                                   "--max-clients", str(args.clients)] +
                                  (["--metrics", "127.0.0.1:0"] if args.metrics else []),
                                  env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = metrics_port = None
        for line in daemon.stderr:
            found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/", line)
            if found:
                metrics_port = int(found.group(1))
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
                break
        threading.Thread(target=lambda: [None for _ in daemon.stderr], daemon=True).start()
        if args.scrape_burst > 0:
            scrape_burst(daemon, metrics_port, args.scrape_burst)
            daemon.send_signal(signal.SIGTERM)
            daemon.wait(10)
            return
        scrapes = []
        stop_scraping = threading.Event()

        def scrape_every():
            while not stop_scraping.wait(args.scrape_every):
                scrapes.append(scrape(metrics_port))
        if args.scrape_every > 0:
            threading.Thread(target=scrape_every, daemon=True).start()

        selector = selectors.DefaultSelector()
        buffers = {}
        for _ in range(args.clients):
            sock = socket.create_connection(("127.0.0.1", port))
            salt = b""
            while not salt.endswith(b"\n"):
                salt += sock.recv(64)
            sock.sendall(hashlib.sha1(salt.strip()).hexdigest().encode() + b"\nx\n")
            sock.setblocking(False)
            selector.register(sock, selectors.EVENT_READ)
            buffers[sock] = b""

        arrivals = []  # (ns, blocks) of every R line at every client
        started = time.monotonic()
        measuring = False
        cpu_start = wall_start = 0
        while time.monotonic() - started < WARM_UP_S + args.seconds:
            if not measuring and time.monotonic() - started >= WARM_UP_S:
                measuring, cpu_start, wall_start = True, cpu_ns(daemon.pid), time.monotonic_ns()
            ready = selector.select(timeout=0.5)
            # Every ready socket's lines had arrived by now: an upper bound
            # that leaves this loop's own time out.
            now = time.monotonic_ns()
            for key, _ in ready:
                sock = key.fileobj
                buffers[sock] += sock.recv(65536)
                *lines, buffers[sock] = buffers[sock].split(b"\n")
                if measuring:
                    arrivals += [(now, line[1:17].decode()) for line in lines if line.startswith(b"R")]
        cpu_used = cpu_ns(daemon.pid) - cpu_start
        wall = time.monotonic_ns() - wall_start
        memory = resident_kib(daemon.pid)
        stop_scraping.set()
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(10)
        for sock in buffers:
            sock.close()

        reports = collections.defaultdict(list)
        sends = []
        with open(report_log, "a+") as f:
            f.seek(0)
            for line in f:
                words = line.split()
                if words[0] == "report":
                    reports[words[2]].append(int(words[1]))
                else:
                    sends.append((int(words[1]), words[3]))

    def latencies_us(events, since):
        """From each event's report (the last one with its blocks before it),
        for the events after `since`."""
        found = []
        for ns, blocks in events:
            before = [t for t in reports.get(blocks, []) if t <= ns]
            if before and ns >= since:
                found.append((ns - max(before)) / 1000)
        return found

    sent = latencies_us(sends, wall_start)
    received = latencies_us(arrivals, wall_start)
    print(f"corvane-xdrd: {args.clients} clients, {wall / 1e9:.1f} s at the real pace"
          + (f", scraped every {args.scrape_every:g} s ({sum(scrapes)} of {len(scrapes)} answered 200)"
             if args.scrape_every > 0 else ", metrics endpoint on, not scraped" if args.metrics else ""))
    print(f"  CPU: {100 * cpu_used / wall:.3f} % of one core")
    print(f"  resident memory: {memory['VmRSS'] / 1024:.1f} MiB at the end, at most {memory['VmHWM'] / 1024:.1f} MiB")
    for what, values in (("in the client's socket (send returned)", sent),
                         ("at the client (its select returned)", received)):
        if values:
            print(f"  report to R line {what}: {len(values)} lines, median "
                  f"{statistics.median(values):.0f} us, p99 {percentile(values, 0.99):.0f} us, "
                  f"max {max(values):.0f} us")


if __name__ == "__main__":
    main()
