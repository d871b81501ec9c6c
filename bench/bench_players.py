"""Helpers of bench/bench_player.sh, run with a build's interpreter and its
script modules (BUILD/python) and tools (vpplay's sources) on sys.path.

  bench_players.py players FILE N SECONDS
      N players of FILE in this one process, as a game would hold them: one
      engine tick at 60 Hz on the real clock drives them all, each with its
      own WaveOutAudioSink. Prints one line per player (presented, dropped,
      BUFFERING spells after the start) and one with the process's CPU
      seconds per player and the main thread's share.
  bench_players.py memcpy WIDTH HEIGHT
      microseconds to copy one BGRA picture of that size with
      ctypes.memmove, from a warm source and from cold ones.
"""

import ctypes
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
        next_tick += period
        delay = next_tick - time.monotonic_ns()
        if delay > 0:
            time.sleep(delay / 1e9)
        else:
            next_tick = time.monotonic_ns()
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


def main(argv):
    if argv[:1] == ["memcpy"] and len(argv) == 3:
        memcpy(int(argv[1]), int(argv[2]))
        return 0
    if argv[:1] == ["players"] and len(argv) == 4:
        return players(argv[1], int(argv[2]), float(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
