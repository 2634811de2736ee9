#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/<target>/) and the
hand-made regression inputs (fuzz/regressions/<target>/).

Each file is a short scenario in the byte language of the scripted hidapi
(scripted_hidapi.h) and of each target's input layout (the comment at the
top of each fuzz_<name>.cpp); libFuzzer mutates from there. Run it again
after changing either layout:  python3 fuzz/make_corpus.py
"""
import hashlib
import pathlib
import struct

HERE = pathlib.Path(__file__).resolve().parent
CAPTURE = HERE.parent / "data" / "rds" / "radio-f1.hex"


def be16(value):
    return struct.pack(">H", value & 0xFFFF)


def be32(value):
    return struct.pack(">I", value & 0xFFFFFFFF)


# ---- Results of one hidapi call (draw_result) ------------------------------
FULL = b"\x00"            # the full length
FAIL = b"\x90"            # -1
ZERO = b"\x80"            # 0 bytes


def count(n):             # any count 0..255
    return b"\xF0" + bytes([n])


def near_int_max(below):  # INT_MAX - below
    return b"\xC0" + bytes([below])


def raw_result(value):
    return b"\xE0" + be32(value)


# ---- Transfers ---------------------------------------------------------------
def get(value, result=FULL):
    """A register or scratch read answered with `value` in bytes 1 and 2; a
    failed or empty answer carries no bytes."""
    return result + (be16(value) if result == FULL else b"")


def send(result=FULL):
    return result


def report(status, readchan, blocks, result=FULL):
    """An input report: ID 18, then registers 10 to 15."""
    return result + b"\x12" + be16(status) + be16(readchan) + b"".join(be16(b) for b in blocks)


# ---- Registers ---------------------------------------------------------------
DEVICEID = 0x1242               # PN 1, MFGID 0x242


def chipid(rev, dev, firmware):
    return (rev << 10) | (dev << 6) | firmware


RDSR, STC, SFBL, RDSS, ST = 0x8000, 0x4000, 0x2000, 0x0800, 0x0100
SEEK, SEEKUP, TUNE = 0x0100, 0x0200, 0x8000


def start(codes=(1, 0, 1), registers=None, fail_at=None, versions=(15, 2)):
    """Power-up: three codes, sixteen register reads, four writes, the scratch
    read. `fail_at` names the one write (0..3) that fails."""
    regs = registers or {}
    out = bytes(codes)
    for reg in range(16):
        out += get(regs.get(reg, 0))
    for write in range(4):
        out += send(FAIL if write == fail_at else FULL)
        if write == fail_at:
            return out
    return out + get((versions[0] << 8) | versions[1])


def capture_groups(n):
    groups = []
    for line in CAPTURE.read_text().splitlines()[:n]:
        groups.append([int(word, 16) for word in line.split()])
    return groups


# ---- fuzz_poll -----------------------------------------------------------------
def poll_corpus():
    fw15 = {0: DEVICEID, 1: chipid(1, 9, 15)}
    fw12 = {0: 0x2242, 1: chipid(2, 1, 12)}
    channel_93400 = (93400 - 87500) // 100
    groups = capture_groups(8)
    status = RDSR | RDSS | ST | 40

    radio = start(registers=fw15) + b"\x00"
    for blocks in groups:
        radio += report(status, channel_93400, blocks)
    radio += report(status, channel_93400, groups[-1])            # a repeat
    radio += report(RDSS | ST | 40, channel_93400, groups[-1])    # no group ready
    radio += report(status | (1 << 9), (3 << 14) | (2 << 12) | (1 << 10) | channel_93400, groups[0])

    errors = start(registers=fw12) + b"\x00"
    errors += report(RDSR | RDSS | 0x0400 | 20, 125, [0x1234, 0, 0, 1])
    errors += report(RDSR | STC | 30, 125, [0x1234, 0, 0, 2]) + send() + send(FAIL)
    errors += report(0, 0, [0, 0, 0, 0])

    shadow = [0] * 16
    shadow[2] = 0x4801 | SEEK | SEEKUP
    shadow[3] = TUNE | 0x0C00 | 40
    seek = start(registers=fw15) + b"\x01" + b"".join(be16(v) for v in shadow)
    seek += report(SFBL | 10, 300, [0, 0, 0, 0]) + send(FAIL) + send()
    seek += report(STC | SFBL | RDSR, 1023, [0xFFFF] * 4) + send() + send()

    odd = start(registers={0: 0x1000, 1: chipid(0, 5, 40)}) + b"\x00"
    odd += count(12) + bytes(12) + ZERO + FAIL + (b"\xB0" + be16(51) + bytes(13))
    odd += raw_result(0x80000000) + report(RDSR, 59, [1, 2, 3, 4])

    refused = bytes((1, 0, 1)) + get(0) * 15 + get(0, FAIL)
    return {"radio-f1-fw15": radio, "fw12-errors-and-stc": errors,
            "seek-ends-with-sfbl": seek, "odd-read-counts": odd,
            "start-fails-poll-refused": refused}


def poll_regressions():
    counts = start(registers={1: chipid(1, 9, 15)}) + b"\x00"
    for below in (0, 88, 89, 90, 91):
        counts += near_int_max(below)
    return {"read-count-near-int-max": counts}


# ---- fuzz_discovery ------------------------------------------------------------
SUPPORTED = [(0x10C4, 0x818A), (0x06E1, 0xA155), (0x1B80, 0xD700), (0x10C5, 0x819A)]


def index_small(i):
    return b"\x00" + bytes([i])


def text(s):
    return b"\x04" + bytes([len(s)]) + bytes(ord(c) - 0x20 for c in s)


NULL_STRING, EMPTY_STRING = b"\x00", b"\x01"


def wide(values):
    return b"\x02" + bytes([len(values)]) + b"".join(be32(v) for v in values)


def long_string(n16):
    return b"\x03" + bytes([n16])


def supported(row, strings=(text("Scripted"), text("FM"), text("0001"))):
    return bytes([row]) + b"".join(strings)


def other(vendor, product, strings=(NULL_STRING, NULL_STRING, NULL_STRING)):
    return b"\x06" + be16(vendor) + be16(product) + b"".join(strings)


def near_miss(row, bit):
    return b"\x05" + bytes([row, bit]) + NULL_STRING * 3


def device_list(*entries):
    return be16(len(entries)) + b"".join(entries)


OPEN_OK, OPEN_FAILS = b"\x00", b"\x03"


def discovery_corpus():
    codes = bytes((1, 0, 1))
    power_up = start(codes=(), registers={0: DEVICEID, 1: chipid(1, 8, 15)})
    return {
        "one-receiver": index_small(0) + codes + device_list(supported(0)) + OPEN_OK + power_up,
        "mixed-list-index-2": index_small(2) + bytes((0, 1, 0)) + device_list(
            other(0x046D, 0xC52B), supported(2), near_miss(0, 3), supported(3),
            other(0x10C4, 0x818B), supported(4), supported(1)) + OPEN_OK + power_up,
        "open-fails": index_small(0) + codes + device_list(other(0x1234, 0x5678), supported(0)) + OPEN_FAILS,
        "odd-strings": index_small(1) + codes + device_list(
            supported(0, (NULL_STRING, EMPTY_STRING, wide([0xD800, 0x110000, 0xFFFFFFFF, 0x7F]))),
            supported(1, (long_string(200), wide([0x00E4, 0x1F4FB]), NULL_STRING))) + OPEN_OK,
        "negative-index": b"\x02\x00" + codes + device_list(supported(0), supported(2)),
        "index-past-list": b"\x01" + be16(0x0100) + codes + device_list(supported(0), supported(1), supported(2)),
    }


# ---- fuzz_tuning ---------------------------------------------------------------
def set_freq_near(freq, bottom=87500, top=108000):
    offset = freq - bottom + 1000
    assert 0 <= offset <= top - bottom + 2000
    return b"\x00" + b"\x00" + be16(offset)


def set_freq_raw(freq):
    return b"\x00" + b"\x01" + be32(freq)


def status(value, result=FULL):
    return get(value, result)


def tuning_corpus():
    fw15 = {0: DEVICEID, 1: chipid(1, 9, 15)}
    get_freq, led, versions = b"\x02", b"\x06", b"\x07"

    def seek(wrap, up):
        return b"\x03" + bytes([wrap, up])

    def poke(reg, value):
        return b"\x05" + bytes([reg]) + be16(value)

    tune = start(registers=fw15)
    tune += set_freq_near(93400) + send() + status(STC) + send()
    tune += get_freq + get(59) + seek(1, 1) + send() + seek(0, 0) + send(FAIL)
    tune += get_freq + get(0, FAIL)

    slow = start(registers=fw15)
    slow += set_freq_near(100000) + send() + status(0) * 5 + status(STC | 50) + send()
    slow += set_freq_near(88000) + send() + status(0) + status(0, FAIL) + send()
    slow += set_freq_near(108000) + send(FAIL)
    slow += set_freq_near(87500) + send() + status(STC) + send(FAIL)

    edges = start(codes=(2, 2, 0), registers=fw15)
    for freq in (76000, 90000, 90001, 75999, 76049, 89999):
        edges += set_freq_near(freq, 76000, 90000) + send() + status(STC) + send()
    edges += set_freq_raw(-2**31) + set_freq_raw(2**31 - 1)

    restart = start(registers=fw15)
    restart += b"\x04" + start(codes=(0, 1, 0), registers=fw15)
    for write in range(4):
        restart += b"\x04" + start(codes=(2, 2, 1), registers=fw15, fail_at=write)
    restart += poke(3, 0xFC00) + set_freq_near(100000, 76000, 108000) + send() + status(STC) + send()
    restart += led + b"\x20" + send() + led + b"\xFF" + send(FAIL)
    restart += versions + get(0x0F02) + versions + get(0, FAIL) + versions + count(2) + b"\x01"
    restart += b"\x04" + bytes((7, 200, 1)) + get(0) * 15 + get(0, FAIL)

    # Nothing after the first write: every status read answers without STC.
    never = start(registers=fw15) + set_freq_near(95000) + send()

    before_power_up = bytes((1, 0, 1)) + get(0) * 15 + get(0, FAIL)
    before_power_up += set_freq_near(95000) + get_freq + seek(1, 1) + led + b"\x01" + send()
    return {"tune-seek-get": tune, "stc-late-and-failures": slow,
            "band-edges-50khz": edges, "restart-poke-led-versions": restart,
            "stc-never-set": never, "before-power-up": before_power_up}


# ---- corvane-xdrd's parsers -------------------------------------------------
def chunks(*reads):
    """A client's reads, each a length byte and its bytes."""
    return b"".join(bytes([len(r)]) + r for r in reads)


def xdr_commands_corpus():
    session = chunks(b"x\nT94000\r\nD1\nSa87500\nSb108000\nSc100\nS\n", b"T", b"101100\nX\n")
    odd = chunks(b"T\nT-1\nT2147483648\nT0x10\nD3\nSd5\nSa\n\r\n\n", b"A0\nF12\nW56000\nY0\n")
    return {"a-session": bytes([255]) + session, "odd-numbers": bytes([255]) + odd,
            "line-too-long": bytes([7]) + chunks(b"T94000\n", b"T1000000", b"0\n"),
            "overfull": bytes([3]) + chunks(b"xxxxxxxx")}


def xdr_login_corpus():
    salt, password = b"AbCdEfGhIjKlMnOp", b"secret"
    answer = hashlib.sha1(salt + password).hexdigest().encode()

    def login(s, p, a):
        return bytes([len(s)]) + s + bytes([len(p)]) + p + a
    return {"right": login(salt, password, answer), "right-upper": login(salt, password, answer.upper()),
            "no-password": login(salt, b"", hashlib.sha1(salt).hexdigest().encode()),
            "wrong-last-digit": login(salt, password, answer[:-1] + (b"0" if answer[-1:] != b"0" else b"1")),
            "short": login(salt, password, answer[:39]), "empty": login(salt, password, b"")}


def http_request_corpus():
    return {"get": b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9101\r\nAccept: */*\r\n\r\n",
            "head-lf": b"HEAD /metrics?x=1 HTTP/1.0\n\n",
            "post": b"POST /metrics HTTP/1.1\r\n\r\n", "other-path": b"GET / HTTP/1.1\r\n\r\n",
            "not-a-request": b"GET /metrics\r\n\r\n", "spaces": b"GET  /metrics HTTP/1.1 \r\n\r\n",
            "version": b"GET /metrics HTTP/2\r\n\r\n"}


def write(folder, files):
    path = HERE / folder
    path.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (path / name).write_bytes(data)


def main():
    write("corpus/fuzz_poll", poll_corpus())
    write("corpus/fuzz_discovery", discovery_corpus())
    write("corpus/fuzz_tuning", tuning_corpus())
    write("regressions/fuzz_poll", poll_regressions())
    write("corpus/fuzz_xdr_commands", xdr_commands_corpus())
    write("corpus/fuzz_xdr_login", xdr_login_corpus())
    write("corpus/fuzz_http_request", http_request_corpus())


if __name__ == "__main__":
    main()
