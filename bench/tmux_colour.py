#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The title picture in block symbols inside a real tmux, its client's
terminal without RGB (256 colours) and with RGB (24-bit), measured against
the PC's own pixels.

    bench/tmux_colour.py [BUILD_DIR] [RUNS]     # default build, 3 runs

For each case a tmux server of the run's own (a socket in a temporary
folder, no configuration file) gets a 100 x 30 pane that starts the reader in
BUILD_DIR/issue once a client (TERM=xterm-256color on a pseudo-terminal of
the run's own) is attached with `terminal-features` set to `*:256` or
`*:RGB`. Once the picture has settled, `capture-pane -p -e -N` gives the cells:
each one's glyph, foreground and background (256-colour indices as xterm's
palette, 24-bit as sent). The reference is the picture as pcshot renders
it. Both are compared in half cells (80 x 50, 4 x 4 PC pixels each): the
reference as the mean of its pixels, the pane as the mean of what the cell's
glyph covers in its foreground and leaves in its background. Figures: the
mean Euclidean RGB distance (0-255 channels) over the half cells, and of
the half cells that are purple in the reference (hue 260-320 degrees, HSV
saturation at least 0.25, value at least 0.1) the share still purple by the
same test; and both again for regions of 2 x 2 cells, each as its mean
colour (error diffusion trades the first for these).
"""
import colorsys
import fcntl
import os
import pty
import re
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from png_rgb import read_png  # noqa: E402

COLUMNS, ROWS = 80, 25            # the PC's cells
CELL_W, CELL_H = 4, 8             # PC pixels per cell in mode 0x13
PANE_W, PANE_H = 100, 30


def reference_half_cells(png):
    """The 320 x 200 pixels back from pcshot's nearest-pixel 640 x 480, then
    the mean of each half cell."""
    w, h, data = read_png(png)
    assert (w, h) == (640, 480), f"pcshot's picture is {w} x {h}"
    px = []
    for y in range(200):
        at = -(-y * 480 // 200) * w * 3  # a row that came from PC row y
        row = data[at:at + w * 3]
        px.append([tuple(row[6 * x:6 * x + 3]) for x in range(320)])
    half = []
    for hy in range(2 * ROWS):
        line = []
        for hx in range(COLUMNS):
            s = [0, 0, 0]
            for y in range(4 * hy, 4 * hy + 4):
                for x in range(CELL_W * hx, CELL_W * hx + CELL_W):
                    for k in range(3):
                        s[k] += px[y][x][k]
            line.append(tuple(v / 16 for v in s))
        half.append(line)
    return half


def xterm_colour(i):
    base = [(0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0), (0, 0, 238), (205, 0, 205), (0, 205, 205),
            (229, 229, 229), (127, 127, 127), (255, 0, 0), (0, 255, 0), (255, 255, 0), (92, 92, 255),
            (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    if i < 16:
        return base[i]
    if i < 232:
        levels = (0, 95, 135, 175, 215, 255)
        i -= 16
        return levels[i // 36], levels[i // 6 % 6], levels[i % 6]
    return (8 + 10 * (i - 232),) * 3


def coverage(glyph):
    """The share of each of a cell's two halves (top, bottom) that the glyph
    draws in its foreground, or None for a glyph that is no block symbol."""
    o = ord(glyph)
    if glyph == " ":
        return 0.0, 0.0
    if 0x2581 <= o <= 0x2588:               # lower eighths to the full block
        n = o - 0x2580
        return max(0, n - 4) / 4, min(n, 4) / 4
    if o == 0x2580:
        return 1.0, 0.0
    if 0x2589 <= o <= 0x258F:               # left seven eighths to one eighth
        f = (0x2590 - o) / 8
        return f, f
    if o == 0x2590:
        return 0.5, 0.5
    if o == 0x2594:
        return 0.25, 0.0
    if o == 0x2595:
        return 0.125, 0.125
    # Quadrants: which of upper left, upper right, lower left, lower right.
    quads = {0x2596: "0010", 0x2597: "0001", 0x2598: "1000", 0x2599: "1011", 0x259A: "1001", 0x259B: "1110",
             0x259C: "1101", 0x259D: "0100", 0x259E: "0110", 0x259F: "0111"}
    if o in quads:
        q = quads[o]
        return (int(q[0]) + int(q[1])) / 2, (int(q[2]) + int(q[3])) / 2
    return None


SGR = re.compile(r"\x1b\[([0-9;:]*)m")


def parse_pane(text):
    """Each of the PC's rows as (glyph, foreground, background) cells; counts
    of the colour kinds seen."""
    kinds = {"24-bit": 0, "256-colour": 0, "16-colour": 0, "default": 0}  # SGR colours; picture cells in a default colour
    rows = []
    fg = bg = None  # tmux sends only changes, from one line to the next too
    for line in text.split("\n")[:ROWS]:
        cells, pos = [], 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                p = [int(v) if v else 0 for v in m.group(1).replace(":", ";").split(";")]
                i = 0
                while i < len(p):
                    v = p[i]
                    if v in (38, 48) and i + 1 < len(p):
                        if p[i + 1] == 2:
                            c, i = tuple(p[i + 2:i + 5]), i + 5
                            kinds["24-bit"] += 1
                        else:
                            c, i = xterm_colour(p[i + 2]), i + 3
                            kinds["256-colour"] += 1
                        if v == 38:
                            fg = c
                        else:
                            bg = c
                        continue
                    if v == 0:
                        fg = bg = None
                    elif v == 39:
                        fg = None
                    elif v == 49:
                        bg = None
                    elif 30 <= v <= 37 or 90 <= v <= 97:
                        fg = xterm_colour(v - 30 if v < 90 else v - 82)
                        kinds["16-colour"] += 1
                    elif 40 <= v <= 47 or 100 <= v <= 107:
                        bg = xterm_colour(v - 40 if v < 100 else v - 92)
                        kinds["16-colour"] += 1
                    i += 1
                pos = m.end()
                continue
            if line[pos] == "\x1b":   # another sequence: skip it
                pos += 1
                continue
            if (fg is None or bg is None) and len(cells) < COLUMNS:
                kinds["default"] += 1
            cells.append((line[pos], fg or (229, 229, 229), bg or (0, 0, 0)))
            pos += 1
        rows.append(cells)
    return rows, kinds


def shown_half_cells(rows):
    """The pane's picture as 80 x 50 half-cell colours, or None where a cell
    is missing or no block symbol."""
    half = [[None] * COLUMNS for _ in range(2 * ROWS)]
    for r, cells in enumerate(rows):
        for c, (glyph, fg, bg) in enumerate(cells[:COLUMNS]):
            cov = coverage(glyph)
            if cov is None:
                continue
            for k, f in enumerate(cov):
                half[2 * r + k][c] = tuple(f * a + (1 - f) * b for a, b in zip(fg, bg))
    return half


def purple(c):
    h, s, v = colorsys.rgb_to_hsv(*(x / 255 for x in c))
    return 260 <= h * 360 <= 320 and s >= 0.25 and v >= 0.1


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def regions(ref, shown, w=2, h=4):
    """Regions of w x h half cells (2 x 2 cells), each as its mean colour in
    the reference and in the pane: what error diffusion is for."""
    out = []
    for y in range(0, len(ref) - h + 1, h):
        for x in range(0, COLUMNS - w + 1, w):
            cells = [(ref[y + j][x + i], shown[y + j][x + i]) for j in range(h) for i in range(w)]
            if all(b is not None for _, b in cells):
                out.append(tuple(tuple(statistics.fmean(c[k][n] for c in cells) for n in range(3)) for k in (0, 1)))
    return out


def kept(pairs):
    """The mean distance; the purple ones in the reference, and the share
    of those still purple."""
    purples = [b for a, b in pairs if purple(a)]
    return (statistics.fmean(distance(a, b) for a, b in pairs) if pairs else float("nan"),
            len(purples), 100 * sum(map(purple, purples)) / len(purples) if purples else float("nan"))


def compare(ref, shown):
    pairs = [(a, b) for ref_row, shown_row in zip(ref, shown) for a, b in zip(ref_row, shown_row) if b is not None]
    error, purples, share = kept(pairs)
    region_error, region_purples, region_share = kept(regions(ref, shown))
    return {"error": error, "purple": share, "purple cells": purples, "region": region_error,
            "region purple": region_share, "purple regions": region_purples,
            "missing": sum(b is None for row in shown for b in row[:COLUMNS])}


class tmux_run:
    """A tmux server of its own, with a client attached on a pseudo-terminal."""

    def __init__(self, issue, features):
        self.dir = tempfile.mkdtemp(prefix="zm-tmux-colour-")
        self.sock = os.path.join(self.dir, "sock")
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("TMUX", "TMUX_PANE", "COLORTERM", "ZEPHRIN_PC") and not k.startswith("ZEPHRIN_")}
        self.env["TERM"] = "xterm-256color"
        term_file = os.path.join(self.dir, "term")
        # The pane waits for a line, so the reader starts once the client is there.
        command = f"echo \"$TERM ${{COLORTERM:-}}\" > {shlex.quote(term_file)}; read line; exec ./reader"
        self.tmux("new-session", "-d", "-x", str(PANE_W), "-y", str(PANE_H), "-s", "t", "-c", issue, command)
        self.tmux("set", "-s", "terminal-features", features)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", PANE_H, PANE_W, 0, 0))
        self.master = master
        self.client = subprocess.Popen(["tmux", "-S", self.sock, "-f", "/dev/null", "attach", "-t", "t"],
                                       stdin=slave, stdout=slave, stderr=slave, env=self.env,
                                       start_new_session=True)
        os.close(slave)
        self.reader = threading.Thread(target=self.drain, daemon=True)
        self.reader.start()
        self.wait(lambda: self.tmux("list-clients").strip() != "", "the client to attach")
        self.features = self.tmux("display-message", "-p", "-c", self.tmux("list-clients", "-F", "#{client_name}").split()[0],
                                  "#{client_termfeatures}").strip()
        self.tmux("send-keys", "-t", "t", "Enter")
        self.wait(lambda: os.path.exists(term_file) and open(term_file).read().endswith("\n"), "the pane's shell")
        self.pane_term = open(term_file).read().strip()

    def drain(self):
        try:
            while os.read(self.master, 65536):
                pass
        except OSError:
            pass

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null", *args], env=self.env,
                              capture_output=True, text=True).stdout

    @staticmethod
    def wait(done, what, seconds=20):
        end = time.monotonic() + seconds
        while not done():
            if time.monotonic() > end:
                raise RuntimeError(f"timed out waiting for {what}")
            time.sleep(0.02)

    def settled_picture(self):
        """The pane once its 25 rows hold 80 block cells each and three
        captures 0.1 s apart agree."""
        last, same = None, 0
        end = time.monotonic() + 30
        while time.monotonic() < end:
            text = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "t")
            rows, _ = parse_pane(text)
            full = len(rows) == ROWS and all(
                len(r) >= COLUMNS and all(coverage(g) is not None for g, _, _ in r[:COLUMNS]) for r in rows)
            same = same + 1 if full and text == last else 0
            if same >= 2:
                return text
            last = text
            time.sleep(0.1)
        raise RuntimeError("the picture did not settle:\n" + (last or ""))

    def close(self):
        self.tmux("kill-server")
        try:
            self.client.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.client.kill()
            self.client.wait()
        os.close(self.master)
        self.reader.join(timeout=5)
        shutil.rmtree(self.dir, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    if not shutil.which("tmux"):
        print("tmux_colour: tmux is not installed; skipped")
        return 0
    issue = os.path.abspath(os.path.join(build, "issue"))
    pcshot = os.path.abspath(os.path.join(build, "bin", "pcshot"))
    for need in (pcshot, os.path.join(issue, "reader")):
        if not os.access(need, os.X_OK):
            print(f"tmux_colour: {need} is missing; build the programs first", file=sys.stderr)
            return 1
    tmux_version = subprocess.run(["tmux", "-V"], capture_output=True, text=True).stdout.strip()
    with tempfile.TemporaryDirectory(prefix="zm-tmux-colour-ref-") as d:
        png = os.path.join(d, "title.png")
        env = {k: v for k, v in os.environ.items() if not k.startswith("ZEPHRIN_")}
        subprocess.run([pcshot, "-C", issue, f"shot:{png}", "./reader"], env=env, check=True)
        ref = reference_half_cells(png)

    cases = [("without RGB (256)", "*:256"), ("with RGB (24-bit)", "*:RGB")]
    results = {name: [] for name, _ in cases}
    info = {}
    for n in range(runs):
        for name, features in cases:   # the cases in turn, so that drift falls on both
            run = tmux_run(issue, features)
            try:
                text = run.settled_picture()
                rows, kinds = parse_pane(text)
                results[name].append(compare(ref, shown_half_cells(rows)))
                info[name] = (run.features, run.pane_term, kinds)
            finally:
                run.close()

    print(f"{tmux_version}; the title picture against pcshot's pixels, in 80 x 50 half cells; "
          f"medians of {runs} runs")
    print(f"{'':34}" + "".join(f"{name:>32}" for name, _ in cases))
    rows = [("client's features", lambda name: info[name][0] or "-"),
            ("TERM (COLORTERM) in the pane", lambda name: info[name][1]),
            ("colours sent (SGR)", lambda name: ", ".join(f"{k} {v}" for k, v in info[name][2].items() if v) or "-"),
            ("mean colour error (RGB distance)",
             lambda name: f"{statistics.median(r['error'] for r in results[name]):.1f}"),
            ("the same over 2 x 2 cells",
             lambda name: f"{statistics.median(r['region'] for r in results[name]):.1f}"),
            ("purple half cells kept",
             lambda name: f"{statistics.median(r['purple'] for r in results[name]):.0f} % "
                          f"of {results[name][0]['purple cells']}"),
            ("purple 2 x 2 cells kept",
             lambda name: f"{statistics.median(r['region purple'] for r in results[name]):.0f} % "
                          f"of {results[name][0]['purple regions']}"),
            ("half cells not block symbols", lambda name: str(max(r["missing"] for r in results[name]))),
            ("spread of the error over runs",
             lambda name: f"{min(r['error'] for r in results[name]):.1f}-{max(r['error'] for r in results[name]):.1f}")]
    for label, value in rows:
        print(f"{label:34}" + "".join(f"{value(name):>32}" for name, _ in cases))
    return 0


if __name__ == "__main__":
    sys.exit(main())
