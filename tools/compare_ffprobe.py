#!/usr/bin/env python3
"""Compares what vpinspect reads from WebM files with ffprobe and mkvinfo.

For each file:
  packets: `vpinspect packets FILE` against `ffprobe -show_packets`. ffprobe
           splits a laced block into one packet per frame, so each demuxer
           packet stands for as many ffprobe packets as it has frames: the
           track, every frame size, and the time of the first frame must
           agree (ffprobe pts x time base, in ns). Opus timestamps come out of
           ffmpeg shifted by the codec delay; for Opus streams the difference
           must only stay the same throughout.
  info:    `vpinspect info FILE` against ffprobe's streams (type, codec,
           width, height, channels, sample rate, the alpha_mode tag, the
           colour matrix and range, BT.601 video range where ffprobe
           reports none) and
           mkvinfo (Segment Duration; the sampling frequency of Opus tracks,
           which ffmpeg always reports as 48000).
A file that vpinspect stops reading with an error agrees only when ffprobe
reports an error too and has no packet beyond those vpinspect printed.

Usage: compare_ffprobe.py [--vpinspect PATH] FILE...
Prints one line per file and a summary; exits 1 when anything differs.
"""

import argparse
import json
import os
import re
import subprocess
import sys
from fractions import Fraction

CODECS = {"vp8": "VP8", "vp9": "VP9", "vorbis": "Vorbis", "opus": "Opus"}


def run(args):
    result = subprocess.run(args, capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def our_packets(vpinspect, path):
    code, out, err = run([vpinspect, "packets", path])
    packets = []
    for line in out.splitlines():
        track, ts, sizes, alpha = line.split(" ")
        packets.append((int(track), int(ts), [int(s) for s in sizes.split(",")] if sizes else [], alpha))
    return code, packets, err.strip()


# ffprobe's colour spaces as the module's matrices.
MATRICES = {"bt709": "bt709", "smpte170m": "bt601", "bt470bg": "bt601", "fcc": "bt601", "bt2020nc": "bt2020",
            "smpte240m": "smpte240"}


def probe(path):
    code, out, err = run(["ffprobe", "-v", "error", "-show_entries",
                        "stream=index,codec_type,codec_name,width,height,sample_rate,channels,time_base,color_space,color_range"
                        ":stream_tags=alpha_mode",
                        "-show_entries", "packet=stream_index,pts,size", "-of", "json", path])
    if code != 0 and not out:
        return None, err.strip()
    return json.loads(out or "{}"), err.strip()


def mkvinfo_facts(path):
    code, out, _ = run(["mkvinfo", path])
    duration = None
    match = re.search(r"^\| \+ Duration: (\d+):(\d+):(\d+)\.(\d+)", out, re.M)
    if match:
        h, m, s, frac = match.groups()
        duration = ((int(h) * 60 + int(m)) * 60 + int(s)) * 10**9 + int(frac.ljust(9, "0")[:9])
    rates = [float(r) for r in re.findall(r"^\|   \+ Sampling frequency: ([\d.]+)", out, re.M)]
    return duration, rates


def compare_packets(ours, probed):
    streams = {s["index"]: s for s in probed.get("streams", [])}
    frames = probed.get("packets", [])
    problems = []
    shifts = {}
    i = 0
    for number, (track, ts, sizes, _) in enumerate(ours):
        for k, size in enumerate(sizes):
            if i >= len(frames):
                problems.append("ffprobe ends at demuxer packet %d" % number)
                return problems, i
            p = frames[i]
            if p["stream_index"] != track or int(p["size"]) != size:
                problems.append("packet %d frame %d: demuxer track %d size %d, ffprobe stream %d size %s"
                                % (number, k, track, size, p["stream_index"], p["size"]))
                return problems, i
            if k == 0 and p.get("pts") is not None:
                stream = streams.get(track, {})
                tb = Fraction(stream.get("time_base", "1/1000"))
                probed_ns = Fraction(int(p["pts"])) * tb * 10**9
                if stream.get("codec_name") == "opus":
                    shift = shifts.setdefault(track, ts - probed_ns)
                    if ts - probed_ns != shift:
                        problems.append("packet %d: Opus time shift changes" % number)
                elif probed_ns != ts:
                    problems.append("packet %d: demuxer %d ns, ffprobe %s ns" % (number, ts, float(probed_ns)))
            i += 1
    if i != len(frames):
        problems.append("ffprobe has %d more packets" % (len(frames) - i))
    return problems, i


def compare_info(vpinspect, path, probed):
    code, out, err = run([vpinspect, "info", path])
    if code != 0:
        return ["info failed: " + err.strip()]
    info = json.loads(out)
    problems = []
    streams = probed.get("streams", [])
    if len(streams) != len(info["tracks"]):
        problems.append("%d tracks, ffprobe %d streams" % (len(info["tracks"]), len(streams)))
    duration, rates = mkvinfo_facts(path)
    audio_rates = iter(rates)
    if info["duration_ns"] != (duration if duration is not None else 0):
        problems.append("duration %s ns, mkvinfo %s ns" % (info["duration_ns"], duration))
    for track, stream in zip(info["tracks"], streams):
        kind = stream.get("codec_type")
        expected_type = kind if kind in ("video", "audio") else "other"
        if track["type"] != expected_type:
            problems.append("track %d: type %s, ffprobe %s" % (track["index"], track["type"], kind))
            continue
        codec = CODECS.get(stream.get("codec_name"), "unsupported")
        if track["codec"] != codec:
            problems.append("track %d: codec %s, ffprobe %s" % (track["index"], track["codec"], stream.get("codec_name")))
        if kind == "video":
            for key in ("width", "height"):
                if track[key] != stream.get(key):
                    problems.append("track %d: %s %s, ffprobe %s" % (track["index"], key, track[key], stream.get(key)))
            matrix = MATRICES.get(stream.get("color_space"), "bt601")
            if track["matrix"] != matrix:
                problems.append("track %d: matrix %s, ffprobe %s" % (track["index"], track["matrix"], stream.get("color_space")))
            colour_range = "full" if stream.get("color_range") == "pc" else "video"
            if track["range"] != colour_range:
                problems.append("track %d: range %s, ffprobe %s" % (track["index"], track["range"], stream.get("color_range")))
            alpha = stream.get("tags", {}).get("alpha_mode", "0") not in ("", "0")
            if track["alpha"] != alpha:
                problems.append("track %d: alpha %s, ffprobe alpha_mode %s" % (track["index"], track["alpha"], alpha))
        elif kind == "audio":
            if track["channels"] != stream.get("channels"):
                problems.append("track %d: channels %s, ffprobe %s" % (track["index"], track["channels"], stream.get("channels")))
            expected = stream.get("sample_rate")
            rate = next(audio_rates, None)
            if stream.get("codec_name") == "opus" and rate is not None:
                expected = int(rate)
            if str(track["sample_rate"]) != str(expected):
                problems.append("track %d: sample rate %s, ffprobe %s" % (track["index"], track["sample_rate"], stream.get("sample_rate")))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--vpinspect", default=os.path.join(here, "..", "build", "bin", "vpinspect"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    totals = {"files": 0, "agree": 0, "packets": 0, "frames": 0}
    for path in args.files:
        totals["files"] += 1
        probed, probe_errors = probe(path)
        code, ours, err = our_packets(args.vpinspect, path)
        if probed is None:
            print("%s: ffprobe cannot read it; vpinspect: %s" % (path, err or "read %d packets" % len(ours)))
            continue
        problems, frames = compare_packets(ours, probed)
        if code != 0 and not probe_errors:
            problems.append("vpinspect: %s; ffprobe reports no error" % err)
        elif code != 0:
            print("  (%s stops with an error; ffprobe: %s)" % (os.path.basename(path), probe_errors.splitlines()[-1]))
        problems += compare_info(args.vpinspect, path, probed)
        totals["packets"] += len(ours)
        totals["frames"] += frames
        if problems:
            print("%s: DIFFERS (%d packets, %d frames)\n  %s" % (path, len(ours), frames, "\n  ".join(problems)))
        else:
            totals["agree"] += 1
            print("%s: agrees (%d packets, %d frames)" % (path, len(ours), frames))
    print("summary: %(agree)d of %(files)d files agree; %(packets)d packets, %(frames)d frames compared" % totals)
    return 0 if totals["agree"] == totals["files"] else 1


if __name__ == "__main__":
    sys.exit(main())
