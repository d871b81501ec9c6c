"""What vpplay makes of the pictures written into its texture: framemd5
lines, one PNG file per picture, and a contact sheet."""

import hashlib
import os

SHEET_PICTURES = 16
SHEET_COLUMNS = 4
THUMB_WIDTH = 320
LABEL_HEIGHT = 18


def framemd5_fields(texture):
    """WIDTH HEIGHT MD5_OF_BGRA AVG_R AVG_G AVG_B AVG_A: a framemd5 line
    after its timestamp."""
    digest = hashlib.md5(memoryview(texture)).hexdigest()
    r, g, b, a = texture.average_color
    return f"{texture.width} {texture.height} {digest} {r:.6f} {g:.6f} {b:.6f} {a:.6f}"


def to_image(texture):
    """The texture's BGRA pixels as a Pillow RGBA image (a copy)."""
    from PIL import Image
    return Image.frombytes("RGBA", (texture.width, texture.height), bytes(memoryview(texture)), "raw", "BGRA")


def checkerboard(size, square=8):
    from PIL import Image, ImageDraw
    board = Image.new("RGBA", size, (204, 204, 204, 255))
    draw = ImageDraw.Draw(board)
    for y in range(0, size[1], square):
        for x in range((y // square % 2) * square, size[0], 2 * square):
            draw.rectangle((x, y, x + square - 1, y + square - 1), fill=(153, 153, 153, 255))
    return board


def over_checkerboard(image):
    """An RGBA image made opaque over a checkerboard, so alpha shows."""
    board = checkerboard(image.size)
    board.alpha_composite(image)
    return board.convert("RGB")


class FramesDir:
    """A PNG file per written picture: DIR/frame_NNNNN_TIMESTAMP.png."""

    def __init__(self, path):
        os.makedirs(path, exist_ok=True)
        self.path = path
        self.count = 0

    def name(self, ordinal, timestamp):
        return os.path.join(self.path, f"frame_{ordinal:05d}_{timestamp}.png")

    def add(self, timestamp, texture):
        to_image(texture).save(self.name(self.count, timestamp), compress_level=1)
        self.count += 1


class ContactSheet:
    """Keeps small copies of evenly spaced pictures as they come, without
    knowing how many will come: every `stride`-th picture is kept, and when
    four times the sheet's count are kept, every other one goes and the stride
    doubles. At the end SHEET_PICTURES evenly spaced ones of those kept make
    the sheet, each labelled with its time."""

    def __init__(self, path):
        self.path = path
        self.stride = 1
        self.seen = 0
        self.kept = []  # (ordinal, timestamp, thumbnail)

    def add(self, timestamp, texture):
        ordinal = self.seen
        self.seen += 1
        if ordinal % self.stride:
            return
        image = to_image(texture)
        height = max(1, round(image.height * THUMB_WIDTH / image.width))
        self.kept.append((ordinal, timestamp, image.resize((THUMB_WIDTH, height))))
        if len(self.kept) >= 4 * SHEET_PICTURES:
            self.stride *= 2
            self.kept = [k for k in self.kept if k[0] % self.stride == 0]

    def chosen(self):
        if len(self.kept) <= SHEET_PICTURES:
            return self.kept
        step = (len(self.kept) - 1) / (SHEET_PICTURES - 1)
        return [self.kept[round(i * step)] for i in range(SHEET_PICTURES)]

    def save(self):
        """Writes the sheet; False when no picture was written."""
        from PIL import Image, ImageDraw
        chosen = self.chosen()
        if not chosen:
            return False
        cell_height = max(thumb.height for _, _, thumb in chosen) + LABEL_HEIGHT
        columns = min(SHEET_COLUMNS, len(chosen))
        rows = (len(chosen) + columns - 1) // columns
        sheet = Image.new("RGB", (columns * THUMB_WIDTH, rows * cell_height), (32, 32, 32))
        draw = ImageDraw.Draw(sheet)
        for i, (_, timestamp, thumb) in enumerate(chosen):
            x, y = i % columns * THUMB_WIDTH, i // columns * cell_height
            sheet.paste(over_checkerboard(thumb), (x, y))
            draw.text((x + 4, y + thumb.height + 3), f"{timestamp / 1e9:.3f} s", fill=(255, 255, 255))
        sheet.save(self.path)
        return True
