#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Idle callers of the door: N pcdoor processes, each on a pseudo-terminal of
its own (read and thrown away, answering nothing), brought to the reader's
main menu, then every thread of every process of all the runs counted over a
window: CPU ticks (utime + stime) and context switches, beside `sleep`
counted the same way in the same run.

    bench/door_idle.py BUILD_BIN_DIR [CALLERS] [SECONDS]
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import threading
import time


def tree(root):
    out = [root]
    i = 0
    while i < len(out):
        pid = out[i]
        i += 1
        try:
            for t in os.listdir(f"/proc/{pid}/task"):
                try:
                    out += [int(c) for c in open(f"/proc/{pid}/task/{t}/children").read().split()]
                except OSError:
                    pass
        except OSError:
            pass
    return out


def usage(roots):
    ticks = switches = processes = 0
    for root in roots:
        for pid in tree(root):
            processes += 1
            try:
                tasks = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for t in tasks:
                try:
                    stat = open(f"/proc/{pid}/task/{t}/stat").read()
                    fields = stat[stat.rindex(")") + 2:].split()
                    ticks += int(fields[11]) + int(fields[12])
                    for line in open(f"/proc/{pid}/task/{t}/status"):
                        if "ctxt_switches" in line:
                            switches += int(line.split()[1])
                except (OSError, ValueError):
                    pass
    return ticks, switches, processes


def main():
    bin_dir = sys.argv[1]
    callers = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    issue = os.path.join(bin_dir, "..", "issue")
    work = tempfile.mkdtemp(prefix="zm-door-idle-")
    apps = os.path.join(work, "apps")
    os.mkdir(apps)
    env = dict(os.environ, TERM="xterm-256color")
    env.pop("ZEPHRIN_PC", None)
    masters, doors = [], []
    for n in range(callers):
        master, slave = pty.openpty()
        os.set_blocking(master, False)
        w = os.path.join(work, f"w{n}")
        os.mkdir(w)
        p = subprocess.Popen([os.path.join(bin_dir, "pcdoor"), "--apps", apps, "--work", w, issue],
                             stdin=slave, stdout=slave, stderr=subprocess.DEVNULL, env=env, start_new_session=True)
        os.close(slave)
        masters.append(master)
        doors.append(p)
    stop = False

    def drain():
        while not stop:
            ready, _, _ = select.select(masters, [], [], 0.5)
            for m in ready:
                try:
                    os.read(m, 65536)
                except OSError:
                    pass

    reader = threading.Thread(target=drain)
    reader.start()
    time.sleep(3 + callers / 50)
    for m in masters:
        os.write(m, b" ")  # past the title picture to the main menu
    time.sleep(3 + callers / 50)
    # The draining thread sleeps in select while nothing comes: it is not counted.
    ref = subprocess.Popen(["sleep", "1000"])
    before, ref_before = usage([p.pid for p in doors]), usage([ref.pid])
    time.sleep(seconds)
    after, ref_after = usage([p.pid for p in doors]), usage([ref.pid])
    hz = os.sysconf("SC_CLK_TCK")
    ticks, switches = after[0] - before[0], after[1] - before[1]
    print(f"{callers} callers at the main menu ({after[2]} processes), {seconds} s: {ticks} CPU ticks "
          f"({100.0 * ticks / hz / seconds:.2f} % of a core), {switches} context switches; "
          f"sleep: {ref_after[0] - ref_before[0]} ticks, {ref_after[1] - ref_before[1]} switches")
    stop = True
    reader.join()
    ref.kill()
    for p in doors:
        p.terminate()  # the door ends its caller's run as on a hang-up
    for p in doors:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
    subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
