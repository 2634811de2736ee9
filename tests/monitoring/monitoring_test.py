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
import shutil
import socket
import subprocess
import sys
import tempfile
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

    def exchange(self, request, timeout=5):
        """The raw answer to a raw request, up to the close."""
        answer = b""
        with socket.create_connection(("127.0.0.1", self.metrics_port), timeout=timeout) as sock:
            try:
                sock.sendall(request)
                while chunk := sock.recv(65536):
                    answer += chunk
            except ConnectionResetError:
                pass  # closed with the request unread: what came before stands
        return answer

    def scrape(self):
        answer = self.exchange(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")
        head, _, body = answer.partition(b"\r\n\r\n")
        return head.decode(), body.decode()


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
            head, body = daemon.scrape()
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
        daemon = MetricsDaemon(["station freq=94000"], "-f", "94000")
        try:
            cases = [
                (b"GET /metrics?x=1 HTTP/1.0\r\n\r\n", "200 OK"),
                (b"HEAD /metrics HTTP/1.1\r\n\r\n", "200 OK"),
                (b"GET / HTTP/1.1\r\n\r\n", "404 Not Found"),
                (b"GET /metrics/x HTTP/1.1\r\n\r\n", "404 Not Found"),
                (b"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "405 Method Not Allowed"),
                (b"GET /metrics\r\n\r\n", "400 Bad Request"),
                (b"GET /metrics HTTP/2.0\r\n\r\n", "400 Bad Request"),
                (b"GET /metrics HTTP/1.1\r\nX: " + b"y" * 9000 + b"\r\n\r\n",
                 "431 Request Header Fields Too Large"),
            ]
            for request, status in cases:
                with self.subTest(request=request[:40]):
                    answer = daemon.exchange(request).decode()
                    self.assertTrue(answer.startswith("HTTP/1.1 " + status + "\r\n"), answer[:200])
                    if request.startswith(b"HEAD"):
                        self.assertTrue(answer.endswith("\r\n\r\n"), "HEAD answered with a body")
            # Four silent connections take every slot: a fifth is closed
            # unanswered, and the four are closed at their deadline.
            silent = [socket.create_connection(("127.0.0.1", daemon.metrics_port)) for _ in range(4)]
            time.sleep(0.2)
            self.assertEqual(daemon.exchange(b"GET /metrics HTTP/1.1\r\n\r\n"), b"")
            started = time.monotonic()
            for sock in silent:
                sock.settimeout(10)
                self.assertEqual(sock.recv(100), b"")
                sock.close()
            self.assertLess(time.monotonic() - started, 8)
            self.assertTrue(daemon.scrape()[0].startswith("HTTP/1.1 200 OK"))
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
