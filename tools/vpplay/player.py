"""vpplay FILE [options]: plays a WebM file through a _videoplayer.VideoPlayer
as a game script does. It ticks the engine at --tick-hz, on the real clock
(in real time) or on the virtual clock (one tick period per tick, as fast as
the machine allows), lends the player a zelith texture whenever it asks for
one, and reports what reached the texture.

FILE may also be a pipe, a FIFO or "-" (standard input): their bytes go
into an orvan.ProgressiveStream as they come, and the playback buffers as
a download does.

Each texture write is named by the player's picture_time, the timestamp of
the picture it holds. vpplay reads the picture timestamps of the file's
first video track from its block headers as well, for what the player does
not say: how many pictures the file has, and which of them were passed
over between two writes (counted as dropped).

Exit status: 0 when the playback is DONE (or --until is reached, or the
window is closed); 1 after a VideoPlayerError (its text on stderr; the
playback goes on showing what it can up to DONE first), when no picture of
the file could be decoded, or when an output could not be written; 2 for
bad arguments, an input that cannot be opened or an output path that
cannot be written; 128 + the signal's number after SIGINT (130), SIGTERM
(143) or SIGHUP (129), which end the playback as the end of the file does:
the summary is printed and every output is complete.
"""

import argparse
import gc
import math
import os
import shutil
import signal
import sys
import time

from . import figures, outputs, pictures, source
from .outputs import OutputError, OutputPathError
from .window import WindowError

import _videoplayer
import orvan
import zelith

NS = 1_000_000_000
TEARDOWN_TICKS = 10_000
STALL_AFTER_ERROR_NS = 2 * NS  # media time standing still this long after an error ends the run
PROGRESS_EVERY_NS = 100_000_000
SEEKS_LISTED = 20  # the summary lists the last ones
STOP_SIGNALS = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}
# What the engine's statistics entries hold, for the summary.
STATISTICS = {
    "VideoPlayer/initialBuffering": "ms of each buffering before the first picture and after each seek",
    "VideoPlayer/buffering": "ms of each buffering spell when the queues ran low",
    "VideoPlayer/destructorTime": "ms to destroy each controller",
    "VideoPlayer/concealedAudioPackets": "audio packets replaced by concealed sound",
    "WebMParser/skippedBlocks": "malformed blocks skipped while reading",
    "WebMParser/resyncs": "times reading resynchronised to the next cluster",
}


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


def volume(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 <= value <= 1:
        raise argparse.ArgumentTypeError(f"not a volume from 0 to 1: {text!r}")
    return value


# The speeds [ and ] step through.
RATES = (0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0)


def playback_rate(text):
    try:
        value = float(text)
    except ValueError:
        value = 0
    if not RATES[0] <= value <= RATES[-1]:
        raise argparse.ArgumentTypeError(f"not a rate from 0.25 to 4: {text!r}")
    return value


def next_rate(rate, faster):
    """The next speed of RATES above (or below) `rate`; the end one at the ends."""
    if faster:
        return next((r for r in RATES if r > rate), RATES[-1])
    return next((r for r in reversed(RATES) if r < rate), RATES[0])


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="vpplay", description="Plays a WebM file through the _videoplayer module.",
        epilog="In the window: space pauses, left/right seek 5 s, down/up 60 s, f is full screen, q or Esc quits,"
               " . shows the next picture while paused, v turns the subtitles on and off, 9 and 0 turn the"
               " volume down and up, m mutes, [ and ] play slower and faster, # switches to the next audio"
               " track.")
    p.add_argument("file", help='a WebM file, or a pipe, a FIFO or "-" for standard input (read as a download)')
    p.add_argument("--sink", choices=("waveout", "sonivo", "none"), default="waveout",
                   help="where the sound goes (default waveout: the system's device, else the virtual one)")
    p.add_argument("--audio-track", type=int, default=0, metavar="N",
                   help="which of the file's audio tracks plays, counting audio tracks only from 0 (vpinspect"
                        " numbers all tracks together); past the last, the first plays (default 0); in the"
                        " window # goes on to the next")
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
    p.add_argument("--volume", type=volume, metavar="0-1",
                   help="the sink's volume (the mixer's; waveOut's where this build's sink has one)")
    p.add_argument("--rate", type=playback_rate, default=1.0, metavar="R",
                   help="playback speed from 0.25 to 4, the sound at its own pitch (default 1)")
    p.add_argument("--subtitles", action="store_true", help="print the subtitle cues as they start")
    p.add_argument("--window", action="store_true", help="show the texture in a window")
    p.add_argument("--quiet", action="store_true", help="no progress line and no state lines")
    args = p.parse_args(argv)
    if args.audio_track < 0 or args.audio_track > 0xFFFFFFFF:
        p.error(f"argument --audio-track: not a track index: {args.audio_track}")
    if args.wav and args.sink == "none":
        p.error("argument --wav: there is no sound to record with --sink none")
    if args.volume is not None and args.sink == "none":
        p.error("argument --volume: there is no sound with --sink none")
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


class Session:
    """One playback and everything measured about it."""

    def __init__(self, args):
        self.args = args
        self.period_ns = max(1, round(NS / args.tick_hz))
        self.virtual = args.clock == "virtual"
        self.input = None
        self.texture = None
        self.writes_seen = 0
        self.error = None
        self.stall_mark = None
        self.quit = False
        self.stop_signal = None  # the name of the signal that ended the run
        self.output_error = None
        self.ended_done = False  # the run ended at DONE
        self.warned_track = False
        self.sink = None
        self.window = None
        self.player = None
        # what was shown
        self.presented = 0
        self.dropped = 0
        self.last_shown = -1  # timestamp of the last picture shown; after a seek, the target - 1
        self.last_offset = 0  # picture timestamp - media time at the last write
        self.offsets = figures.Offsets()
        self.last_state = None
        self.buffering_ns = {"INITIAL_BUFFERING": 0, "BUFFERING": 0}
        self.state_since = None
        self.rebuffers = 0
        # seeking
        self.seek_done = args.seek is None
        self.seek_clock = None  # (engine ns, wall ns) when a seek was made
        self.seek_results = []  # the last SEEKS_LISTED: [target ns, first picture ns, engine s, wall s]
        self.seeks = 0
        self.seek_target = None
        # --pause-at
        self.pause_done = args.pause_at is None
        self.resume_at = None
        # per-tick main-thread CPU time, ns: all ticks, and split by whether the tick wrote a picture
        self.tick_cpu = {"all": figures.Spread(), "writing": figures.Spread(), "other": figures.Spread()}
        self.framemd5 = None
        self.sheet = None
        self.outputs = []
        self.recording = False
        self.played = False  # run() was reached
        self.volume = None  # the sink's level, 0 to 1; None: the sink has no volume
        self.muted = False

    # ---- set-up ---------------------------------------------------------------
    @property
    def index(self):
        return self.input.index

    def check_outputs(self):
        """Every output path, before anything is made or played."""
        args = self.args
        for option, path in (("--wav", args.wav), ("--framemd5", args.framemd5)):
            if path:
                outputs.check_file(option, path)
        if args.contact_sheet:
            outputs.check_picture_file("--contact-sheet", args.contact_sheet)
        if args.frames_dir:
            outputs.check_folder("--frames-dir", args.frames_dir)

    def open(self):
        args = self.args
        if self.virtual:
            orvan.use_virtual_clock(0)
        else:
            orvan.use_real_clock()
        self.check_outputs()
        self.input = source.open_input(args.file)
        self.stream = self.input.stream
        self.warn_about_the_audio_track()
        if args.sink == "sonivo" and not hasattr(_videoplayer, "SonivoSink"):
            raise UsageError("this build's _videoplayer has no SonivoSink")
        if args.framemd5:
            self.framemd5 = outputs.Framemd5(args.framemd5)
        if args.sink == "waveout":
            # Only the virtual device records what it played.
            orvan.set_audio_device("virtual" if args.wav else "auto")
            self.sink = _videoplayer.WaveOutAudioSink()
        elif args.sink == "sonivo":
            import sonivo
            self.sink = _videoplayer.SonivoSink(sonivo.GetDirectSoundPtr(), sonivo.GetStreamPositionPtr(), 0)
        if hasattr(self.sink, "volume"):
            self.volume = self.sink.volume if args.volume is None else args.volume
            self.sink.volume = self.volume
        elif args.volume is not None:
            raise UsageError("this build's WaveOutAudioSink has no volume: --volume needs --sink sonivo")
        if args.wav:
            try:
                if args.sink == "waveout":
                    orvan.record_audio(args.wav)
                else:
                    sonivo.record_channel(0, args.wav)
            except OSError as error:
                raise OutputPathError(f"--wav {args.wav}: {error.strerror or error}") from None
            self.recording = True
        if args.frames_dir:
            try:
                self.outputs.append(pictures.FramesDir(args.frames_dir))
            except OSError as error:
                raise OutputPathError(f"--frames-dir {args.frames_dir}: {error.strerror}") from None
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
        if args.rate != 1.0:
            host_call(lambda: setattr(self.player, "rate", args.rate))
        if args.subtitles:
            self.player.on_subtitle = self.on_subtitle

    def warn_about_the_audio_track(self):
        """--audio-track past the file's audio tracks: the first plays. Said
        once the file's Tracks have been read."""
        count = self.index.audio_tracks
        if self.warned_track or count is None or count == 0 or self.args.audio_track < count:
            return
        self.warned_track = True
        tracks = "track" if count == 1 else "tracks"
        print(f"vpplay: warning: --audio-track {self.args.audio_track}: the file has {count} audio {tracks}"
              f" (numbered from 0), so the first plays", file=sys.stderr)

    # ---- callbacks (inside orvan.tick) --------------------------------------------
    def on_create_textures(self, player, width, height):
        self.texture = zelith.ZelTextureRes(width, height)
        self.writes_seen = 0
        player.bgra_texture = self.texture

    def make_texture_early(self, player):
        """The texture is made as soon as the picture's size is known, while
        the player buffers, as a game makes its render targets: making it
        costs the main thread a few milliseconds (the engine clears it),
        which at the first picture would come out of the tick that shows
        it, and out of every other player's tick in the same frame. The
        player still asks for another through on_create_textures when the
        size changes."""
        try:
            info = player.get_video_info()
        except _videoplayer.VideoPlayerError:
            return
        width, height = info.get("width", 0), info.get("height", 0)
        if width > 0 and height > 0:
            self.on_create_textures(player, width, height)

    def on_error(self, player):
        try:
            player.validate()
            self.error = "error reported, but validate() raised nothing"
        except _videoplayer.VideoPlayerError as error:
            self.error = str(error)

    def on_subtitle(self, player, text, start_ns, end_ns):
        """--subtitles: the cue on standard output, its further lines under
        its first."""
        if not self.args.quiet and self.progress_on_tty():
            sys.stderr.write("\r\x1b[K")  # the progress line is drawn again below
        head = f"subtitle {start_ns / NS:.3f}-{end_ns / NS:.3f} s: "
        print(head + text.replace("\n", "\n" + " " * len(head)), flush=True)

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
        if state == _videoplayer.State.INITIAL_BUFFERING and self.texture is None:
            self.make_texture_early(player)
        if state == _videoplayer.State.PLAYING and not self.seek_done:
            self.seek_done = True
            self.seek(round(self.args.seek * NS))

    def seek(self, target):
        self.player.seek(target)
        self.seek_target = target
        self.seeks += 1
        # The player takes a target past the end as the end.
        duration = self.player.duration
        if not self.args.loop and 0 < duration < target:
            target = duration
        self.last_shown = target - 1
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
        """The texture was written: the player's picture_time names the
        picture. Pictures of the file between it and the last one shown
        count as dropped."""
        texture = self.texture
        media_time = self.player.media_time
        shown = self.player.picture_time
        self.dropped += self.index.count_between(self.last_shown, shown, self.pass_length())
        self.last_shown = shown
        self.presented += 1
        self.last_offset = shown - media_time
        self.offsets.add(self.last_offset)
        if self.framemd5:
            try:
                self.framemd5.write(f"{shown} {pictures.framemd5_fields(texture)}\n")
            except OutputError as error:
                self.fail_output(error)
        try:
            for output in self.outputs:
                output.add(shown, texture)
        except OSError as error:
            self.fail_output(outputs.write_failure(output.path, error))
        if self.seek_clock is not None:
            engine_ns, wall_ns = self.seek_clock
            result = [self.seek_target, shown, (orvan.now_ns() - engine_ns) / NS, (time.monotonic_ns() - wall_ns) / NS]
            self.seek_results = self.seek_results[-(SEEKS_LISTED - 1):] + [result]
            self.seek_clock = None
        if self.window:
            self.window.show(texture)

    def fail_output(self, error):
        """An output could not be written: the run ends, with that error."""
        if self.output_error is None:
            self.output_error = str(error)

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
            self.update_window()
            for command in self.window.events():
                self.window_command(command, media_time)
                self.update_window()
                self.window.poke()
        return wrote

    def update_window(self):
        player = self.player
        self.window.update(player.media_time, player.duration, player.is_paused, time.monotonic_ns(),
                           player.subtitle, None if self.volume is None else (self.volume, self.muted),
                           player.rate)

    def window_command(self, command, media_time):
        player = self.player
        if command == "quit":
            self.quit = True
        elif command == "toggle":
            host_call(player.resume if player.is_paused else player.pause)
        elif command == "step":
            host_call(player.step if player.is_paused else player.pause)
        elif command == "fullscreen":
            self.window.toggle_fullscreen()
        elif command == "subtitles":
            self.window.toggle_subtitles()
        elif command == "mute":
            self.muted = not self.muted
            self.set_volume()
        elif command[0] == "rate":
            rate = next_rate(player.rate, command[1] > 0)
            host_call(lambda: setattr(player, "rate", rate))
        elif command == "audio":
            self.next_audio_track()
        elif command[0] == "volume":
            self.volume = None if self.volume is None else round(min(1.0, max(0.0, self.volume + command[1])), 2)
            self.set_volume()
        else:
            host_call(lambda: self.seek(max(0, media_time + command[1])))

    def next_audio_track(self):
        """The # key: the next of the file's audio tracks (after the last,
        the first), said in the terminal and the window's display."""
        player = self.player
        try:
            tracks = player.get_video_info().get("audio_tracks", [])
        except _videoplayer.VideoPlayerError:
            tracks = []  # the file's tracks are not read yet
        if len(tracks) < 2:
            note = "one audio track" if player.audio_stream == 0 else "no audio track to switch to"
        else:
            index = (player.audio_stream + 1) % len(tracks)
            try:
                host_call(lambda: setattr(player, "audio_stream", index))
                t = tracks[index]
                note = f"audio {index}: {t['language']} ({t['codec']}, {t['channels']} ch, {t['rate']} Hz)"
            except orvan.OrvanStdValueError as error:
                note = f"audio track not switched: {error}"
        print(f"vpplay: {note}", file=sys.stderr)
        if self.window:
            self.window.set_note(note)

    def set_volume(self):
        """The level and the mute to the sink (a sink without a volume: nothing)."""
        if self.volume is not None:
            level = 0.0 if self.muted else self.volume
            host_call(lambda: setattr(self.sink, "volume", level))

    def finished(self):
        if self.quit or self.stop_signal is not None or self.output_error is not None:
            return True
        if self.error is not None and self.stalled_after_error():
            return True
        if self.args.until is not None and self.player.media_time >= self.args.until * NS:
            return True
        self.ended_done = self.player.state == _videoplayer.State.DONE
        return self.ended_done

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
        """One line redrawn in place, cut to the terminal's width: the state,
        the time, then as many figures as fit."""
        p = self.player
        state = "PAUSED" if p.is_paused and p.state == _videoplayer.State.PLAYING else state_name(p.state)
        speed = "" if p.rate == 1.0 else f" at {p.rate:g}x"
        fields = [f"{state} {p.media_time / NS:.3f} / {p.duration / NS:.3f} s{speed}",
                  f"A/V {self.last_offset / 1e6:+.1f} ms", f"presented {self.presented}",
                  f"dropped {self.dropped}", f"downloaded {p.downloaded_media_time / NS:.3f} s"]
        width = terminal_width() - 1  # the last column would wrap on some terminals
        line = fields[0][:width]
        for field in fields[1:]:
            if len(line) + 2 + len(field) > width:
                break
            line += "  " + field
        sys.stderr.write(f"\r{line}\x1b[K")
        sys.stderr.flush()

    def run(self):
        self.played = True
        show_progress = not self.args.quiet and self.progress_on_tty()
        last_progress = 0
        self.wall_start = time.monotonic_ns()
        next_tick = self.wall_start
        while not self.finished_before_ticking():
            if self.virtual:
                orvan.advance_clock(self.period_ns)
            else:
                next_tick += self.period_ns
                delay = next_tick - time.monotonic_ns()
                if delay > 0:
                    time.sleep(delay / NS)
                else:
                    next_tick = time.monotonic_ns()  # late: no burst of ticks to catch up
            if self.error is None:
                self.pump_input()
            cpu = time.thread_time_ns()
            orvan.tick()
            cpu = time.thread_time_ns() - cpu
            self.tick_cpu["all"].add(cpu)
            self.tick_cpu["writing" if self.after_tick() else "other"].add(cpu)
            if show_progress and time.monotonic_ns() - last_progress > PROGRESS_EVERY_NS:
                last_progress = time.monotonic_ns()
                self.progress()
            if self.finished():
                break
        self.wall_ns = time.monotonic_ns() - self.wall_start
        if show_progress:
            self.progress()
            sys.stderr.write("\n")

    def finished_before_ticking(self):
        return self.stop_signal is not None

    def pump_input(self):
        self.input.pump()
        if self.input.error is not None and self.error is None:
            self.error = self.input.error
        self.warn_about_the_audio_track()

    def on_signal(self, number, frame):
        """The first SIGINT, SIGTERM or SIGHUP ends the run after the tick
        under way, as the end of the file would; a second one ends vpplay at
        once."""
        if self.stop_signal is not None:
            signal.signal(number, signal.SIG_DFL)
            os.kill(os.getpid(), number)
            return
        self.stop_signal = STOP_SIGNALS[number]

    def release(self):
        """Lets go of the player, its stream, sink and texture."""
        if self.player is not None:
            self.player.on_state_change = self.player.on_error = self.player.on_create_textures = None
            self.player.on_subtitle = None
        self.player = None
        self.texture = None
        self.sink = None
        self.stream = None
        if self.input is not None:
            self.input.close()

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
        if self.recording:
            self.recording = False
            try:
                if self.args.sink == "waveout":
                    orvan.record_audio(None)
                else:
                    import sonivo
                    sonivo.record_channel(0, None)
            except OSError as error:
                self.fail_output(outputs.write_failure(self.args.wav, error))
        if self.framemd5:
            try:
                self.framemd5.close()
            except OutputError as error:
                self.fail_output(error)
        if self.sheet is not None and self.played:
            try:
                if not self.sheet.save():
                    print(f"vpplay: no picture was written, so no contact sheet in {self.args.contact_sheet}",
                          file=sys.stderr)
            except OSError as error:
                self.fail_output(outputs.write_failure(self.args.contact_sheet, error))
        if self.window:
            self.window.close()

    # ---- the summary ---------------------------------------------------------------
    def summary(self):
        lines = []
        lines.append(f"pictures presented: {self.presented}")
        lines.append(f"pictures in the file: {len(self.index)}")
        lines.append(f"pictures dropped: {self.dropped}")
        o = self.offsets
        if o.count:
            lines.append(f"A/V offset at upload: largest {o.largest_abs / 1e6:.3f} ms, mean {o.mean_abs() / 1e6:.3f} ms"
                         " (|picture timestamp - audio position|)")
            lines.append(f"pictures late: {o.late}, largest {o.largest_late / 1e6:.3f} ms;"
                         f" early: {o.early}, largest {o.largest_early / 1e6:.3f} ms")
        lines.append(f"sound: {self.sound_device()}")
        if self.input.kind == "pipe":
            lines.append(f"input: read as it came, {self.input.received} bytes")
        lines.append(f"buffering ({self.args.clock} clock): {self.buffering_ns['INITIAL_BUFFERING'] / NS:.3f} s"
                     f" before the first picture and after seeks, {self.buffering_ns['BUFFERING'] / NS:.3f} s"
                     f" in {self.rebuffers} spells of running low")
        for name, values in sorted(orvan.statistics().items()):
            shown = values if len(values) <= 8 else values[:8] + ["..."]
            about = f" ({STATISTICS[name]})" if name in STATISTICS else ""
            lines.append(f"statistics {name}{about}: {len(values)} values, sum {sum(values)}: {shown}")
        if self.seeks > len(self.seek_results):
            lines.append(f"seeks: {self.seeks} (below: the last {SEEKS_LISTED} of those followed by a picture)")
        for target, shown, engine_s, wall_s in self.seek_results:
            lines.append(f"seek to {target / NS:.3f} s: first picture {shown / NS:.6f} s after {engine_s:.3f} s"
                         f" ({self.args.clock} clock), {wall_s:.3f} s wall")
        for label, spread in self.tick_cpu.items():
            if spread.count:
                lines.append(f"main-thread time per tick ({label}): mean {spread.mean() / 1e3:.1f} us,"
                             f" p99 {spread.percentile(0.99) / 1e3:.1f} us, {spread.count} ticks")
        wall = self.wall_ns / NS
        rate = self.presented / wall if wall > 0 else 0.0
        lines.append(f"wall time: {wall:.3f} s, {rate:.1f} pictures/s")
        if self.stop_signal is not None:
            lines.append(f"stopped by: {self.stop_signal}")
        lines.append(f"error: {self.final_error() or 'none'}")
        return "\n".join(lines)

    def sound_device(self):
        args = self.args
        if args.sink == "none":
            return "none (--sink none)"
        if args.sink == "sonivo":
            return "the mixer stand-in (sonivo), channel 0" + (f", recorded into {args.wav}" if args.wav else "")
        device = orvan.audio_device() if hasattr(orvan, "audio_device") else None
        if device == "alsa":
            return "waveOut on ALSA's default device"
        if device == "virtual":
            return "waveOut on the virtual device (no sound heard)" + (f", recorded into {args.wav}" if args.wav else "")
        return "waveOut, but no device opened (the file has no sound, or none played)"

    def check_pictures(self):
        """A playback that ran to DONE over a file with pictures and showed
        none has failed, whatever the decoder said."""
        if self.ended_done and self.error is None and self.presented == 0 and len(self.index) > 0:
            self.error = f"no picture could be decoded ({len(self.index)} in the file)"

    def final_error(self):
        return self.error if self.error is not None else self.output_error


def terminal_width():
    """The width of the terminal the progress line goes to: $COLUMNS, else
    standard error's terminal, else shutil's answer (80 by default)."""
    if not os.environ.get("COLUMNS", "").isdigit():
        try:
            return max(20, os.get_terminal_size(sys.stderr.fileno()).columns)
        except (OSError, ValueError):
            pass
    return max(20, shutil.get_terminal_size().columns)


def main(argv=None):
    try:
        args = parse_args(sys.argv[1:] if argv is None else argv)
    except SystemExit as exit_:
        return exit_.code
    session = Session(args)
    previous = {number: signal.signal(number, session.on_signal) for number in STOP_SIGNALS}
    try:
        try:
            session.open()
        except (UsageError, WindowError, OutputPathError, source.InputError, OSError) as error:
            print(f"vpplay: {error}", file=sys.stderr)
            return 2
        session.run()
        session.check_pictures()
    finally:
        if session.player is not None or session.input is not None:
            session.close()
        for number, handler in previous.items():
            signal.signal(number, handler)
    print(session.summary())
    error = session.final_error()
    if error is not None:
        print(f"vpplay: {error}", file=sys.stderr)
        return 1
    if session.stop_signal is not None:
        return 128 + getattr(signal, session.stop_signal)
    return 0
