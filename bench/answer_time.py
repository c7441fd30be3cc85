#!/usr/bin/env python3
"""How soon real terminals answer the terminal host's questions: from the
questions written by a program in the terminal to the first byte of an
answer, and to the device attributes that end them.

    bench/answer_time.py [RUNS]     # default 40 questions per terminal

The terminals: xterm on an Xvfb of the run's own (where both are
installed), and tmux (a server of the run's own, no configuration file, a
client attached on a pseudo-terminal of the script's, which answers
nothing: tmux answers the questions itself). The program in the terminal
puts it in raw mode and writes the questions (the first time at once, as a
program asks at its start, in a terminal that may have only just started
itself; then each time after 50 ms of an idle terminal) the host writes (capabilities.cpp:
`capability_queries`; inside tmux without those it does not pass on), and
reads until the device attributes. Medians, the 90th percentile and the
largest, in milliseconds, with the load average.
"""
import json
import os
import pty
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

QUESTIONS = ("\x1b[?u\x1b[?1036$p\x1b[?80$p"
             "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"
             "\x1b[0;38;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m"
             "\x1b[16t\x1b[c")
QUESTIONS_IN_MULTIPLEXER = "\x1b[?u\x1b[?1036$p\x1b[?80$p\x1b[16t\x1b[c"

# Runs in the terminal: argv = runs, questions, result file.
ASKER = r"""
import json, os, re, select, sys, termios, time, tty
runs, questions, out = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]
fd = os.open("/dev/tty", os.O_RDWR)
saved = termios.tcgetattr(fd)
tty.setraw(fd)
times = []
for i in range(runs):
    if i:
        time.sleep(0.05)
    t0 = time.monotonic()
    os.write(fd, questions)
    got, first = b"", None
    while not re.search(rb"\x1b\[\?[0-9;]*c", got):
        if not select.select([fd], [], [], 2)[0]:
            break
        got += os.read(fd, 4096)
        first = first or time.monotonic()
    end = time.monotonic()
    if first is not None:
        times.append([(first - t0) * 1000, (end - t0) * 1000])
termios.tcsetattr(fd, termios.TCSADRAIN, saved)
os.write(fd, b"\x1b[H\x1b[2J")
with open(out + ".part", "w") as f:
    json.dump(times, f)
os.rename(out + ".part", out)
"""


def wait_for(path, proc, seconds):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > end:
            return None
        time.sleep(0.05)
    with open(path) as f:
        return json.load(f)


def asker_command(runs, questions, out):
    return [sys.executable, "-c", ASKER, str(runs), questions, out]


def in_xterm(runs, folder):
    if not shutil.which("xterm") or not shutil.which("Xvfb"):
        return None, "xterm or Xvfb is not installed"
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        part = os.read(r, 16)
        if not part:
            break
        number += part
    os.close(r)
    out = os.path.join(folder, "xterm.json")
    env = dict(os.environ, DISPLAY=":" + number.decode().strip())
    env.pop("COLORTERM", None)
    term = subprocess.Popen(["xterm", "-geometry", "100x30", "-e", *asker_command(runs, QUESTIONS, out)], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        times = wait_for(out, term, 60 + runs)
    finally:
        term.kill()
        term.wait()
        xvfb.terminate()
        xvfb.wait()
    return times, None if times else "xterm did not answer"


def in_tmux(runs, folder):
    if not shutil.which("tmux"):
        return None, "tmux is not installed"
    sock, out = os.path.join(folder, "sock"), os.path.join(folder, "tmux.json")
    env = {k: v for k, v in os.environ.items() if k not in ("TMUX", "TMUX_PANE")}
    env["TERM"] = "xterm-256color"

    def tmux(*args):
        return subprocess.run(["tmux", "-S", sock, "-f", "/dev/null", *args], env=env, capture_output=True, text=True)

    command = " ".join("'" + a.replace("'", "'\\''") + "'" for a in asker_command(runs, QUESTIONS_IN_MULTIPLEXER, out))
    tmux("new-session", "-d", "-x", "100", "-y", "30", "-s", "t", "read line; exec " + command)
    master, slave = pty.openpty()
    client = subprocess.Popen(["tmux", "-S", sock, "-f", "/dev/null", "attach", "-t", "t"], stdin=slave,
                              stdout=slave, stderr=slave, env=env, start_new_session=True)
    os.close(slave)
    pid = os.fork()
    if pid == 0:  # reads the client's terminal, answering nothing
        try:
            while os.read(master, 65536):
                pass
        finally:
            os._exit(0)
    try:
        end = time.monotonic() + 20
        while not tmux("list-clients").stdout.strip() and time.monotonic() < end:
            time.sleep(0.02)
        tmux("send-keys", "-t", "t", "Enter")
        times = wait_for(out, client, 60 + runs)
    finally:
        tmux("kill-server")
        client.wait()
        os.close(master)
        os.waitpid(pid, 0)
    return times, None if times else "tmux did not answer"


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 40
    folder = tempfile.mkdtemp(prefix="zm-answer-time-")
    try:
        print(f"load average {os.getloadavg()[0]:.1f}")
        for name, run in (("xterm", in_xterm), ("tmux", in_tmux)):
            times, why = run(runs, folder)
            if not times:
                print(f"{name}: skipped, {why}")
                continue
            print(f"{name}: the first questions, at the terminal's start: first byte {times[0][0]:.2f} ms, "
                  f"device attributes {times[0][1]:.2f} ms")
            first, whole = [t[0] for t in times], [t[1] for t in times]
            print(f"{name}: first byte median {statistics.median(first):.2f} ms, 90% {percentile(first, 0.9):.2f}, "
                  f"largest {max(first):.2f}; device attributes median {statistics.median(whole):.2f} ms, "
                  f"90% {percentile(whole, 0.9):.2f}, largest {max(whole):.2f} ({len(times)} of {runs} answered)")
        print(f"load average {os.getloadavg()[0]:.1f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
