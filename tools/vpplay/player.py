"""vpplay FILE [options]: plays a WebM file through a _videoplayer.VideoPlayer
as a game script does. It ticks the engine at --tick-hz, on the real clock
(in real time) or on the virtual clock (one tick period per tick, as fast as
the machine allows), lends the player a zelith texture whenever it asks for
one, and reports what reached the texture.

A texture write does not say which picture it holds: vpplay reads the
picture timestamps of the file's first video track from its block headers
and takes the picture the player shows at that tick's media time: the
latest one due, or the first one after the last shown while none is due
yet (as after a seek). Pictures of the file passed over between two writes
count as dropped. A late picture is first taken for the one due; when the
next write would then be early, the two names move back by one.

Exit status: 0 when the playback is DONE (or --until is reached, or the
window is closed), 1 after a VideoPlayerError (its text on stderr; the
playback goes on showing what it can up to DONE first), 2 for bad
arguments or a file that cannot be opened, 130 when interrupted.
"""

import argparse
import gc
import math
import os
import sys
import time

from . import pictures, webm_index
from .window import WindowError

import _videoplayer
import orvan
import zelith

NS = 1_000_000_000
TEARDOWN_TICKS = 10_000
STALL_AFTER_ERROR_NS = 2 * NS  # media time standing still this long after an error ends the run
# Pictures at the end of a pass that may go up early: those in the decoder's
# output queue (5) and in its hands when the queue closes.
END_DRAIN = 8


class UsageError(Exception):
    pass


def seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}") from None
    if not math.isfinite(value) or value < 0:
        raise argparse.ArgumentTypeError(f"not a number of seconds: {text!r}")
    return value


def pause_at(text):
    start, sep, length = text.partition(":")
    if not sep:
        raise argparse.ArgumentTypeError(f"expected SECONDS:DURATION, not {text!r}")
    return seconds(start), seconds(length)


def positive(text):
    try:
        value = float(text)
    except ValueError:
        value = 0
    if not math.isfinite(value) or value <= 0 or value > 10_000:
        raise argparse.ArgumentTypeError(f"not a tick rate: {text!r}")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(prog="vpplay", description="Plays a WebM file through the _videoplayer module.")
    p.add_argument("file")
    p.add_argument("--sink", choices=("waveout", "sonivo", "none"), default="waveout",
                   help="where the sound goes (default waveout: the system's device, else the virtual one)")
    p.add_argument("--audio-track", type=int, default=0, metavar="N", help="audio track index (default 0)")
    p.add_argument("--loop", action="store_true", help="looped playback (stop it with --until, q or Ctrl-C)")
    p.add_argument("--seek", type=seconds, metavar="SECONDS",
                   help="seek there once, when the player first reaches PLAYING")
    p.add_argument("--pause-at", type=pause_at, metavar="SECONDS:DURATION",
                   help="pause when media time first reaches SECONDS, resume DURATION seconds later")
    p.add_argument("--until", type=seconds, metavar="SECONDS", help="stop when media time reaches SECONDS")
    p.add_argument("--clock", choices=("real", "virtual"), default="real")
    p.add_argument("--tick-hz", type=positive, default=60.0, metavar="HZ", help="engine ticks per second (60)")
    p.add_argument("--wav", metavar="OUT.wav", help="record what the sink played")
    p.add_argument("--framemd5", metavar="OUT.txt", help="one line per picture written to the texture")
    p.add_argument("--frames-dir", metavar="DIR", help="a PNG file per picture written")
    p.add_argument("--contact-sheet", metavar="OUT.png", help="up to 16 evenly spaced pictures with their times")
    p.add_argument("--window", action="store_true", help="show the texture in a window")
    p.add_argument("--quiet", action="store_true", help="no progress line and no state lines")
    args = p.parse_args(argv)
    if args.audio_track < 0 or args.audio_track > 0xFFFFFFFF:
        p.error(f"argument --audio-track: not a track index: {args.audio_track}")
    if args.wav and args.sink == "none":
        p.error("argument --wav: there is no sound to record with --sink none")
    return args


def host_call(fn):
    """Calls into the player from between ticks go through a host step when
    the engine has them, so that on the virtual clock they meet the worker
    threads at the same point on every run."""
    step = getattr(orvan, "host_step", None)
    return step(fn) if step else fn()


def state_name(state):
    try:
        return _videoplayer.State(state).name
    except ValueError:
        return str(state)


def percentile(values, fraction):
    if not values:
        return 0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, math.ceil(fraction * len(ordered)) - 1)]


class Session:
    """One playback and everything measured about it."""

    def __init__(self, args):
        self.args = args
        self.period_ns = max(1, round(NS / args.tick_hz))
        self.virtual = args.clock == "virtual"
        self.index = webm_index.read_index(args.file)
        self.texture = None
        self.writes_seen = 0
        self.error = None
        self.stall_mark = None
        self.quit = False
        self.interrupted = False
        self.sink = None
        self.window = None
        self.player = None
        # what was shown
        self.presented = 0
        self.dropped = 0
        self.last_shown = None  # timestamp of the last picture shown; after a seek, the target - 1
        self.fresh = True  # no picture shown since the start or the last seek
        self.behind = 0  # pictures that went up early mid-stream, unexplained (see picture_written)
        self.last_write = None  # what the last texture write was taken for, while that may change
        self.offsets = []  # picture timestamp - media time at each write, ns
        self.last_state = None
        self.buffering_ns = {"INITIAL_BUFFERING": 0, "BUFFERING": 0}
        self.state_since = None
        self.rebuffers = 0
        # seeking
        self.seek_done = args.seek is None
        self.seek_clock = None  # (engine ns, wall ns) when a seek was made
        self.seek_results = []  # (target ns, first picture ns, engine s, wall s)
        self.seek_target = None
        # --pause-at
        self.pause_done = args.pause_at is None
        self.resume_at = None
        # per-tick main-thread CPU time, ns, split by whether the tick wrote a picture
        self.tick_cpu_write = []
        self.tick_cpu_other = []
        self.outputs = []

    # ---- set-up ---------------------------------------------------------------
    def open(self):
        args = self.args
        if self.virtual:
            orvan.use_virtual_clock(0)
        else:
            orvan.use_real_clock()
        try:
            self.stream = orvan.FileStream(args.file)
        except OSError as error:
            raise UsageError(f"cannot open {args.file}: {error.strerror or error}") from None
        if args.sink == "waveout":
            # Only the virtual device records what it played.
            orvan.set_audio_device("virtual" if args.wav else "auto")
            self.sink = _videoplayer.WaveOutAudioSink()
            if args.wav:
                orvan.record_audio(args.wav)
        elif args.sink == "sonivo":
            import sonivo
            if not hasattr(_videoplayer, "SonivoSink"):
                raise UsageError("this build's _videoplayer has no SonivoSink")
            self.sink = _videoplayer.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), 0)
            if args.wav:
                sonivo.record_channel(0, args.wav)
        if args.framemd5:
            self.framemd5 = open(args.framemd5, "w")
        if args.frames_dir:
            self.outputs.append(pictures.FramesDir(args.frames_dir))
        if args.contact_sheet:
            self.sheet = pictures.ContactSheet(args.contact_sheet)
            self.outputs.append(self.sheet)
        if args.window:
            from .window import Window
            self.window = Window(f"vpplay {os.path.basename(args.file)}")
        self.player = host_call(lambda: _videoplayer.VideoPlayer(self.stream, self.sink, args.audio_track, args.loop))
        self.player.on_state_change = self.on_state_change
        self.player.on_error = self.on_error
        self.player.on_create_textures = self.on_create_textures

    # ---- callbacks (inside orvan.tick) --------------------------------------------
    def on_create_textures(self, player, width, height):
        self.texture = zelith.ZelTextureRes(width, height)
        self.writes_seen = 0
        player.bgra_texture = self.texture

    def on_error(self, player):
        try:
            player.validate()
            self.error = "error reported, but validate() raised nothing"
        except _videoplayer.VideoPlayerError as error:
            self.error = str(error)

    def on_state_change(self, player):
        state = player.state
        now = orvan.now_ns()
        if self.last_state is not None:
            name = state_name(self.last_state)
            if name in self.buffering_ns:
                self.buffering_ns[name] += now - self.state_since
        if state == _videoplayer.State.BUFFERING:
            self.rebuffers += 1
        self.last_state, self.state_since = state, now
        if not self.args.quiet and not self.progress_on_tty():
            print(f"state {state_name(state)} at {player.media_time / NS:.3f} s", file=sys.stderr)
        if state == _videoplayer.State.PLAYING and not self.seek_done:
            self.seek_done = True
            self.seek(round(self.args.seek * NS))

    def seek(self, target):
        self.player.seek(target)
        self.seek_target = target
        # The player takes a target past the end as the end.
        duration = self.player.duration
        if not self.args.loop and 0 < duration < target:
            target = duration
        self.last_shown = target - 1
        self.fresh = True
        self.seek_clock = (orvan.now_ns(), time.monotonic_ns())

    # ---- after each tick -------------------------------------------------------
    def pass_length(self):
        if not self.args.loop:
            return 0
        duration = self.player.duration
        if duration > 0:
            return duration
        t = self.index.timestamps
        if not t:
            return 0
        return t[-1] + (t[-1] - t[-2] if len(t) > 1 else 40_000_000)

    def picture_written(self):
        texture = self.texture
        media_time = self.player.media_time
        pass_length = self.pass_length()
        shown, passed = self.index.shown(self.last_shown, media_time, pass_length)
        if shown is None:
            shown = media_time
        # A picture goes up before it is due only as the first one after the
        # start or a seek, or among the last ones of a pass (the decoder's
        # queue has closed). Anywhere else the last write was a late picture
        # taken for a later one: when that naming passed pictures over, the
        # last write was the one before the name it got, and this write is
        # the picture it was named after. Otherwise the names are guesses.
        if shown > media_time and not self.fresh and not self.index.near_end(shown, pass_length, END_DRAIN):
            last = self.last_write
            if last is not None and last["passed"] > 0:
                shown, passed = last["shown"], 0
                self.rename_last(self.index.before(last["shown"], pass_length))
            else:
                self.behind += 1
        self.fresh = False
        self.last_shown = shown
        self.presented += 1
        self.dropped += passed
        self.offsets.append(shown - media_time)
        self.flush_framemd5()
        self.last_write = {"shown": shown, "passed": passed, "media_time": media_time, "seek_result": None,
                           "framemd5": pictures.framemd5_fields(texture) if self.args.framemd5 else None,
                           "outputs": [output.add(shown, texture) for output in self.outputs]}
        if self.seek_clock is not None:
            engine_ns, wall_ns = self.seek_clock
            self.last_write["seek_result"] = len(self.seek_results)
            self.seek_results.append((self.seek_target, shown, (orvan.now_ns() - engine_ns) / NS,
                                      (time.monotonic_ns() - wall_ns) / NS))
            self.seek_clock = None
        if self.window:
            self.window.show(texture)

    def rename_last(self, shown):
        """The last write held the picture at `shown`, one before its name."""
        last = self.last_write
        last["shown"] = shown
        last["passed"] -= 1
        self.dropped -= 1
        self.offsets[-1] = shown - last["media_time"]
        for output, token in zip(self.outputs, last["outputs"]):
            output.rename(token, shown)
        if last["seek_result"] is not None:
            target, _, engine_s, wall_s = self.seek_results[last["seek_result"]]
            self.seek_results[last["seek_result"]] = (target, shown, engine_s, wall_s)

    def flush_framemd5(self):
        """Writes the last write's framemd5 line, held back until its name
        can no longer change."""
        last = self.last_write
        if last is not None and last["framemd5"] is not None:
            self.framemd5.write(f"{last['shown']} {last['framemd5']}\n")
            last["framemd5"] = None

    def after_tick(self):
        player = self.player
        if self.texture is not None and self.texture.write_count != self.writes_seen:
            self.writes_seen = self.texture.write_count
            self.picture_written()
            wrote = True
        else:
            wrote = False
        media_time = player.media_time
        if not self.pause_done and media_time >= self.args.pause_at[0] * NS:
            self.pause_done = True
            host_call(player.pause)
            self.resume_at = orvan.now_ns() + round(self.args.pause_at[1] * NS)
        elif self.resume_at is not None and orvan.now_ns() >= self.resume_at:
            self.resume_at = None
            host_call(player.resume)
        if self.window:
            for command in self.window.events():
                if command == "quit":
                    self.quit = True
                elif command == "toggle":
                    host_call(player.resume if player.is_paused else player.pause)
                else:
                    host_call(lambda: self.seek(max(0, media_time + command[1])))
        return wrote

    def finished(self):
        if self.quit:
            return True
        if self.error is not None and self.stalled_after_error():
            return True
        if self.args.until is not None and self.player.media_time >= self.args.until * NS:
            return True
        return self.player.state == _videoplayer.State.DONE

    def stalled_after_error(self):
        """After an error the player goes on showing what it can up to DONE;
        this ends the run should the media time stand still for
        STALL_AFTER_ERROR_NS of the chosen clock instead."""
        now, media_time = orvan.now_ns(), self.player.media_time
        if self.stall_mark is None or self.stall_mark[1] != media_time:
            self.stall_mark = (now, media_time)
        return now - self.stall_mark[0] >= STALL_AFTER_ERROR_NS

    # ---- the loop ------------------------------------------------------------------
    def progress_on_tty(self):
        return sys.stderr.isatty()

    def progress(self):
        p = self.player
        offset = self.offsets[-1] / 1e6 if self.offsets else 0.0
        sys.stderr.write(f"\r{state_name(p.state):<19} {p.media_time / NS:8.3f} / {p.duration / NS:.3f} s"
                         f"  downloaded {p.downloaded_media_time / NS:8.3f} s  presented {self.presented}"
                         f"  dropped {self.dropped}  A/V {offset:+7.1f} ms \x1b[K")
        sys.stderr.flush()

    def run(self):
        show_progress = not self.args.quiet and self.progress_on_tty()
        last_progress = 0
        self.wall_start = time.monotonic_ns()
        next_tick = self.wall_start
        while True:
            if self.virtual:
                orvan.advance_clock(self.period_ns)
            else:
                next_tick += self.period_ns
                delay = next_tick - time.monotonic_ns()
                if delay > 0:
                    time.sleep(delay / NS)
                else:
                    next_tick = time.monotonic_ns()  # late: no burst of ticks to catch up
            cpu = time.thread_time_ns()
            orvan.tick()
            cpu = time.thread_time_ns() - cpu
            (self.tick_cpu_write if self.after_tick() else self.tick_cpu_other).append(cpu)
            if show_progress and time.monotonic_ns() - last_progress > 100_000_000:
                last_progress = time.monotonic_ns()
                self.progress()
            if self.finished():
                break
        self.wall_ns = time.monotonic_ns() - self.wall_start
        if show_progress:
            self.progress()
            sys.stderr.write("\n")

    def release(self):
        """Lets go of the player, its stream, sink and texture."""
        if self.player is not None:
            self.player.on_state_change = self.player.on_error = self.player.on_create_textures = None
        self.player = None
        self.texture = None
        self.sink = None
        self.stream = None

    def close(self):
        """Lets go of the player and ticks until every engine object is gone
        (a destroyed player's teardown releases its stream and sink on a
        later tick); then ends the recordings and output files."""
        self.release()
        gc.collect()
        for _ in range(TEARDOWN_TICKS):
            if not orvan.live_instances():
                break
            if self.virtual:
                orvan.advance_clock(self.period_ns)
            else:
                time.sleep(0.001)
            orvan.tick()
        if self.args.wav:
            if self.args.sink == "waveout":
                orvan.record_audio(None)
            elif self.args.sink == "sonivo":
                import sonivo
                sonivo.record_channel(0, None)
        if self.args.framemd5:
            self.flush_framemd5()
            self.framemd5.close()
        if self.window:
            self.window.close()

    # ---- the summary ---------------------------------------------------------------
    def summary(self):
        lines = []
        lines.append(f"pictures presented: {self.presented}")
        lines.append(f"pictures in the file: {len(self.index)}")
        lines.append(f"pictures dropped: {self.dropped}")
        if self.offsets:
            largest = max(abs(o) for o in self.offsets) / 1e6
            mean = sum(abs(o) for o in self.offsets) / len(self.offsets) / 1e6
            lines.append(f"A/V offset at upload: largest {largest:.3f} ms, mean {mean:.3f} ms"
                         " (|picture timestamp - audio position|)")
            late = [-o for o in self.offsets if o <= 0]
            early = [o for o in self.offsets if o > 0]
            lines.append(f"pictures late: {len(late)}, largest {max(late, default=0) / 1e6:.3f} ms;"
                         f" early: {len(early)}, largest {max(early, default=0) / 1e6:.3f} ms")
        if self.behind:
            lines.append(f"naming: estimated, decoding fell behind ({self.behind} pictures seen early mid-stream):"
                         " the timestamps, drops and offsets above are estimates")
        lines.append(f"buffering: initial {self.buffering_ns['INITIAL_BUFFERING'] / NS:.3f} s,"
                     f" later {self.buffering_ns['BUFFERING'] / NS:.3f} s in {self.rebuffers} spells"
                     f" ({self.args.clock} clock)")
        for name, values in sorted(orvan.statistics().items()):
            shown = values if len(values) <= 8 else values[:8] + ["..."]
            lines.append(f"statistics {name}: {len(values)} values, sum {sum(values)}: {shown}")
        for target, shown, engine_s, wall_s in self.seek_results:
            lines.append(f"seek to {target / NS:.3f} s: first picture {shown / NS:.6f} s after {engine_s:.3f} s"
                         f" ({self.args.clock} clock), {wall_s:.3f} s wall")
        ticks = self.tick_cpu_write + self.tick_cpu_other
        for label, values in (("all", ticks), ("writing", self.tick_cpu_write), ("other", self.tick_cpu_other)):
            if values:
                lines.append(f"main-thread time per tick ({label}): mean {sum(values) / len(values) / 1e3:.1f} us,"
                             f" p99 {percentile(values, 0.99) / 1e3:.1f} us, {len(values)} ticks")
        wall = self.wall_ns / NS
        rate = self.presented / wall if wall > 0 else 0.0
        lines.append(f"wall time: {wall:.3f} s, {rate:.1f} pictures/s")
        lines.append(f"error: {self.error if self.error is not None else 'none'}")
        return "\n".join(lines)


def main(argv=None):
    try:
        args = parse_args(sys.argv[1:] if argv is None else argv)
    except SystemExit as exit_:
        return exit_.code
    session = Session(args)
    try:
        try:
            session.open()
        except (UsageError, WindowError, OSError) as error:
            print(f"vpplay: {error}", file=sys.stderr)
            return 2
        try:
            session.run()
        except KeyboardInterrupt:
            session.wall_ns = time.monotonic_ns() - session.wall_start
            session.interrupted = True
        summary = session.summary()
    finally:
        if session.player is not None:
            session.close()
    if args.contact_sheet and not session.sheet.save():
        print(f"vpplay: no picture was written, so no contact sheet in {args.contact_sheet}", file=sys.stderr)
    print(summary)
    if session.error is not None:
        print(f"vpplay: {session.error}", file=sys.stderr)
        return 1
    return 130 if session.interrupted else 0
