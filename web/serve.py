#!/usr/bin/python3
"""Serves a built site on 127.0.0.1 and prints its address: serve.py SITE [PORT]"""
import functools
import http.server
import sys

site, port = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)
with http.server.ThreadingHTTPServer(('127.0.0.1', port), handler) as server:
    print(f'Zephrin Monthly: http://127.0.0.1:{server.server_address[1]}/  (Ctrl+C stops the server)', flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
