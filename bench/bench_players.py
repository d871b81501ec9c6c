"""Helpers of bench/bench_player.sh, run with a build's interpreter and its
script modules (BUILD/python) and tools (vpplay's sources) on sys.path.

  bench_players.py players FILE N SECONDS
      N players of FILE in this one process, as a game would hold them: one
      engine tick at 60 Hz on the real clock drives them all, each with its
      own WaveOutAudioSink. Prints one line per player (presented, dropped,
      BUFFERING spells after the start) and one with the process's CPU
      seconds per player and the main thread's share.
  bench_players.py fleet FILE N [--sink waveout|sonivo]
      N players of FILE as above (each on its own mixer channel with
      sonivo, the virtual device with waveout), to DONE; prints one JSON
      object: per player the pictures shown and due, BUFFERING spells, sound
      stalls, the largest A/V offset and the largest step between two shown
      pictures; for the process CPU, context switches, main-thread time per
      tick and peak RSS (bench/bench_fleet.py reads it).
  bench_players.py memcpy WIDTH HEIGHT
      microseconds to copy one BGRA picture of that size with
      ctypes.memmove, from a warm source and from cold ones.
"""

import ctypes
import itertools
import json
import os
import resource
import sys
import time


def memcpy(width, height):
    """Warm: the same source again and again (the best of 200). Cold: six
    sources in turn, as the player copies from a queue of pictures the
    converter made, each larger than the caches once at 1080p (the mean)."""
    size = width * height * 4
    dst = (ctypes.c_char * size)()
    sources = [(ctypes.c_char * size)() for _ in range(6)]
    for i, src in enumerate(sources):
        ctypes.memset(src, i + 1, size)
    best, total = float("inf"), 0
    for _ in range(200):
        start = time.perf_counter_ns()
        ctypes.memmove(dst, sources[0], size)
        best = min(best, time.perf_counter_ns() - start)
    for i in range(120):
        start = time.perf_counter_ns()
        ctypes.memmove(dst, sources[i % len(sources)], size)
        total += time.perf_counter_ns() - start
    print(f"memcpy {width}x{height}: warm {best / 1e3:.1f} us, cold {total / 120 / 1e3:.1f} us")


def wait_for_tick(due):
    """Sleeps until the monotonic time `due`; returns the tick's time (now,
    when it is already past)."""
    delay = due - time.monotonic_ns()
    if delay > 0:
        time.sleep(delay / 1e9)
        return due
    return time.monotonic_ns()


def players(path, count, seconds):
    import orvan
    from vpplay import player

    sessions = []
    for _ in range(count):
        session = player.Session(player.parse_args([path, "--sink", "waveout", "--until", str(seconds), "--quiet"]))
        session.open()
        sessions.append(session)
    period = sessions[0].period_ns
    usage = resource.getrusage(resource.RUSAGE_SELF)
    main_cpu = time.thread_time_ns()
    start = next_tick = time.monotonic_ns()
    for s in sessions:
        s.wall_start = start
    active = list(sessions)
    while active:
        next_tick = wait_for_tick(next_tick + period)
        orvan.tick()
        for s in list(active):
            s.after_tick()
            if s.finished():
                s.wall_ns = time.monotonic_ns() - start
                active.remove(s)
    wall = (time.monotonic_ns() - start) / 1e9
    main_cpu = (time.thread_time_ns() - main_cpu) / 1e9
    end = resource.getrusage(resource.RUSAGE_SELF)
    cpu = end.ru_utime - usage.ru_utime + end.ru_stime - usage.ru_stime
    ok = True
    for i, s in enumerate(sessions):
        clean = s.dropped == 0 and s.rebuffers == 0 and s.error is None
        ok = ok and clean
        print(f"player {i}: presented {s.presented}, dropped {s.dropped}, BUFFERING spells {s.rebuffers},"
              f" error {s.error or 'none'}")
    print(f"players {count}: {'clean' if ok else 'NOT clean'}; {wall:.2f} s wall, CPU {cpu / count:.2f} s per player"
          f" ({100 * cpu / count / wall:.0f} % of a core), main thread {main_cpu:.2f} s"
          f" ({100 * main_cpu / wall:.0f} % of a core)")
    for s in sessions:
        s.release()
    for s in sessions:
        s.close()
    return 0 if ok else 1


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# A sound stall: media time standing still for this long while PLAYING,
# before the end of the media (at the end the player reports the duration
# while its last pictures are still due).
STALL_NS = 50_000_000


def fleet(path, count, sink):
    import _videoplayer
    import orvan
    from vpplay import player

    # Every player on the virtual device (it plays in real time on the real
    # clock), or each on a mixer channel of its own.
    set_device = orvan.set_audio_device
    orvan.set_audio_device = lambda _name: set_device("virtual")
    if sink == "sonivo":
        make_sink, channels = _videoplayer.SonivoSink, itertools.count()
        _videoplayer.SonivoSink = lambda audio, position, _channel: make_sink(audio, position, next(channels))
    baseline = rss_bytes()
    sessions = []
    for _ in range(count):
        session = player.Session(player.parse_args([path, "--sink", sink, "--quiet"]))
        session.open()
        session.writes = []  # (picture_time, media_time) of each texture write
        session.stall = None  # [wall ns, media time, counted]: since the media time last moved
        session.stalls = 0
        session.stall_times = []  # media time (s) of each stall
        session.moved = False
        session.was_playing = False
        sessions.append(session)
    period = sessions[0].period_ns
    duration = sessions[0].player.duration
    usage = resource.getrusage(resource.RUSAGE_SELF)
    ticks = []
    pools = {}  # tracked-memory tag -> most live bytes seen (sampled 4 times a second)
    start = next_tick = time.monotonic_ns()
    deadline = start + 3 * max(duration, 10**9) + 5 * 10**9
    for s in sessions:
        s.wall_start = start
    active = list(sessions)
    while active and time.monotonic_ns() < deadline:
        next_tick = wait_for_tick(next_tick + period)
        before = time.thread_time_ns()
        orvan.tick()
        ticks.append(time.thread_time_ns() - before)
        if len(ticks) % 15 == 0:
            for tag, (_blocks, size) in orvan.tracked_memory().items():
                pools[tag] = max(pools.get(tag, 0), size)
        now = time.monotonic_ns()
        for s in list(active):
            if s.after_tick():
                s.writes.append({"shown": s.player.picture_time, "media_time": s.player.media_time})
            media_time = s.player.media_time
            playing = s.player.state == _videoplayer.State.PLAYING
            # Counted once the sound has begun: the clock moves from one
            # PLAYING tick to the next (its first samples reach the device,
            # or the mixer takes its first half, a moment after PLAYING; the
            # clock reads the first timestamp until then).
            if playing and s.was_playing and s.stall is not None and s.stall[1] != media_time:
                s.moved = True
            s.was_playing = playing
            if (not playing or not s.moved or s.stall[1] != media_time
                    or media_time >= s.player.duration):
                s.stall = [now, media_time, False]
            elif not s.stall[2] and now - s.stall[0] >= STALL_NS:
                s.stalls += 1
                s.stall_times.append(round(media_time / 1e9, 3))
                s.stall[2] = True
            if s.finished():
                active.remove(s)
    wall = (time.monotonic_ns() - start) / 1e9
    end = resource.getrusage(resource.RUSAGE_SELF)
    ticks.sort()
    interval = 0
    stamps = sessions[0].index.timestamps
    if len(stamps) > 1:
        interval = (stamps[-1] - stamps[0]) / (len(stamps) - 1)
    result = {
        "players": count, "sink": sink, "duration_s": duration / 1e9, "wall_s": wall, "finished": not active,
        "cpu_s": end.ru_utime - usage.ru_utime + end.ru_stime - usage.ru_stime,
        "context_switches": end.ru_nvcsw - usage.ru_nvcsw + end.ru_nivcsw - usage.ru_nivcsw,
        "tick_ms_p50": ticks[len(ticks) // 2] / 1e6 if ticks else 0,
        "tick_ms_p99": ticks[min(len(ticks) - 1, int(0.99 * len(ticks)))] / 1e6 if ticks else 0,
        "tick_ms_max": ticks[-1] / 1e6 if ticks else 0,
        "peak_rss_mb": end.ru_maxrss / 1024, "baseline_rss_mb": baseline / 2**20,
        "pools_mb": {tag: size / 2**20 for tag, size in sorted(pools.items(), key=lambda item: -item[1])},
        "sessions": [],
    }
    for s in sessions:
        shown = [w["shown"] for w in s.writes]
        steps = [b - a for a, b in zip(shown, shown[1:])]
        result["sessions"].append({
            "shown": s.presented, "due": len(s.index), "buffering": s.rebuffers, "sound_stalls": s.stalls,
            "error": s.error, "av_ms": max((abs(w["shown"] - w["media_time"]) for w in s.writes[1:]), default=0) / 1e6,
            "largest_step": max(steps, default=0) / interval if interval else 0,
            "stalls_at_s": s.stall_times[:12],
            "missed_s": [t / 1e9 for t in sorted(set(s.index.timestamps) - set(shown))[:12]],
            "shown_s": [round(t / 1e9, 2) for t in shown] if os.environ.get("FLEET_SHOWN") else [],
        })
    print(json.dumps(result))
    for s in sessions:
        s.release()
    for s in sessions:
        s.close()
    return 0


def main(argv):
    if argv[:1] == ["fleet"] and len(argv) in (3, 5) and (len(argv) == 3 or argv[3] == "--sink"):
        return fleet(argv[1], int(argv[2]), argv[4] if len(argv) == 5 else "waveout")
    if argv[:1] == ["memcpy"] and len(argv) == 3:
        memcpy(int(argv[1]), int(argv[2]))
        return 0
    if argv[:1] == ["players"] and len(argv) == 4:
        return players(argv[1], int(argv[2]), float(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
