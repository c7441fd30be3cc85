#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Memory per caller over SSH: a real sshd on 127.0.0.1 with the README's Match
block (ForceCommand exec pcdoor), a throwaway user and keys, CALLERS ssh clients
on pseudo-terminals, each in article A; then Rss and Pss of every process of
the callers (sshd's two per session, the door, the reader, view.com), summed
and divided by the callers. Needs root (it makes the user and removes it).

    bench/door_ssh_memory.py [CALLERS] [--own]     (default 20)

--own copies the issue for the door's user to own, so that the working copies
are hard links (as the README advises); otherwise the issue of build/ is
root's and every caller gets copies of the programs.
"""
import os, pty, pwd, shutil, socket, subprocess, sys, tempfile, time

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
callers = int(next((a for a in sys.argv[1:] if a.isdigit()), 20))
own = '--own' in sys.argv
door, issue = f'{top}/build/bin/pcdoor', f'{top}/build/issue'
d = tempfile.mkdtemp(prefix='zm-door-mem-')
os.chmod(d, 0o755)
user = 'zmdmem%d' % (os.getpid() % 100000)


def memory(pid):
    rss = pss = 0
    for line in open(f'/proc/{pid}/smaps_rollup'):
        if line.startswith('Rss:'): rss = int(line.split()[1])
        if line.startswith('Pss:'): pss = int(line.split()[1])
    return rss, pss


subprocess.run(['useradd', '-M', '-N', '-d', d, '-s', '/bin/sh', '-p', '*', user], check=True)
sshd, clients = None, []
try:
    pw = pwd.getpwnam(user)
    if own:
        shutil.copytree(issue, f'{d}/issue')
        subprocess.run(['chown', '-R', user, f'{d}/issue'], check=True)
        issue = f'{d}/issue'
    for sub in ('apps', 'work'):
        os.mkdir(f'{d}/{sub}')
        os.chown(f'{d}/{sub}', pw.pw_uid, pw.pw_gid)
    for key in ('host', 'client'):
        subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-f', f'{d}/{key}'], check=True)
    shutil.copy(f'{d}/client.pub', f'{d}/authorized_keys')
    os.chmod(f'{d}/authorized_keys', 0o644)
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    with open(f'{d}/sshd_config', 'w') as f:
        f.write(f'Port {port}\nListenAddress 127.0.0.1\nHostKey {d}/host\nPidFile none\n'
                f'AuthorizedKeysFile {d}/authorized_keys\nStrictModes no\nUsePAM no\nAllowUsers {user}\n'
                f'MaxStartups 200\nMatch User {user}\n'
                f'  ForceCommand exec {door} --apps {d}/apps --work {d}/work {issue}\n'
                f'  DisableForwarding yes\n  PermitUserRC no\n  PermitTTY yes\n')
    os.makedirs('/run/sshd', exist_ok=True)
    sshd = subprocess.Popen(['/usr/sbin/sshd', '-D', '-f', f'{d}/sshd_config'], stderr=subprocess.DEVNULL)
    time.sleep(1)
    for i in range(callers):
        master, slave = pty.openpty()
        p = subprocess.Popen(['ssh', '-tt', '-F', '/dev/null', '-i', f'{d}/client', '-o', 'StrictHostKeyChecking=no',
                              '-o', 'UserKnownHostsFile=/dev/null', '-o', 'LogLevel=ERROR', '-p', str(port),
                              f'{user}@127.0.0.1'], stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True, env=dict(os.environ, TERM='ansi-bbs'))
        os.close(slave)
        clients.append((p, master))
    time.sleep(5)  # logged in and at the title (a benchmark, not a test: no state to wait on from here)
    for p, m in clients: os.write(m, b' ')
    time.sleep(2)
    for p, m in clients: os.write(m, b'a')
    time.sleep(3)
    totals = {}
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            uid = os.stat(f'/proc/{pid}').st_uid
            ppid = int(open(f'/proc/{pid}/stat').read().rsplit(')', 1)[1].split()[1])
            name = open(f'/proc/{pid}/comm').read().strip()
            if uid == pw.pw_uid: kind = name
            elif ppid == sshd.pid: kind = 'sshd (privileged)'
            else: continue
            rss, pss = memory(pid)
        except (OSError, ValueError):
            continue
        t = totals.setdefault(kind, [0, 0, 0])
        t[0] += rss; t[1] += pss; t[2] += 1
    print(f'{callers} callers over SSH, issue {"owned by the door user (hard links)" if own else "of root (copies)"}')
    all_rss = all_pss = 0
    for kind, (rss, pss, n) in sorted(totals.items()):
        print(f'  {kind:20s} {n:4d} processes  Rss {rss / callers:7.0f} kB  Pss {pss / callers:6.0f} kB per caller')
        all_rss += rss; all_pss += pss
    print(f'  per caller: Rss {all_rss / callers:.0f} kB, Pss {all_pss / callers:.0f} kB')
finally:
    for p, m in clients: p.kill()
    for p, m in clients: p.wait()
    if sshd:
        time.sleep(2)  # the sessions end with their clients
        sshd.terminate()
        sshd.wait()
    subprocess.run(['userdel', user])
    shutil.rmtree(d, ignore_errors=True)
