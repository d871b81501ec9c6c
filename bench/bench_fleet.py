"""Many players on few cores, side by side with ffmpeg (run by
bench/bench_fleet.sh, which builds, makes the clip and sets sys.path).

For each N: N players in one process (bench_players.py fleet: one 60 Hz
tick on the real clock drives them all, each with its own sink and
texture), pinned to CORES, then N `ffmpeg -re -threads 1` processes on the
same cores doing the same work (every picture to BGRA, the sound decoded),
all started at once (clean when the last ends within 10 % of the clip's
length). Then the overload rows: the players at 1.5x and 2x the
largest clean N.

  bench_fleet.py --clip FILE [--players "4 8 12"] [--sinks waveout,sonivo]
                 [--cores 0,1] [--no-ffmpeg] [--overload 1.5,2]
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# A shown picture this many picture intervals after the one before is a
# visible hole.
EVEN_STEP = 4


def run_players(args, count, sink):
    command = ["taskset", "-c", args.cores, sys.executable, os.path.join(HERE, "bench_players.py"), "fleet",
               args.clip, str(count), "--sink", sink]
    done = subprocess.run(command, capture_output=True, text=True)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        sys.stderr.write(done.stderr[-2000:])
        raise SystemExit(f"players {count} {sink}: failed with status {done.returncode}")
    return json.loads(lines[-1])


def run_ffmpeg(args, count, duration):
    """N ffmpeg processes at once; per process (wall s, CPU s, peak RSS MB,
    context switches)."""
    timings = []
    processes = []
    for _ in range(count):
        handle, path = tempfile.mkstemp(prefix="fleet-time-")
        os.close(handle)
        timings.append(path)
        command = ["taskset", "-c", args.cores, "/usr/bin/time", "-f", "%e %U %S %M %c %w", "-o", path,
                   "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads", "1",
                   "-i", args.clip, "-filter_threads", "1",
                   "-map", "0:v:0", "-pix_fmt", "bgra", "-f", "rawvideo", "-y", "/dev/null",
                   "-map", "0:a:0", "-f", "s16le", "-y", "/dev/null"]
        processes.append(subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    results = []
    for process, path in zip(processes, timings):
        process.wait()
        with open(path) as f:
            fields = f.read().split()
        os.unlink(path)
        wall, user, system, rss, involuntary, voluntary = (float(v) for v in fields[-6:])
        results.append((wall, user + system, rss / 1024, involuntary + voluntary))
    return results


def players_row(result):
    n = result["players"]
    sessions = result["sessions"]
    wall = result["wall_s"]
    shown = sum(s["shown"] for s in sessions)
    due = sum(s["due"] for s in sessions)
    buffering = sum(s["buffering"] for s in sessions)
    stalls = sum(s["sound_stalls"] for s in sessions)
    errors = sum(1 for s in sessions if s["error"])
    clean = shown == due and buffering == 0 and stalls == 0 and errors == 0 and result["finished"]
    rss = (result["peak_rss_mb"] - result["baseline_rss_mb"]) / n
    return {
        "clean": clean, "shown": f"{shown} of {due}", "buffering": buffering, "stalls": stalls,
        "av": max(s["av_ms"] for s in sessions), "cpu": 100 * result["cpu_s"] / n / wall,
        "switches": result["context_switches"] / n / wall,
        "tick": f"{result['tick_ms_p50']:.2f} / {result['tick_ms_p99']:.2f}", "rss": rss, "wall": wall,
    }


def ffmpeg_row(results, duration):
    n = len(results)
    walls = [r[0] for r in results]
    cpu = sum(r[1] for r in results)
    return {
        "clean": max(walls) <= 1.1 * duration, "shown": "all (late when not clean)", "buffering": "-",
        "stalls": "-", "av": None, "cpu": 100 * cpu / n / duration,
        "switches": sum(r[3] for r in results) / n / max(walls), "tick": "-",
        "rss": sum(r[2] for r in results) / n, "wall": max(walls),
    }


def print_header():
    print("| N | who | clean | pictures shown of due | BUFFERING spells | sound stalls | largest A/V ms |"
          " CPU % of a core per player | context switches per player-s | main thread per tick ms p50 / p99 |"
          " peak RSS MB per player | wall s |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")


def print_row(n, who, row):
    av = "-" if row["av"] is None else f"{row['av']:.1f}"
    print(f"| {n} | {who} | {'yes' if row['clean'] else 'NO'} | {row['shown']} | {row['buffering']} |"
          f" {row['stalls']} | {av} | {row['cpu']:.1f} | {row['switches']:.0f} | {row['tick']} |"
          f" {row['rss']:.1f} | {row['wall']:.2f} |", flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--players", default="4 8 12 16 20 24")
    parser.add_argument("--sinks", default="waveout,sonivo")
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--no-ffmpeg", action="store_true")
    parser.add_argument("--overload", default="1.5,2", help="factors of the largest clean N ('' for none)")
    args = parser.parse_args(argv)
    counts = [int(n) for n in args.players.split()]
    sinks = [s for s in args.sinks.split(",") if s]
    factors = [float(f) for f in args.overload.split(",") if f]

    print(f"clip {os.path.basename(args.clip)}, cores {args.cores}; load at start:"
          f" {open('/proc/loadavg').read().split()[:3]}")
    print()
    print_header()
    most = {sink: 0 for sink in sinks}
    duration = None
    for n in counts:
        for sink in sinks:
            result = run_players(args, n, sink)
            row = players_row(result)
            if duration is None:
                duration = result["duration_s"]
            if row["clean"]:
                most[sink] = max(most[sink], n)
            print_row(n, f"players, {sink}", row)
        if not args.no_ffmpeg:
            print_row(n, "ffmpeg -re", ffmpeg_row(run_ffmpeg(args, n, duration), duration))
    print()
    for sink in sinks:
        print(f"most clean players at once, {sink}: {most[sink] or 'none of those tried'}")

    if factors:
        print()
        print(f"Overload (the largest clean N times each factor; a step of more than {EVEN_STEP} picture"
              " intervals between two shown pictures is a hole):")
        print()
        print("| sink | factor | N | pictures shown per player, least / mean (% of due) |"
              " largest step (intervals) | evenly spread | sound stalls | BUFFERING spells | errors |")
        print("|---|---|---|---|---|---|---|---|---|")
        for sink in sinks:
            base = most[sink] or counts[0]
            for factor in factors:
                n = max(1, math.ceil(base * factor))
                result = run_players(args, n, sink)
                sessions = result["sessions"]
                shares = [100 * s["shown"] / s["due"] for s in sessions if s["due"]]
                step = max(s["largest_step"] for s in sessions)
                print(f"| {sink} | {factor:g} | {n} | {min(shares):.0f} / {sum(shares) / len(shares):.0f} |"
                      f" {step:.1f} | {'yes' if step <= EVEN_STEP else 'NO'} |"
                      f" {sum(s['sound_stalls'] for s in sessions)} | {sum(s['buffering'] for s in sessions)} |"
                      f" {sum(1 for s in sessions if s['error'])} |", flush=True)
    print()
    print(f"load at end: {open('/proc/loadavg').read().split()[:3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
