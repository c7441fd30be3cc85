#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Serves a built site on 127.0.0.1 and prints its address: serve.py SITE [PORT]

Only regular files under the site's root are served, reached without a
symbolic link, and a directory only by its index.html: no listings, nothing
that a link in the site points to elsewhere."""
import email.utils
import functools
import http.server
import os
import stat
import sys
import urllib.parse


class site_handler(http.server.SimpleHTTPRequestHandler):
    # The file the request names, or None: every step below the root is a
    # plain directory or, at the end, a regular file (never a link).
    def site_file(self, parts):
        path = self.directory
        mode = stat.S_IFDIR
        for part in parts:
            if part in ('', '.', '..') or os.sep in part:
                return None, 0
            path = os.path.join(path, part)
            try:
                mode = os.lstat(path).st_mode
            except (OSError, ValueError):
                return None, 0
            if not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                return None, 0
        return path, mode

    def send_head(self):
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split('/')[1:]]
        wants_directory = not parts or parts[-1] == ''
        if wants_directory:
            parts = parts[:-1] if parts else []
        path, mode = self.site_file(parts)
        if path and stat.S_ISDIR(mode):
            if not wants_directory:
                self.send_response(301)
                self.send_header('Location', url._replace(path=url.path + '/').geturl())
                self.send_header('Content-Length', '0')
                self.end_headers()
                return None
            path, mode = self.site_file(parts + ['index.html'])
        elif wants_directory:
            path = None
        if not path or not stat.S_ISREG(mode):
            self.send_error(404)
            return None
        try:
            f = open(path, 'rb', opener=lambda p, flags: os.open(p, flags | os.O_NOFOLLOW | os.O_NONBLOCK))
        except OSError:
            self.send_error(404)
            return None
        st = os.fstat(f.fileno())
        if not stat.S_ISREG(st.st_mode):
            f.close()
            self.send_error(404)
            return None
        self.send_response(200)
        self.send_header('Content-Type', self.guess_type(path))
        self.send_header('Content-Length', str(st.st_size))
        self.send_header('Last-Modified', email.utils.formatdate(st.st_mtime, usegmt=True))
        self.end_headers()
        return f


def main():
    site, port = os.path.realpath(sys.argv[1]), int(sys.argv[2]) if len(sys.argv) > 2 else 0
    handler = functools.partial(site_handler, directory=site)
    with http.server.ThreadingHTTPServer(('127.0.0.1', port), handler) as server:
        print(f'Zephrin Monthly: http://127.0.0.1:{server.server_address[1]}/  (Ctrl+C stops the server)', flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == '__main__':
    main()
