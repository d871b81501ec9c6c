"""vpplay's window (pygame): the texture over a checkerboard, so that alpha
shows, scaled down to fit; space pauses and resumes, the arrow keys seek
5 s back or on, q or Esc quits."""

import os

from . import pictures

os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")

MAX_SIZE = (1280, 720)
SEEK_STEP_NS = 5_000_000_000


class WindowError(Exception):
    pass


class Window:
    def __init__(self, title):
        try:
            import pygame
        except ImportError as error:
            raise WindowError(f"--window needs pygame (python3-pygame): {error}") from error
        self.pg = pygame
        try:
            pygame.display.init()
            self.screen = pygame.display.set_mode((640, 360))
        except pygame.error as error:
            raise WindowError(f"cannot open a window: {error}") from error
        pygame.display.set_caption(title)
        self.size = None
        self.board = None
        self.picture = None

    def _fit(self, width, height):
        scale = min(1.0, MAX_SIZE[0] / width, MAX_SIZE[1] / height)
        return max(1, round(width * scale)), max(1, round(height * scale))

    def show(self, texture):
        """Takes the texture's current picture."""
        pg = self.pg
        size = self._fit(texture.width, texture.height)
        if size != self.size:
            self.size = size
            self.screen = pg.display.set_mode(size)
            self.board = pg.Surface(size)
            self.board.fill((204, 204, 204))
            for y in range(0, size[1], 8):
                for x in range((y // 8 % 2) * 8, size[0], 16):
                    self.board.fill((153, 153, 153), (x, y, 8, 8))
        rgba = pictures.to_image(texture)  # this pygame reads no BGRA
        picture = pg.image.frombuffer(rgba.tobytes(), rgba.size, "RGBA")
        if picture.get_size() != size:
            picture = pg.transform.smoothscale(picture, size)
        self.picture = picture
        self.draw()

    def draw(self):
        if self.board is None:
            return
        self.screen.blit(self.board, (0, 0))
        self.screen.blit(self.picture, (0, 0))
        self.pg.display.flip()

    def events(self):
        """The user's commands since the last call: "quit", "toggle",
        ("seek", delta_ns)."""
        pg = self.pg
        commands = []
        for event in pg.event.get():
            if event.type == pg.QUIT:
                commands.append("quit")
            elif event.type == pg.KEYDOWN:
                if event.key in (pg.K_q, pg.K_ESCAPE):
                    commands.append("quit")
                elif event.key == pg.K_SPACE:
                    commands.append("toggle")
                elif event.key == pg.K_LEFT:
                    commands.append(("seek", -SEEK_STEP_NS))
                elif event.key == pg.K_RIGHT:
                    commands.append(("seek", SEEK_STEP_NS))
            elif event.type == pg.VIDEOEXPOSE:
                self.draw()
        return commands

    def screenshot(self, path):
        self.pg.image.save(self.screen, path)

    def close(self):
        self.pg.display.quit()
