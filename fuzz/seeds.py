#!/usr/bin/env python3
"""Writes the seed corpora fuzz/corpus/<target>/ in the input layout that the
targets read (FuzzInput: fields front to back, big-endian). Run it again after
changing a layout; the seeds are checked in."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

KNOWN = ["1A", "12", "13", "0C", "", "36", "2", "5", "16", "24", "25", "28", "29", "30", "31", "34",
         "37", "38", "39", "7fffffff", "80000000", "ffffffff", "-1", "+1f", " 12", "12 ", "0x1a", "1e3"]


def u8(v):
    return bytes([v & 0xFF])


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def i32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def text(s):
    """A text field: a known text by its index, else raw UTF-8 bytes."""
    if s in KNOWN:
        return u8(0xC0 + KNOWN.index(s))
    raw = s.encode("utf-8")
    assert len(raw) < 32
    return u8(len(raw)) + raw


def count(n):
    return u8(n) if 0 <= n < 24 else u8(0xF0) + u16(n)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- datacom: setup, then poll steps ---------------------------------------
GOOD, RAW, FIXED, LENGTH, EMPTY, FLIP, REQUEUE, SILENT = 1, 2, 3, 4, 5, 6, 7, 0


def step_good(data=b"\x12\x34\x56\x78"):
    return u8(GOOD) + data


def step_raw(payload):
    return u8(RAW) + u8(len(payload)) + payload


def step_fixed(payload):
    return u8(FIXED) + u8(len(payload)) + payload


def step_length(payload, delta):
    return u8(LENGTH) + u8(len(payload)) + payload + u8(0) + u8(delta)


def step_flip(at, mask, data=b"\x00\x05\x00\x0c"):
    return u8(FLIP) + data + u8(at) + u8(mask)


def scribbled(step, word, value):
    """The step with the host writing value into word `word` of the frame record first."""
    return u8(step[0] | 0x80) + step[1:] + u8(word) + i32(value)


def datacom(variant, foreign, aux1_decodes, multi, lst, dtype, bit_index=0, addr=0x200, retry=2,
            owner=3, value=b"\x34\x12\x00\x00", callbacks=True, same_kind=False):
    setup = (variant | foreign << 1 | aux1_decodes << 2 | multi << 3 | lst << 4
             | callbacks << 6 | same_kind << 7)
    out = u8(setup) + u8(3) + u8(retry) + u8(3)
    out += u8(dtype)
    if dtype == 0:
        out += u8(bit_index)
    else:
        out += u8(0) + u16(addr)
    out += count(1) + u8(owner) + u8(9)
    if not aux1_decodes:
        out += u8(0)
    out += u8(len(value)) + value
    return out


def datacom_seeds():
    types = [0, 1, 2, 3, 4, 5, 7]
    for variant in (0, 1):
        for dtype in types:
            for lst, lname in ((0, "cyclic"), (1, "once"), (2, "write")):
                name = "v%d-t%d-%s" % (variant, dtype, lname)
                steps = step_good() * 6 + step_raw(b"\x0d" * 13) + u8(EMPTY) + step_good() * 5
                write("datacom", name, datacom(variant, 0, 0, 0, lst, dtype) + steps)
                # Foreign link, with and without decoding into the cache.
                steps = step_good() * 6 + step_length(b"\x00" * 12, 1) + step_good() * 5
                write("datacom", name + "-foreign", datacom(variant, 1, 0, 1, lst, dtype) + steps)
                write("datacom", name + "-foreign-aux1", datacom(variant, 1, 1, 1, lst, dtype) + steps)
    # A variant A bit read failing at each of its five frames, given up after
    # the retries, and the status bits of every frame decoded.
    for frame in range(5):
        steps = step_good(b"\x00\x7d\x00\x78") * frame + u8(EMPTY) * 3 + step_good(b"\x00\x10\x00\x00") * 6
        write("datacom", "bits-fail-at-frame%d" % frame, datacom(0, 0, 0, 0, 0, 0, bit_index=2) + steps)
    # Corrupt, truncated and oversized replies; a length past the bytes.
    steps = (step_flip(12, 0x01) + step_flip(0, 0x80) + step_fixed(b"\x0b" + b"\x00" * 11)
             + step_length(b"\x00" * 13, -1) + u8(LENGTH) + u8(2) + b"\x00\x00" + u8(1) + i32(0x7FFFFFFF)
             + step_good() + u8(SILENT) + u8(REQUEUE) + step_good() * 3)
    write("datacom", "faults-word", datacom(0, 0, 0, 0, 0, 1, retry=3) + steps)
    write("datacom", "faults-float", datacom(0, 0, 0, 0, 0, 5, retry=3) + steps)
    # Writes with short values, and writes that purge the other station.
    write("datacom", "write-short-value", datacom(0, 0, 0, 1, 2, 2, value=b"\x01") + step_good() * 4)
    write("datacom", "purge-multistation",
          datacom(0, 0, 0, 1, 3, 1, retry=0, same_kind=True) + u8(EMPTY) + step_good() * 8)
    write("datacom", "vb-write-station0", datacom(1, 0, 0, 1, 2, 1) + u8(EMPTY) + step_good() * 3)
    # A host that writes every word of the frame record it was handed.
    steps = b"".join(scribbled(step_good(), word, value) for word in range(19) for value in (-1, 2000))
    steps += scribbled(step_raw(b"\x00\x00"), 1, -1) + scribbled(u8(EMPTY), 1, 0)
    for dtype in (0, 1):
        write("datacom", "host-writes-the-record-t%d" % dtype, datacom(0, 0, 0, 0, 3, dtype) + steps)
        write("datacom", "host-writes-the-record-t%d-foreign" % dtype, datacom(0, 1, 0, 1, 3, dtype) + steps)


# --- exports: settings, then calls ---------------------------------------
ADDR, WRITE, ONCE, GET, SET, ROUND, POLL_GOOD, POLL_BAD, SETTING, REBUILD, PARSE = range(11)


def var(dtype, addr_text, regaddr=0, station=1, n=1, owner=0, owner_id=0, is_write=0, link=0, value=b"",
        host="h"):
    out = u8(dtype) + text(addr_text) + text(host)
    out += u8(0) + u16(regaddr) if 0 <= regaddr <= 0xFFFF else u8(0x80) + i32(regaddr)
    out += u8(station) + count(n) + u8(owner) + u8(owner_id) + u8(is_write) + u8(link)
    out += u8(0) + u8(0)   # aux1 0
    out += u8(0)           # aux2
    out += u8(len(value)) + value
    return out


def exports_header(block_len=4, station=1, multi=0, write_mode=2, variant=0, link=0, retry=1):
    return u8(block_len) + u8(station) + u8(multi) + u8(1 if write_mode == 2 else 0) + u8(variant) + u8(link) + u8(retry)


def get(dtype, addr_text, n, station=1, before=b""):
    return u8(GET) + u8(dtype) + text(addr_text) + u8(station) + count(n) + u8(len(before)) + before


def set_(dtype, addr_text, value, n, station=1, owner=0, owner_id=0):
    return (u8(SET) + text("h") + u8(dtype) + text(addr_text) + u8(station) + u8(len(value)) + value
            + count(n) + u8(owner) + u8(owner_id))


def round_trip(dtype, addr_text, value, n):
    return u8(ROUND) + u8(dtype) + text(addr_text) + u8(1) + u8(len(value)) + value + count(n)


def exports_seeds():
    # Reading a value never polled, with a longer host array.
    write("exports", "get-fresh", exports_header() + get(1, "1A0", 2) + get(4, "10", 3)
          + get(0, "13", 1, before=b"\xaa\xbb") + get(1, "20", 2, before=b"\x01" * 10))
    # Cache-only writes of every type read back.
    seed = exports_header(write_mode=0)
    for dtype, value, n in ((0, b"\x01\x00\x01", 3), (1, b"\x34\x12\x78\x56", 2), (2, b"\x01\x00\x02\x00", 2),
                            (3, b"\xff\xff", 1), (4, b"\x78\x56\x34\x12\x01", 4), (5, b"\x00\x00\x48\x41", 2)):
        seed += round_trip(dtype, "12" if dtype == 0 else "100", value, n)
    write("exports", "round-trips", seed)
    # Queued writes split into blocks, then served; a bit that is not writable.
    write("exports", "set-queued", exports_header(block_len=4) + set_(1, "100", bytes(range(20)), 10)
          + set_(0, "36", b"\x01", 1) + set_(0, "12", b"\x01", 1) + set_(1, "100", b"", 0)
          + u8(POLL_GOOD) + b"\0\0\0\0" + u8(POLL_GOOD) + b"\0\0\0\0" + u8(POLL_BAD))
    # Merging writes behind the head; one-shot reads split and de-duplicated.
    seed = exports_header()
    for i in range(4):
        seed += u8(WRITE) + u8(0) + var(1, "20", 0x20, value=bytes([i, 0]), is_write=1)
    seed += u8(ONCE) + u8(0) + var(0, "12", 100, n=10)
    seed += u8(ONCE) + u8(0) + var(1, "20", n=3) + u8(ONCE) + u8(0) + var(1, "20", n=3)
    seed += u8(ONCE) + u8(0) + var(2, "20", n=3) + u8(ONCE) + u8(0) + var(0, "13", n=1)
    seed += u8(ONCE) + u8(1) + var(7, "zz", n=2) + (u8(POLL_GOOD) + b"\0\0\0\0") * 8
    write("exports", "lists", seed)
    # Settings changed under way: block size 0 and negative, variant B, multi-station.
    seed = exports_header(block_len=0, multi=1, variant=1)
    seed += set_(1, "7fffffff", b"\x01\x02\x03\x04", 4) + u8(SETTING) + u8(0xFF) + u8(0)
    seed += set_(2, "ffffffff", b"\x01\x02\x03\x04", 3) + u8(ONCE) + u8(0) + var(0, "25", 5, n=9)
    seed += u8(SETTING) + u8(1) + u8(3) + (u8(POLL_GOOD) + b"\0\0\0\0") * 4 + u8(POLL_BAD)
    write("exports", "settings", seed)
    # Address texts the parser must refuse or take.
    seed = exports_header()
    for t in KNOWN:
        seed += u8(PARSE) + u8(0) + text(t) + u8(PARSE) + u8(1) + text(t)
    write("exports", "parser", seed)
    write("exports", "rebuild-mixed", exports_header() + u8(REBUILD) + u8(3)
          + u8(1) + u8(1) + text("10") + count(1) + u8(0) + u8(1) + text("12") + count(1)
          + u8(5) + u8(1) + text("20") + count(2) + (u8(POLL_GOOD) + b"\0\0\0\0") * 7)


# --- rebuild: settings, then definitions ---------------------------------
def definition(dtype, station, addr_text, host="", n=1, flags=0):
    return u8(flags) + u8(0) + u8(dtype) + u8(station) + text(addr_text) + text(host) + count(n)


def rebuild_header(multi=0, old_list=True, open_request=True, many=False, empty=False, station=1):
    setup = multi | old_list << 1 | open_request << 2 | (0x28 if many else 0) | (0x10 if empty else 0)
    return u8(setup) + u8(station) + u8(0) + u8(0)


def rebuild_seeds():
    write("rebuild", "word-dups", rebuild_header() + definition(1, 1, "100", "a") + definition(1, 1, "100", "b")
          + definition(1, 1, "100", "", 2) + definition(3, 1, "100"))
    write("rebuild", "bits-single", rebuild_header() + definition(0, 1, "12") + definition(0, 2, "36")
          + definition(0, 1, "3") + definition(0, 1, "16"))
    write("rebuild", "bits-multi", rebuild_header(multi=1) + definition(0, 1, "12") + definition(0, 2, "36")
          + definition(0, 2, "16"))
    write("rebuild", "invalid", rebuild_header() + definition(1, 1, "zz") + definition(0, 1, "13")
          + definition(7, 1, "ff") + u8(0xFF) + definition(200, 1, "10"))
    write("rebuild", "empty", rebuild_header(empty=True) + definition(1, 1, "10"))
    write("rebuild", "many", rebuild_header(many=True, open_request=False) + u8(0))
    write("rebuild", "near-dups", rebuild_header(multi=1) + definition(2, 1, "10")
          + u8(0x40) + u8(0) + text("x") + u8(0x40) + u8(1) + count(2) + u8(0x40) + u8(2) + u8(9)
          + u8(0x20) + u8(0) + u8(1) + u8(1) + text("10") + text("") + i32(-1))


if __name__ == "__main__":
    datacom_seeds()
    exports_seeds()
    rebuild_seeds()
