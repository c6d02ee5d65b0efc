#!/usr/bin/env python3
"""Draws the launcher's background picture: a blocky hillside at dusk with a lit house.

Uses only the standard library to paint the picture, then hands it to cjpeg
(Debian: libjpeg-turbo-progs) or ImageMagick's convert for the JPEG.

    python3 tools/make_background.py [out.jpg] [--ppm out.ppm]

The output is deterministic: the same script always paints the same pixels.
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

W, H = 1500, 843
B = 32            # block size in pixels
T = 4             # texel size: 8 x 8 texels per block
COLS = (W + B - 1) // B
ROWS = (H + B - 1) // B
OUT_QUALITY = 88

px = bytearray(W * H * 3)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def fill(x0, y0, x1, y1, c):
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
    if x0 >= x1 or y0 >= y1:
        return
    row = bytes((clamp(c[0]), clamp(c[1]), clamp(c[2]))) * (x1 - x0)
    for y in range(y0, y1):
        i = (y * W + x0) * 3
        px[i:i + len(row)] = row


def get(x, y):
    i = (y * W + x) * 3
    return px[i], px[i + 1], px[i + 2]


def blend(x0, y0, x1, y1, c, a):
    """Mixes colour c over the rectangle with opacity a."""
    x0, y0, x1, y1 = max(0, x0), max(0, y0), min(W, x1), min(H, y1)
    for y in range(y0, y1):
        for x in range(x0, x1):
            i = (y * W + x) * 3
            for k in range(3):
                px[i + k] = clamp(px[i + k] + (c[k] - px[i + k]) * a)


def add_glow(cx, cy, radius, c, strength, step=8):
    """Adds warm light around a point, in coarse square steps like the game's light."""
    for gy in range(cy - radius, cy + radius, step):
        for gx in range(cx - radius, cx + radius, step):
            d = ((gx + step / 2 - cx) ** 2 + (gy + step / 2 - cy) ** 2) ** 0.5 / radius
            if d >= 1:
                continue
            a = strength * (1 - d) ** 2
            x0, y0 = max(0, gx), max(0, gy)
            x1, y1 = min(W, gx + step), min(H, gy + step)
            for y in range(y0, y1):
                for x in range(x0, x1):
                    i = (y * W + x) * 3
                    for k in range(3):
                        px[i + k] = clamp(px[i + k] + c[k] * a)


def lerp(a, b, t):
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def gradient(stops, t):
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return lerp(c0, c1, (t - t0) / (t1 - t0) if t1 > t0 else 0)
    return stops[-1][1]


# ---------------------------------------------------------------- sky

SKY = [
    (0, (16, 14, 34)),
    (260, (44, 30, 66)),
    (380, (112, 56, 82)),
    (450, (196, 98, 74)),
    (500, (236, 146, 78)),
    (560, (248, 184, 104)),
]
BAND = 12
for y in range(0, H, BAND):
    fill(0, y, W, y + BAND, gradient(SKY, y + BAND / 2))

rnd = random.Random(7)
for _ in range(70):
    x, y = rnd.randrange(0, W // 4) * 4, rnd.randrange(0, 64) * 4
    a = max(0.0, 1 - y / 280) * rnd.uniform(0.35, 0.9)
    blend(x, y, x + 4, y + 4, (255, 240, 220), a)

# The setting sun, square like the game's.
SUN_X, SUN_Y, SUN = 1080, 392, 112
add_glow(SUN_X + SUN // 2, SUN_Y + SUN // 2, 300, (120, 60, 10), 0.9, step=12)
fill(SUN_X, SUN_Y, SUN_X + SUN, SUN_Y + SUN, (255, 206, 120))
fill(SUN_X + 16, SUN_Y + 16, SUN_X + SUN - 16, SUN_Y + SUN - 16, (255, 232, 170))

# Flat blocky clouds, lit from below.
for cx, cy, cells in [(150, 180, [(0, 0, 9), (2, 1, 6)]), (560, 120, [(0, 0, 6), (1, -1, 3)]),
                      (880, 230, [(0, 0, 11), (3, 1, 5)]), (1290, 150, [(0, 0, 7), (1, 1, 8)])]:
    for dx, dy, n in cells:
        x0, y0 = cx + dx * 16, cy + dy * 16
        blend(x0, y0, x0 + n * 16, y0 + 16, (214, 118, 118), 0.45)
        blend(x0, y0 + 12, x0 + n * 16, y0 + 16, (246, 164, 104), 0.35)


# ---------------------------------------------------------------- distant hills

def ridge(seed, base, amp, step):
    r = random.Random(seed)
    h, out = base, []
    for _ in range(W // step + 2):
        h = max(base - amp, min(base + amp, h + r.choice((-1, 0, 0, 1)) * step // 2))
        out.append(h)
    return out


def draw_ridge(tops, step, colour, haze_top):
    for i, top in enumerate(tops):
        for y in range(top, H, 8):
            t = min(1, (y - top) / 90)
            fill(i * step, y, i * step + step, y + 8, lerp(haze_top, colour, t))


draw_ridge(ridge(3, 452, 40, 16), 16, (98, 58, 88), (150, 82, 92))
draw_ridge(ridge(11, 492, 34, 24), 24, (58, 38, 66), (96, 56, 80))

# Tree tops on the nearer ridge, as dark silhouettes.
r = random.Random(5)
for x in range(40, W, 150):
    x += r.randrange(-30, 30)
    top = 470 + r.randrange(0, 30)
    fill(x + 16, top + 40, x + 24, top + 70, (44, 30, 48))
    fill(x, top + 8, x + 40, top + 40, (48, 34, 54))
    fill(x + 8, top, x + 32, top + 8, (48, 34, 54))


# ---------------------------------------------------------------- the world

world = [[None] * COLS for _ in range(ROWS)]
surface = []
for c in range(COLS):
    d = abs(c - 23.4)
    h = 17 if d < 9 else 16 if d < 13 else 15 if d < 17 else 14 if d < 21 else 13
    surface.append(h)
for c, h in enumerate(surface):
    world[h][c] = 'grass'
    for rr in range(h + 1, ROWS):
        world[rr][c] = 'dirt' if rr < h + 3 else 'stone'

# The house: cobblestone base, log corners, plank walls, a stepped roof.
HX0, HX1, GROUND = 18, 29, 17  # columns HX0..HX1-1 stand on row GROUND
for c in range(HX0, HX1):
    world[GROUND][c] = 'cobble'
for rr in range(GROUND - 4, GROUND):
    for c in range(HX0, HX1):
        world[rr][c] = 'log' if c in (HX0, HX1 - 1) else 'planks'
world[GROUND - 4][HX0:HX1] = ['log'] * (HX1 - HX0)
for i, rr in enumerate(range(GROUND - 5, GROUND - 9, -1)):
    for c in range(HX0 - 1 + i, HX1 + 1 - i):
        world[rr][c] = 'roof'
world[GROUND - 9][23] = 'roof'
world[GROUND - 8][22:25] = ['roof'] * 3
# Chimney.
for rr in range(GROUND - 10, GROUND - 6):
    world[rr][26] = 'cobble'
# Windows and door.
for c in (19, 20, 26, 27):
    world[GROUND - 2][c] = 'window'
world[GROUND - 1][23] = 'door'
world[GROUND - 2][23] = 'doortop'

# Trees on the hillsides.
for tc in (6, 41):
    base = surface[tc]
    for rr in range(base - 4, base):
        world[rr][tc] = 'trunk'
    for rr in range(base - 7, base - 3):
        for c in range(tc - 2, tc + 3):
            if 0 <= c < COLS and world[rr][c] is None and not (rr == base - 7 and abs(c - tc) == 2):
                world[rr][c] = 'leaves'
    world[base - 8][tc] = 'leaves'

# Fence posts that carry torches.
for fc in (14, 33):
    world[surface[fc] - 1][fc] = 'fence'

# Light sources: block positions (row, col) and their level.
lights = [(GROUND - 2, 22, 14), (GROUND - 2, 24, 14), (surface[14] - 2, 14, 14), (surface[33] - 2, 33, 14),
          (GROUND - 2, 19.5, 12), (GROUND - 2, 26.5, 12)]


def texture(kind, r):
    """An 8 x 8 grid of colours for one block."""
    def noisy(c, amt):
        v = r.uniform(-amt, amt)
        return (c[0] + v, c[1] + v, c[2] + v)

    g = [[None] * 8 for _ in range(8)]
    for ty in range(8):
        for tx in range(8):
            if kind == 'grass':
                top = ty < 2 or (ty == 2 and r.random() < 0.5)
                g[ty][tx] = noisy((96, 146, 60) if top else (124, 88, 60), 10)
            elif kind == 'dirt':
                g[ty][tx] = noisy((120, 86, 60), 10)
            elif kind == 'stone':
                ore = r.random() < 0.02
                g[ty][tx] = (40, 36, 36) if ore else noisy((100, 100, 104), 6)
            elif kind == 'cobble':
                edge = (tx + (ty // 3) * 3) % 4 == 0 or ty % 3 == 0
                g[ty][tx] = noisy((84, 84, 88) if edge else (136, 134, 132), 8)
            elif kind == 'planks':
                g[ty][tx] = noisy((112, 82, 50) if ty % 4 == 3 else (168, 132, 82), 6)
            elif kind in ('log', 'trunk'):
                g[ty][tx] = noisy((78, 58, 36) if tx % 3 == 0 else (104, 78, 48), 6)
            elif kind == 'roof':
                g[ty][tx] = noisy((62, 42, 32) if ty % 4 == 3 else (96, 62, 44), 6)
            elif kind == 'leaves':
                g[ty][tx] = noisy((40, 74, 32) if r.random() < 0.3 else (62, 108, 44), 8)
            elif kind == 'window':
                frame = tx in (0, 7) or ty in (0, 7) or tx == 4 or ty == 4
                g[ty][tx] = (96, 66, 40) if frame else (255, 204 + ty * 4, 118 + ty * 6)
            elif kind == 'door':
                g[ty][tx] = noisy((92, 64, 40) if tx in (0, 7) or ty == 4 else (122, 86, 52), 5)
            elif kind == 'doortop':
                glass = 2 <= tx <= 5 and 2 <= ty <= 5
                g[ty][tx] = (255, 210, 130) if glass else noisy((122, 86, 52), 5)
            else:
                g[ty][tx] = (255, 0, 255)
    return g


def light_at(row, col):
    level = 0.0
    for lr, lc, lv in lights:
        level = max(level, lv - abs(row - lr) - abs(col - lc))
    return max(0.0, level) / 15


AMBIENT = (0.50, 0.42, 0.58)   # dusk: dim and violet
WARM = (1.15, 0.82, 0.50)
EMISSIVE = ('window', 'doortop')

for row in range(ROWS):
    for col in range(COLS):
        kind = world[row][col]
        if kind is None or kind == 'fence':
            continue
        r = random.Random(row * 131 + col * 17 + sum(map(ord, kind)))
        tex = texture(kind, r)
        L = light_at(row, col) ** 1.6
        # Below the grass the ground sinks into darkness, so the lower edge stays calm.
        below = kind in ('dirt', 'stone')
        for ty in range(8):
            for tx in range(8):
                c = tex[ty][tx]
                dark, lit = 1.0, L
                if below:
                    depth = (row - surface[col] - 1) * 8 + ty + 1
                    dark = max(0.1, 1 - depth / 40)
                    lit = L * dark * dark
                if kind not in EMISSIVE and not (kind == 'doortop' and 2 <= tx <= 5):
                    c = tuple(c[k] * (AMBIENT[k] * dark + WARM[k] * lit) for k in range(3))
                x, y = col * B + tx * T, row * B + ty * T
                fill(x, y, x + T, y + T, c)

# Block edges: a faint dark line under overhangs keeps blocks readable.
for row in range(1, ROWS):
    for col in range(COLS):
        if world[row][col] not in (None, 'fence') and world[row - 1][col] is None:
            blend(col * B, row * B, col * B + B, row * B + 4, (255, 230, 180), 0.08)

# Fence posts and torches.
def torch(x, y):
    """A torch whose stick starts at (x, y) going down; flame above it."""
    fill(x, y, x + 4, y + 20, (92, 66, 40))
    fill(x - 2, y - 8, x + 6, y, (255, 190, 80))
    fill(x, y - 6, x + 4, y - 2, (255, 244, 190))


for fc in (14, 33):
    row = surface[fc] - 1
    x = fc * B + 12
    L = 0.9
    fill(x, row * B, x + 8, row * B + B, (104 * L, 78 * L, 48 * L))
    torch(x + 2, row * B - 16)
    add_glow(x + 4, row * B - 20, 120, (130, 80, 30), 0.75)
    add_glow(x + 4, row * B - 20, 34, (150, 110, 50), 0.9, step=4)

for tc in (22, 24):
    x, y = tc * B + 14, (GROUND - 2) * B + 8
    torch(x, y)
    add_glow(x + 2, y - 4, 110, (130, 80, 30), 0.7)
    add_glow(x + 2, y - 4, 30, (150, 110, 50), 0.9, step=4)

# Windows spill a little light.
for wc in (19.5, 26.5):
    add_glow(int(wc * B + B / 2), (GROUND - 2) * B + B // 2, 140, (110, 70, 26), 0.5)

# Smoke from the chimney.
for i, (dx, a) in enumerate([(0, 0.35), (8, 0.28), (20, 0.2), (36, 0.14), (56, 0.09)]):
    x, y = 26 * B + 8 + dx, (GROUND - 10) * B - 24 - i * 26
    blend(x, y, x + 16 + i * 4, y + 16 + i * 2, (170, 150, 160), a)

# A gentle vignette towards the corners keeps the edges calm.
cx, cy = W / 2, H / 2
for y in range(0, H, 4):
    for x in range(0, W, 4):
        d = ((x - cx) / cx) ** 2 + ((y - cy) / cy) ** 2
        if d > 0.45:
            a = min(0.55, (d - 0.45) * 0.5)
            blend(x, y, x + 4, y + 4, (10, 8, 12), a)


def main(argv):
    out = os.path.join(os.path.dirname(__file__), '..', 'launcher', 'page', 'background.jpg')
    ppm = None
    args = list(argv)
    if '--ppm' in args:
        i = args.index('--ppm')
        ppm = args[i + 1]
        del args[i:i + 2]
    if args:
        out = args[0]
    header = b'P6\n%d %d\n255\n' % (W, H)
    if ppm:
        with open(ppm, 'wb') as f:
            f.write(header + px)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, 'background.ppm')
        with open(src, 'wb') as f:
            f.write(header + px)
        if shutil.which('cjpeg'):
            cmd = ['cjpeg', '-quality', str(OUT_QUALITY), '-optimize', '-progressive', '-outfile', out, src]
        elif shutil.which('magick') or shutil.which('convert'):
            tool = shutil.which('magick') or shutil.which('convert')
            cmd = [tool, src, '-quality', str(OUT_QUALITY), '-interlace', 'JPEG', '-strip', out]
        else:
            sys.exit('make_background: needs cjpeg (libjpeg-turbo-progs) or ImageMagick')
        subprocess.run(cmd, check=True)
    print(f'{out}: {os.path.getsize(out)} bytes')


if __name__ == '__main__':
    main(sys.argv[1:])
