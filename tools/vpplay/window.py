"""vpplay's window (pygame): the texture over a checkerboard, so that alpha
shows, scaled down to fit the screen and centred on it. Keys: space pauses
and resumes, left/right seek 5 s back or on, down/up 60 s, f toggles full
screen, q or Esc quits, "." shows the next picture while paused (and
pauses while playing), v turns the subtitles on and off, 9 and 0 turn the
volume down and up, m mutes, [ and ] play slower and faster, # switches to
the next audio track. After a key (and while paused) a small display over
the picture shows the time, the duration, a progress bar, the volume, the
speed (when not 1), PAUSED and the last note (the audio track switched
to). The subtitle cue showing now is drawn above it."""

import os

from . import pictures

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

FIRST_SIZE = (640, 360)
SEEK_STEP_NS = 5_000_000_000
BIG_SEEK_STEP_NS = 60_000_000_000
# Room kept free on the screen around a window: its title bar and the
# desktop's panels.
SCREEN_MARGIN = (0, 80)
DISPLAY_SHOWN_NS = 2_000_000_000  # the on-screen display stays this long after a key
DISPLAY_REDRAW_NS = 100_000_000
BAR_HEIGHT = 6
VOLUME_STEP = 0.1
SUBTITLE_LINE_HEIGHT = 24


class WindowError(Exception):
    pass


def fit(size, room):
    """`size` scaled down (never up) to fit in `room`, keeping its shape."""
    width, height = size
    scale = min(1.0, room[0] / width, room[1] / height)
    return max(1, round(width * scale)), max(1, round(height * scale))


def clock_text(ns):
    seconds = int(max(0, ns)) // 1_000_000_000
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}" if hours else f"{minutes}:{seconds:02d}"


class Window:
    def __init__(self, title):
        try:
            import pygame
        except ImportError as error:
            raise WindowError(f"--window needs pygame (python3-pygame): {error}") from error
        self.pg = pygame
        os.environ.setdefault("SDL_VIDEO_CENTERED", "1")
        try:
            pygame.display.init()
            sizes = pygame.display.get_desktop_sizes()
            self.screen_size = sizes[0] if sizes else FIRST_SIZE
            self.screen = pygame.display.set_mode(fit(FIRST_SIZE, self.room()))
        except pygame.error as error:
            raise WindowError(f"cannot open a window: {error}") from error
        pygame.display.set_caption(title)
        try:
            pygame.font.init()
            self.font = pygame.font.Font(None, 22)
        except (pygame.error, OSError):
            self.font = None  # the display goes without its text
        self.fullscreen = False
        self.window_size = self.screen.get_size()
        self.picture_size = None  # the texture's size
        self.picture = None  # scaled to the window
        self.source = None  # the last picture at its own size, for a change of window size
        self.board = None
        self.status = (0, 0, False)  # media time, duration, paused
        self.volume = None  # (level 0 to 1, muted), None: the sink has no volume
        self.subtitle = ""  # the cue showing now
        self.rate = 1.0  # the playback speed
        self.subtitles_on = True
        self.display_until = None  # clock (ns) until which the display shows
        self.now_ns = 0  # the clock at the last update
        self.drawn_at = 0

    def room(self):
        return (max(1, self.screen_size[0] - SCREEN_MARGIN[0]), max(1, self.screen_size[1] - SCREEN_MARGIN[1]))

    # ---- the window ---------------------------------------------------------------
    def place(self):
        """Centres the window on the screen (a new size keeps the old
        corner), or puts the full-screen one at the screen's corner."""
        try:
            from pygame._sdl2.video import Window as SdlWindow
            w, h = self.screen.get_size()
            SdlWindow.from_display_module().position = (0, 0) if self.fullscreen else (
                (self.screen_size[0] - w) // 2, max(0, (self.screen_size[1] - h) // 2))
        except (ImportError, AttributeError, self.pg.error):
            pass

    def set_size(self, size):
        pg = self.pg
        self.window_size = size
        if not self.fullscreen:
            self.screen = pg.display.set_mode(size)
            self.place()
        self.board = pg.Surface(self.picture_rect().size)
        self.board.fill((204, 204, 204))
        bw, bh = self.board.get_size()
        for y in range(0, bh, 8):
            for x in range((y // 8 % 2) * 8, bw, 16):
                self.board.fill((153, 153, 153), (x, y, 8, 8))

    def toggle_fullscreen(self):
        pg = self.pg
        self.fullscreen = not self.fullscreen
        if self.fullscreen:
            # A borderless window over the whole screen: it needs no window
            # manager's help, as a full-screen mode does to cover the screen.
            self.screen = pg.display.set_mode(self.screen_size, pg.NOFRAME)
            self.place()
        else:
            self.screen = pg.display.set_mode(self.window_size)
            self.place()
        if self.picture_size is not None:
            self.set_size(self.window_size)
            self.scale_picture()
        self.draw()

    def picture_rect(self):
        """Where the picture goes on the screen: all of a window, or scaled
        to fit and centred on a full screen."""
        pg = self.pg
        screen = self.screen.get_size()
        size = self.window_size
        if self.fullscreen and self.picture_size is not None:
            scale = min(screen[0] / self.picture_size[0], screen[1] / self.picture_size[1])
            size = (max(1, round(self.picture_size[0] * scale)), max(1, round(self.picture_size[1] * scale)))
        return pg.Rect(((screen[0] - size[0]) // 2, (screen[1] - size[1]) // 2), size)

    # ---- pictures and the display -------------------------------------------------
    def show(self, texture):
        """Takes the texture's current picture."""
        pg = self.pg
        if (texture.width, texture.height) != self.picture_size:
            self.picture_size = (texture.width, texture.height)
            self.set_size(fit(self.picture_size, self.room()))
        rgba = pictures.to_image(texture)  # this pygame reads no BGRA
        self.source = pg.image.frombuffer(rgba.tobytes(), rgba.size, "RGBA")
        self.scale_picture()
        self.draw()

    def scale_picture(self):
        size = self.picture_rect().size
        self.picture = self.source if self.source.get_size() == size else self.pg.transform.smoothscale(self.source, size)

    def update(self, media_time, duration, paused, now_ns, subtitle="", volume=None, rate=1.0):
        """The playback's figures, every tick; redraws the display while it
        shows (at most every DISPLAY_REDRAW_NS), and once more as it goes,
        and the subtitle when its cue changes."""
        shown_before = self.display_shows()
        cue_before = self.shown_subtitle()
        self.status, self.now_ns = (media_time, duration, paused), now_ns
        self.subtitle, self.volume, self.rate = subtitle, volume, rate
        shows = self.display_shows()
        if (shows and now_ns - self.drawn_at >= DISPLAY_REDRAW_NS) or shown_before != shows \
                or cue_before != self.shown_subtitle():
            self.draw()

    def shown_subtitle(self):
        """The text drawn over the picture: "" when none, or turned off."""
        return self.subtitle if self.subtitles_on and self.font else ""

    def set_note(self, text):
        """A line the display shows after its figures (until the next note)."""
        self.note = text
        self.draw()

    def toggle_subtitles(self):
        self.subtitles_on = not self.subtitles_on
        self.draw()

    def display_shows(self):
        return self.status[2] or (self.display_until is not None and self.now_ns < self.display_until)

    def poke(self):
        """A key was pressed: the display shows for a moment."""
        self.display_until = self.now_ns + DISPLAY_SHOWN_NS
        self.draw()

    def draw(self):
        pg = self.pg
        self.screen.fill((0, 0, 0))
        if self.picture is not None:
            rect = self.picture_rect()
            self.screen.blit(self.board, rect)
            self.screen.blit(self.picture, rect)
        display = self.display_shows()
        if self.shown_subtitle():
            self.draw_subtitle(display)
        if display:
            self.draw_display()
        self.drawn_at = self.now_ns
        pg.display.flip()

    def draw_subtitle(self, display):
        """The cue's lines, centred near the bottom over a dark box (above
        the display while it shows)."""
        pg = self.pg
        width, height = self.screen.get_size()
        lines = [self.font.render(line, True, (255, 255, 255)) for line in self.subtitle.split("\n")]
        box_width = max(line.get_width() for line in lines) + 16
        box_height = len(lines) * SUBTITLE_LINE_HEIGHT + 8
        bottom = height - (40 if display else 8)
        box = pg.Surface((box_width, box_height), pg.SRCALPHA)
        box.fill((0, 0, 0, 170))
        left, top = (width - box_width) // 2, bottom - box_height
        self.screen.blit(box, (left, top))
        for i, line in enumerate(lines):
            self.screen.blit(line, ((width - line.get_width()) // 2, top + 4 + i * SUBTITLE_LINE_HEIGHT + 3))

    def draw_display(self):
        """Time / duration and PAUSED over a dark band at the bottom, with a
        progress bar above the text."""
        pg = self.pg
        media_time, duration, paused = self.status
        width, height = self.screen.get_size()
        band_height = 34 if self.font else BAR_HEIGHT + 8
        band = pg.Surface((width, band_height), pg.SRCALPHA)
        band.fill((0, 0, 0, 160))
        self.screen.blit(band, (0, height - band_height))
        bar = pg.Rect(8, height - band_height + 4, width - 16, BAR_HEIGHT)
        pg.draw.rect(self.screen, (90, 90, 90), bar)
        if duration > 0:
            done = bar.copy()
            done.width = round(bar.width * min(1.0, media_time / duration))
            pg.draw.rect(self.screen, (230, 230, 230), done)
        if self.font:
            text = f"{clock_text(media_time)} / {clock_text(duration)}" if duration > 0 else clock_text(media_time)
            if self.volume is not None:
                level, muted = self.volume
                text += f"   vol {round(level * 100)}%" + (" muted" if muted else "")
            if self.rate != 1.0:
                text += f"   {self.rate:g}x"
            if paused:
                text += "   PAUSED"
            if getattr(self, "note", ""):
                text += f"   {self.note}"
            self.screen.blit(self.font.render(text, True, (255, 255, 255)), (8, height - band_height + 14))

    # ---- keys -----------------------------------------------------------------------
    def events(self):
        """The user's commands since the last call: "quit", "toggle",
        "fullscreen", ("seek", delta_ns), "step", "subtitles",
        ("volume", delta), "mute", ("rate", -1 or +1), "audio"."""
        pg = self.pg
        commands = []
        keys = {pg.K_q: "quit", pg.K_ESCAPE: "quit", pg.K_SPACE: "toggle", pg.K_f: "fullscreen",
                pg.K_LEFT: ("seek", -SEEK_STEP_NS), pg.K_RIGHT: ("seek", SEEK_STEP_NS),
                pg.K_DOWN: ("seek", -BIG_SEEK_STEP_NS), pg.K_UP: ("seek", BIG_SEEK_STEP_NS),
                pg.K_PERIOD: "step", pg.K_v: "subtitles", pg.K_9: ("volume", -VOLUME_STEP),
                pg.K_0: ("volume", VOLUME_STEP), pg.K_m: "mute",
                pg.K_LEFTBRACKET: ("rate", -1), pg.K_RIGHTBRACKET: ("rate", 1), pg.K_HASH: "audio"}
        for event in pg.event.get():
            if event.type == pg.QUIT:
                commands.append("quit")
            elif event.type == pg.KEYDOWN and (event.key == pg.K_HASH or getattr(event, "unicode", "") == "#"):
                # "#" is a shifted key on most layouts: known by its text.
                commands.append("audio")
            elif event.type == pg.KEYDOWN and event.key in keys:
                commands.append(keys[event.key])
            elif event.type in (pg.VIDEOEXPOSE, pg.WINDOWEXPOSED):
                self.draw()
        return commands

    def screenshot(self, path):
        self.pg.image.save(self.screen, path)

    def close(self):
        self.pg.display.quit()
