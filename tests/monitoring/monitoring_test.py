#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""corvane-xdrd's metrics endpoint over loopback, checked by Prometheus's own
tools: promtool on the text and the documented rules, and a real Prometheus
server scraping the daemon under the simulated receiver.

Usage: monitoring_test.py --tool PATH --sim PATH --captures DIR --docs DIR
           [--prometheus PATH] [--promtool PATH] [TestCase ...]
Exits 77 (skipped) when Prometheus's tools are missing.
"""
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

# The fixture is imported from the source tree, which no run may change.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corvane-xdrd"))
import xdrd_fixture  # noqa: E402  the daemon and its clients, as the XDR tests run them

PROMETHEUS = PROMTOOL = DOCS = None
SKIPPED = 77
# radio-f1.hex: PI 2205, PS "RADIO F1".
STATION = "station freq=94000 file={radio-f1.hex} rssi=37"
CAPTURE = ("radio-f1.hex", 899)
RDS_GROUPS_PER_S = 1187.5 / 104
# yle-x3m.hex's first groups, then no report: every figure stays as it is.
STILL = ("station freq=94000 file={yle-x3m.hex} end=silent", ("yle-x3m.hex", 4))


class MetricsDaemon(xdrd_fixture.Daemon):
    """The XDR tests' daemon, with its metrics on a loopback port (0: any
    free one)."""

    def __init__(self, config, *args, metrics_port=0, **kwargs):
        super().__init__(config, "--metrics", f"127.0.0.1:{metrics_port}", *args, **kwargs)
        found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", self.text())
        if not found:
            self.stop()
            raise AssertionError("no metrics address in the log:\n" + self.text())
        self.metrics_port = int(found.group(1))

    def connect(self, source="127.0.0.1", timeout=5):
        sock = socket.socket()
        sock.settimeout(timeout)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", self.metrics_port))
        return sock

    def exchange(self, request, timeout=5, source="127.0.0.1"):
        """The raw answer to a raw request, up to the close."""
        answer = b""
        with self.connect(source, timeout) as sock:
            try:
                sock.sendall(request)
                while chunk := sock.recv(65536):
                    answer += chunk
            except ConnectionResetError:
                pass  # closed with the request unread: what came before stands
        return answer

    def scrape(self, source="127.0.0.1"):
        answer = self.exchange(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", source=source)
        head, _, body = answer.partition(b"\r\n\r\n")
        return head.decode(), body.decode()

    def scrape_until(self, line, timeout=10):
        """The body of the first scrape with `line` in it: the stick's
        thread counts a report after its clients have its lines."""
        deadline = time.monotonic() + timeout
        while True:
            head, body = self.scrape()
            if "\n" + line + "\n" in "\n" + body or time.monotonic() > deadline:
                return head, body
            time.sleep(0.05)


def series(body):
    """The series of a metrics text: each sample's name and labels."""
    return {line.rsplit(" ", 1)[0] for line in body.splitlines() if line and not line.startswith("#")}


def documented_series_per_box():
    with open(os.path.join(DOCS, "monitoring.md")) as f:
        found = re.search(r"A box serves (\d+) series", f.read())
    if not found:
        raise AssertionError("docs/monitoring.md: no 'A box serves N series'")
    return int(found.group(1))


def changing_texts_capture(path, screens=4):
    """A station whose PS and RadioText change with every screen of 32
    groups (2.8 s on air), as commercial stations' do: the PS between two
    texts, the RadioText a new one each time, under the other A/B flag."""
    lines = []
    for screen in range(screens):
        ps = ("RADIO   ", "HITS    ")[screen % 2]
        radiotext = (f"Song number {screen}\r" + " " * 16)[:16]
        flag = 0x10 if screen % 2 else 0
        for _ in range(4):
            for segment in range(4):
                lines.append(f"2205 {segment:04X} E0CD {ps[2 * segment:2 * segment + 2].encode().hex().upper()}")
                chars = radiotext[4 * segment:4 * segment + 4].encode().hex().upper()
                lines.append(f"2205 {0x2000 | flag | segment:04X} {chars[:4]} {chars[4:]}")
    with open(path, "w") as f:
        f.write("# PS and RadioText changing every 32 groups, made by monitoring_test.py\n")
        f.write("\n".join(lines) + "\n")
    return len(lines)


class Holder:
    """One loopback address holding every connection to the metrics port it
    can, silent, reopening each as the daemon closes it, until stopped."""

    def __init__(self, daemon, source, connections=8):
        self.daemon, self.source, self.connections = daemon, source, connections
        self.opened = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._hold, daemon=True)
        self.thread.start()

    def _hold(self):
        held = []
        try:
            while not self.done.is_set():
                while len(held) < self.connections:
                    try:
                        held.append(self.daemon.connect(self.source))
                    except OSError:
                        break  # the backlog is full: later
                    self.opened += 1
                    time.sleep(0.005)  # a pace a test machine bears for long
                closed, _, _ = select.select(held, [], [], 0.05)
                for sock in closed:
                    try:
                        sock.recv(100)
                    except OSError:
                        pass
                    held.remove(sock)
                    sock.close()
        finally:
            for sock in held:
                sock.close()

    def stop(self):
        self.done.set()
        self.thread.join(10)


def documented(block):
    """A YAML block of docs/monitoring.md, the one after <!-- block -->."""
    with open(os.path.join(DOCS, "monitoring.md")) as f:
        text = f.read()
    found = re.search(rf"<!-- {block} -->\n```yaml\n(.*?)```", text, re.S)
    if not found:
        raise AssertionError(f"docs/monitoring.md: no ```yaml block after <!-- {block} -->")
    return found.group(1)


def documented_rules():
    return documented("rules")


def shortened(rules):
    """The rules with their waits cut to seconds, so that a test sees them fire."""
    for long, short in (("for: 2m", "for: 1s"), (
            "max_over_time(corvane_receiver_last_group_timestamp_seconds[1h]) > 30\n",
            "max_over_time(corvane_receiver_last_group_timestamp_seconds[1h]) > 3\n")):
        if long not in rules:
            raise AssertionError(f"the documented rules have no {long!r} to shorten")
        rules = rules.replace(long, short)
    return rules


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Prometheus:
    """A Prometheus server on loopback scraping one daemon every second, with
    the documented rules (shortened), in a folder of its own."""

    def __init__(self, metrics_port):
        self.tmp = tempfile.TemporaryDirectory()
        with open(os.path.join(self.tmp.name, "rules.yml"), "w") as f:
            f.write(shortened(documented_rules()))
        config = os.path.join(self.tmp.name, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    "rule_files: [rules.yml]\n"
                    "scrape_configs:\n  - job_name: corvane\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{metrics_port}']\n")
        self.port = free_port()
        self.log = open(os.path.join(self.tmp.name, "prometheus.log"), "w+")
        self.proc = subprocess.Popen(
            [PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={self.tmp.name}/data",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, cwd=self.tmp.name)
        self.until(lambda: self.get("/-/ready") is not None, "ready", timeout=30)

    def get(self, path):
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=5) as answer:
                return answer.read().decode()
        except OSError:
            if self.proc.poll() is not None:
                raise AssertionError("prometheus ended:\n" + self.output())
            return None

    def query(self, expression):
        """The instant vector's samples as {labels: value}."""
        text = self.get("/api/v1/query?" + urllib.parse.urlencode({"query": expression}))
        if text is None:
            return {}
        return {json.dumps(s["metric"], sort_keys=True): float(s["value"][1])
                for s in json.loads(text)["data"]["result"]}

    def firing(self):
        text = self.get("/api/v1/alerts")
        alerts = json.loads(text)["data"]["alerts"] if text else []
        return {a["labels"]["alertname"] for a in alerts if a["state"] == "firing"}

    def until(self, found, what, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = found()
            if value:
                return value
            time.sleep(0.25)
        raise AssertionError(f"prometheus: no {what} within {timeout} s\n" + self.output())

    def output(self):
        self.log.seek(0)
        return self.log.read()[-4000:]

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
        self.tmp.cleanup()


class Endpoint(unittest.TestCase):
    def test_promtool_accepts_the_text_and_the_values_are_the_receivers(self):
        daemon = MetricsDaemon([STATION], "-f", "94000", captures=[CAPTURE])
        try:
            client = daemon.client()
            client.join()
            client.until(lambda line: line.startswith("R"))
            head, body = daemon.scrape_until("corvane_receiver_pi 8709")
            self.assertRegex(head, r"^HTTP/1\.1 200 OK\r\n")
            self.assertIn("\r\nContent-Type: text/plain; version=0.0.4", head)
            lint = subprocess.run([PROMTOOL, "check", "metrics"], input=body, capture_output=True,
                                  text=True, timeout=30)
            self.assertEqual((lint.returncode, lint.stdout + lint.stderr), (0, ""), body)
            for line in ("corvane_receiver_frequency_hertz 94000000", "corvane_receiver_rssi_dbuv 37",
                         "corvane_receiver_pi 8709", "corvane_xdrd_clients_connected 1",
                         "corvane_xdrd_clients_logged_in 1"):
                self.assertIn("\n" + line + "\n", body)
            self.assertRegex(body, r'\ncorvane_xdrd_build_info\{version="\d+\.\d+\.\d+"\} 1\n')
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_other_requests_are_refused_and_scrapers_are_bounded(self):
        daemon = MetricsDaemon([STILL[0]], "-f", "94000", captures=[STILL[1]])
        try:
            # The station's groups counted, so that the text no longer changes.
            body = daemon.scrape_until("corvane_receiver_groups_total 4")[1].encode()
            head_of_8192 = b"GET /metrics HTTP/1.1\r\nX: " + b"y" * (8192 - 30) + b"\r\n\r\n"
            cases = [
                (b"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "200 OK"),
                (b"HEAD /metrics HTTP/1.1\r\n\r\n", "200 OK"),
                (b"GET /metrics HTTP/1.1\nHost: x\n\n", "200 OK"),  # bare line feeds
                (head_of_8192, "200 OK"),
                (head_of_8192[:-4] + b"y\r\n\r\n", "431 Request Header Fields Too Large"),
                (b"GET / HTTP/1.1\r\n\r\n", "404 Not Found"),
                (b"GET /metrics/x HTTP/1.1\r\n\r\n", "404 Not Found"),
                (b"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "404 Not Found"),
                (b"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"),
                (b"GET /metrics\r\n\r\n", "400 Bad Request"),
                (b"GET /metrics HTTP/2.0\r\n\r\n", "400 Bad Request"),
                (b"GET /metrics HTTP/1.1\r\nX: " + b"y" * 9000 + b"\r\n\r\n",
                 "431 Request Header Fields Too Large"),
            ]
            self.assertEqual(len(head_of_8192), 8192)
            for request, status in cases:
                with self.subTest(request=request[:40], length=len(request)):
                    answer = daemon.exchange(request)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 " + status.encode() + b"\r\n"), answer[:200])
                    if request.startswith(b"HEAD"):
                        self.assertTrue(answer.endswith(b"\r\n\r\n"), "HEAD answered with a body")
                        self.assertIn(b"\r\nContent-Length: %d\r\n" % len(body), answer)
                    elif status == "200 OK":
                        self.assertEqual(answer.partition(b"\r\n\r\n")[2], body)
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_silent_connections_give_way_and_the_deadline_counts_from_the_connection(self):
        daemon = MetricsDaemon(["station freq=94000"], "-f", "94000")
        try:
            # A request trickling in, a byte a quarter second: 10 s in all,
            # but the connection is closed unanswered at 5 s however the
            # bytes keep it busy.
            request = b"GET /metrics HTTP/1.1\r\nHost: trickle.example\r\n\r\n"
            with daemon.connect(timeout=10) as sock:
                sent, answer = 0, None
                while sent < len(request) and answer is None:
                    try:
                        sock.sendall(request[sent:sent + 1])
                        sent += 1
                        if select.select([sock], [], [], 0.25)[0]:
                            answer = sock.recv(100)
                    except ConnectionError:
                        answer = b""
                self.assertEqual(answer, b"")
                self.assertLess(sent, len(request))

            # Each of four sources fills a place; a fifth connection takes
            # the place of the one silent longest, the first.
            silent = []
            for n in range(4):
                silent.append(daemon.connect(f"127.0.3.{n + 1}", timeout=10))
                time.sleep(0.05)
            self.assertTrue(daemon.scrape(source="127.0.4.1")[0].startswith("HTTP/1.1 200 OK"))
            self.assertEqual(silent[0].recv(100), b"")
            # One source holds two places at most: its third connection
            # takes the place of its own oldest, not another source's.
            third = [daemon.connect("127.0.3.2", timeout=10) for _ in range(2)]
            self.assertEqual(silent[1].recv(100), b"")
            self.assertEqual(select.select(silent[2:] + third, [], [], 0)[0], [])
            # The rest are closed at their deadline, unanswered.
            for sock in silent[2:] + third:
                self.assertEqual(sock.recv(100), b"")
            for sock in silent + third:
                sock.close()
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_scraper_is_answered_while_one_address_holds_all_it_can(self):
        daemon = MetricsDaemon(["station freq=94000"], "-f", "94000")
        holder = Holder(daemon, "127.0.0.2")
        try:
            answered = 0
            for _ in range(10):
                time.sleep(0.2)
                try:
                    answered += daemon.scrape()[0].startswith("HTTP/1.1 200 OK")
                except OSError:
                    pass
            holder.stop()
            print(f"\n{answered} of 10 scrapes answered while 127.0.0.2 opened {holder.opened} connections",
                  file=sys.stderr)
            self.assertGreaterEqual(answered, 9)
        finally:
            holder.stop()
            self.assertEqual(daemon.stop(), 0)

    def test_an_accept_short_of_descriptors_rests_rather_than_spins(self):
        daemon = MetricsDaemon(["station freq=94000"], "-f", "94000")
        try:
            ticks = os.sysconf("SC_CLK_TCK")

            def cpu_s():
                with open(f"/proc/{daemon.proc.pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                return (int(fields[11]) + int(fields[12])) / ticks

            with xdrd_fixture.no_free_descriptor(daemon.proc.pid) as let_one_more_in:
                waiting = daemon.connect()
                waiting.sendall(b"GET /metrics HTTP/1.1\r\n\r\n")
                daemon.wait_for_log(r"metrics: accept: Too many open files")
                before, started = cpu_s(), time.monotonic()
                time.sleep(2)
                used, wall = cpu_s() - before, time.monotonic() - started
                let_one_more_in()
                # The rest over, the connection that waited is served.
                self.assertTrue(waiting.recv(100).startswith(b"HTTP/1.1 200 OK"))
                waiting.close()
            # A spinning listener would take a whole core for the two seconds.
            self.assertLess(used, wall / 4, f"{used:.2f} s of CPU in {wall:.2f} s")
            self.assertEqual(daemon.text().count("metrics: accept:"), 1, daemon.text())
        finally:
            self.assertEqual(daemon.stop(), 0)

    def test_a_station_whose_texts_change_makes_no_new_series(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "changing.hex")
            groups = changing_texts_capture(path)
            daemon = MetricsDaemon([f"station freq=94000 file={path}"], "-f", "94000")
            try:
                seen, scrapes, body = set(), 0, ""
                deadline = time.monotonic() + 60
                # Scraped five times a second, through the whole capture and
                # back to its first texts.
                while time.monotonic() < deadline:
                    body = daemon.scrape()[1]
                    seen |= series(body)
                    scrapes += 1
                    found = re.search(r"\ncorvane_receiver_groups_total (\d+)\n", body)
                    if found and int(found.group(1)) > groups + 32:
                        break
                    time.sleep(0.2)
                print(f"\n{len(seen)} series in {scrapes} scrapes, {found.group(1) if found else 0} groups",
                      file=sys.stderr)
                self.assertEqual(len(seen), documented_series_per_box(), sorted(seen))
                self.assertIn("\ncorvane_receiver_ps_dynamic 1\n", body)
                self.assertNotIn("\ncorvane_receiver_station_info{", body)
            finally:
                self.assertEqual(daemon.stop(), 0)

    def test_an_address_other_than_loopback_needs_the_password(self):
        env = xdrd_fixture.sim_env(os.devnull)
        env.pop("CREDENTIALS_DIRECTORY", None)
        for address, message in (("0.0.0.0:7374", "--metrics 0.0.0.0:7374 is not a loopback address: "
                                                  "a password is required"),
                                 ("localhost:7374", "--metrics: 'localhost:7374' is not ADDRESS:PORT")):
            with self.subTest(address=address):
                result = subprocess.run([xdrd_fixture.TOOL, "--metrics", address], env=env,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)


class Rules(unittest.TestCase):
    def test_promtool_accepts_the_documented_configuration_and_rules(self):
        with tempfile.TemporaryDirectory() as tmp:
            for name, block in (("prometheus.yml", "scrape config"), ("corvane-rules.yml", "rules")):
                with open(os.path.join(tmp, name), "w") as f:
                    f.write(documented(block))
            result = subprocess.run([PROMTOOL, "check", "config", "prometheus.yml"], capture_output=True,
                                    text=True, timeout=30, cwd=tmp)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("SUCCESS: 5 rules found", result.stdout)


class Scrape(unittest.TestCase):
    def test_prometheus_sees_the_captures_pi_groups_at_the_rds_pace_and_the_rssi(self):
        port = free_port()
        prometheus = Prometheus(port)
        daemon = None
        try:
            daemon = MetricsDaemon([STATION], "-f", "94000", captures=[CAPTURE], metrics_port=port)
            prometheus.until(lambda: prometheus.query("corvane_receiver_pi"), "PI")
            self.assertEqual(list(prometheus.query("corvane_receiver_pi").values()), [0x2205])
            self.assertEqual(list(prometheus.query("corvane_receiver_rssi_dbuv").values()), [37])
            info = prometheus.until(lambda: prometheus.query('corvane_receiver_station_info{ps="RADIO F1"}'),
                                    "PS")
            self.assertEqual(len(info), 1)
            # Enough scrapes for a rate over 5 s of them.
            first = prometheus.query("corvane_receiver_groups_total")
            time.sleep(6)
            rate = prometheus.query("rate(corvane_receiver_groups_total[5s])")
            self.assertGreater(list(prometheus.query("corvane_receiver_groups_total").values())[0],
                               list(first.values())[0])
            self.assertAlmostEqual(list(rate.values())[0], RDS_GROUPS_PER_S, delta=2)
        finally:
            prometheus.stop()
            if daemon:
                self.assertEqual(daemon.stop(), 0)


class Alerts(unittest.TestCase):
    def test_pulling_the_stick_fires_the_rds_and_daemon_alerts(self):
        # Five failed reads in a row, some 9 s in: the stick is gone and the
        # daemon ends, as it does when the stick is pulled. Prometheus is
        # ready first, so that it has scraped the daemon by then.
        unplugged = [f"fail op=read nth={n}" for n in range(100, 105)]
        port = free_port()
        prometheus = Prometheus(port)
        daemon = None
        try:
            daemon = MetricsDaemon([STATION, *unplugged], "-f", "94000", captures=[CAPTURE], metrics_port=port)
            prometheus.until(lambda: prometheus.query("corvane_receiver_last_group_timestamp_seconds"),
                             "group time")
            # The scrapes before the daemon listened may have fired the
            # daemon's alert: it resolves once the daemon answers.
            prometheus.until(lambda: not prometheus.firing(), "quiet before the stick goes")
            self.assertEqual(daemon.wait(timeout=30), 1)
            self.assertIn("5 reads in a row failed", daemon.text())
            fired = prometheus.until(
                lambda: {"CorvaneRdsLost", "CorvaneDaemonDown"} <= prometheus.firing(), "alerts")
            self.assertTrue(fired)
        finally:
            prometheus.stop()
            if daemon:
                daemon.stop()


def add_arguments(parser):
    parser.add_argument("--docs", required=True)
    parser.add_argument("--prometheus", default=shutil.which("prometheus"))
    parser.add_argument("--promtool", default=shutil.which("promtool"))


def configure(args):
    global PROMETHEUS, PROMTOOL, DOCS
    if not args.prometheus or not args.promtool:
        print("SKIPPED: prometheus and promtool are needed (Debian's package prometheus)")
        sys.exit(SKIPPED)
    PROMETHEUS, PROMTOOL, DOCS = args.prometheus, args.promtool, args.docs


if __name__ == "__main__":
    xdrd_fixture.run_tests(add_arguments, configure)
