#!/usr/bin/env python3
"""Writes seed inputs for fuzz_opus_decoder from the Opus fixtures: their
packets in the target's record format (the first five decode-only, the last
with 3 ms of DiscardPadding), with the stereo or the 5.1 built-in header.

Usage: make_opus_seeds.py OUTDIR
"""
import csv
import os
import struct
import sys

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")


def vint_length(first):
    n = 1
    while not first & (0x80 >> (n - 1)):
        n += 1
    return n


def payloads(name, track):
    """(timestamp in ms, packet) of every unlaced block of the track."""
    data = open(os.path.join(FIXTURES, name + ".webm"), "rb").read()
    out = []
    for row in csv.DictReader(open(os.path.join(FIXTURES, "ref", name + ".blocks.csv"))):
        if int(row["track"]) != track or row["lacing"] != "none":
            continue
        pos = int(row["offset"])
        if data[pos] == 0xA0:  # BlockGroup: its Block comes first
            pos += 1 + vint_length(data[pos + 1])
        pos += 1 + vint_length(data[pos + 1]) + 4
        size = int(row["frame_sizes"])
        out.append((int(row["timestamp_ns"]) // 1000000, data[pos:pos + size]))
    return out


def record(flags, step, padding, packet):
    return bytes([flags]) + struct.pack("<H", step) + bytes([padding & 0xFF]) + struct.pack("<H", len(packet)) + packet


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, track, header in (("opus_audio", 2, 0), ("opus_51", 1, 1), ("opus_short", 1, 0)):
        packets = payloads(name, track)
        seed, last = bytes([header]), 0
        for i, (time, packet) in enumerate(packets):
            seed += record(1 if i < 5 else 0, time - last, 3 if i == len(packets) - 1 else 0, packet)
            last = time
        open(os.path.join(out, name), "wb").write(seed)


if __name__ == "__main__":
    main()
