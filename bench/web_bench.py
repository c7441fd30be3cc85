#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The browser site's first visit: the bytes it downloads (as a server
compressing with gzip -9 sends them) and the time from the page's load to the
title picture on the canvas, in Debian's headless chromium on localhost.

    bench/web_bench.py [SITE_DIR] [RUNS]     (default build/web/site, 10 runs)
"""
import functools
import gzip
import http.server
import os
import shutil
import socketserver
import statistics
import sys
import tempfile
import threading
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
site = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, 'build', 'web', 'site')
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10


class quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


server = socketserver.ThreadingTCPServer(('127.0.0.1', 0), functools.partial(quiet, directory=site))
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f'http://127.0.0.1:{server.server_address[1]}/'

profile = tempfile.mkdtemp(prefix='zm-web-bench-')
options = webdriver.ChromeOptions()
for a in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--disk-cache-size=1', f'--user-data-dir={profile}']:
    options.add_argument(a)
if os.geteuid() == 0:
    options.add_argument('--no-sandbox')
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
driver.set_script_timeout(60)
try:
    times, fetched = [], set()
    for i in range(runs):
        driver.execute_cdp_cmd('Network.clearBrowserCache', {})
        driver.get(url)
        t = driver.execute_async_script('''
            const done = arguments[0];
            const go = () => window.zm_host && zm_host.pc ? zm_host.settled(-1).then(() => done(zm_host.marks.title))
                                                         : setTimeout(go, 5);
            go();''')
        times.append(t)
        if i == 0:
            for e in driver.execute_script('return performance.getEntriesByType("resource").map(e => e.name)'):
                fetched.add(urllib.parse.unquote(urllib.parse.urlparse(e).path).lstrip('/'))
            fetched.add('index.html')
    # A child's launch: a key to the reader until the child waits for a key
    # (view.com for the article; menu.com again after Esc), timed in the page.
    launches = driver.execute_async_script('''
        const done = arguments[0];
        (async () => {
          let n = (await zm_host.settled(-1)).idle;
          const step = async (key) => {
            const t = performance.now();
            zm_host.named_key(key);
            n = (await zm_host.settled(n)).idle;
            return performance.now() - t;
          };
          await step('space');
          const article = [], menu = [];
          for (let i = 0; i < 20; i++) { article.push(await step('a')); menu.push(await step('esc')); }
          return [article, menu];
        })().then(done);''')
    raw = packed = 0
    for name in sorted(f for f in fetched if os.path.isfile(os.path.join(site, f))):
        data = open(os.path.join(site, name), 'rb').read()
        raw += len(data)
        packed += len(gzip.compress(data, 9))
    site_raw = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(site) for f in fs)
    print(f'first visit: {len(fetched)} files, {raw:,} bytes, {packed:,} bytes with gzip -9 (the whole site: {site_raw:,} bytes)')
    print(f'page load to the title picture: median {statistics.median(times):.0f} ms, '
          f'min {min(times):.0f} ms, max {max(times):.0f} ms ({runs} loads, no cache)')
    for what, t in zip(('key to the article shown (view.com started)', 'Esc to the main menu (menu.com started)'), launches):
        print(f'{what}: median {statistics.median(t):.1f} ms, min {min(t):.1f} ms, max {max(t):.1f} ms (20 times)')
finally:
    driver.quit()
    server.shutdown()
    shutil.rmtree(profile, ignore_errors=True)
