#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""web/serve.py, the server of ./run-web: only regular files under the site's
root, reached without a symbolic link; a directory by its index.html only."""
import http.client
import os
import subprocess
import sys
import tempfile
import unittest

SERVE = sys.argv.pop(1)


class serve_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        outside = os.path.join(top, 'outside')
        os.mkdir(outside)
        with open(os.path.join(outside, 'secret.txt'), 'w') as f:
            f.write('secret')
        site = os.path.join(top, 'site')
        os.makedirs(os.path.join(site, 'issue', 'deeper'))
        with open(os.path.join(site, 'index.html'), 'w') as f:
            f.write('<p>index</p>')
        with open(os.path.join(site, 'issue', 'a.txt'), 'w') as f:
            f.write('article')
        os.symlink('/etc/passwd', os.path.join(site, 'issue', 'link'))
        os.symlink(os.path.join(site, 'issue', 'a.txt'), os.path.join(site, 'issue', 'inner-link'))
        os.symlink(outside, os.path.join(site, 'out'))
        os.mkfifo(os.path.join(site, 'issue', 'fifo'))
        # The site's own path through a link is the operator's choice: served.
        os.symlink(site, os.path.join(top, 'site-link'))
        cls.server = subprocess.Popen([sys.executable, SERVE, os.path.join(top, 'site-link'), '0'],
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = cls.server.stdout.readline()
        cls.port = int(line.split('http://127.0.0.1:')[1].split('/')[0])

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait()
        cls.server.stdout.close()
        cls.tmp.cleanup()

    def get(self, path, method='GET'):
        c = http.client.HTTPConnection('127.0.0.1', self.port, timeout=30)
        c.request(method, path)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r.status, body, r.getheader('Location')

    def test_regular_files_and_the_index_are_served(self):
        for path, body in [('/', b'<p>index</p>'), ('/index.html', b'<p>index</p>'), ('/issue/a.txt', b'article'),
                           ('/issue/a.txt?v=1', b'article'), ('/issue/%61.txt', b'article')]:
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[:2], (200, body))
        status, body, _ = self.get('/issue/a.txt', 'HEAD')
        self.assertEqual((status, body), (200, b''))

    def test_links_listings_and_other_files_are_not_found(self):
        for path in ['/issue/link', '/issue/inner-link', '/out/secret.txt', '/out/', '/issue/', '/issue/deeper/',
                     '/issue/fifo', '/../outside/secret.txt', '/%2e%2e/outside/secret.txt', '/issue/..%2f..%2foutside/secret.txt',
                     '/issue/a.txt/', '/index.html/x', '//etc/passwd', '/issue/%00', '/missing']:
            with self.subTest(path=path):
                status, body, _ = self.get(path)
                self.assertEqual(status, 404)
                self.assertNotIn(b'secret', body)
                self.assertNotIn(b'root:', body)
                self.assertNotIn(b'a.txt', body)

    def test_a_directory_without_its_slash_is_sent_to_it(self):
        self.assertEqual(self.get('/issue')[0::2], (301, '/issue/'))


if __name__ == '__main__':
    unittest.main()
