#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The issue in a real browser: Debian's chromium, headless, driven through
chromedriver, on the built site served from a local port. The canvas is
compared with pcshot's pictures, the form's download with the native form's
file for the same answers.

    browser_test.py SITE_DIR ISSUE_DIR PCSHOT
"""
import base64
import functools
import http.server
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))
from png_rgb import read_png  # noqa: E402

SKIP = 77  # ctest's SKIP_RETURN_CODE

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.select import Select
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print('SKIP: python3-selenium is not installed (apt-get install python3-selenium)')
    sys.exit(SKIP)

CHROMIUM = shutil.which('chromium') or '/usr/bin/chromium'
CHROMEDRIVER = shutil.which('chromedriver') or '/usr/bin/chromedriver'
if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
    print('SKIP: no chromium and chromium-driver to run the site in (apt-get install chromium chromium-driver)')
    sys.exit(SKIP)

SITE, ISSUE, PCSHOT = sys.argv[1:4]
del sys.argv[1:4]
LIMIT = 60  # seconds any one wait may take on a loaded machine

# The form's answers, as typed; bytes of code page 437 (0x82 is e acute).
ANSWERS = [b'The Copper Lantern', b'614-555-0142', b'28.8k', b'24 hours', b'Lamplighter', b'Mara Quill',
           b'614-555-0199', b'12 Harbor Row', b'Montr\x82al', b'OH', b'12@4410', b'', b'maybe', b'y']
CLOSING_NOTICE = 'Zephrin Monthly provided as freeware from Quorvel'


class quiet_handler(http.server.SimpleHTTPRequestHandler):
    refused = ()    # paths answered with 404
    corrupted = ()  # paths answered with bytes that are no module

    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split('?')[0]
        if path in self.refused:
            self.send_error(404)
        elif path in self.corrupted:
            body = b'\0asm\1\0\0\0 this is not a module'
            self.send_response(200)
            self.send_header('Content-Type', 'application/wasm')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()


def serve(refused=(), corrupted=()):
    handler = type('handler', (quiet_handler,), {'refused': refused, 'corrupted': corrupted})
    server = socketserver.ThreadingTCPServer(('127.0.0.1', 0), functools.partial(handler, directory=SITE))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def native_pictures(work):
    """pcshot's title picture and main menu, from a copy of the native issue."""
    issue = os.path.join(work, 'issue')
    shutil.copytree(ISSUE, issue)
    title, menu = os.path.join(work, 'title.png'), os.path.join(work, 'main-menu.png')
    subprocess.run([PCSHOT, '-C', issue, f'shot:{title} space shot:{menu}', './reader'], check=True, timeout=LIMIT)
    return read_png(title), read_png(menu)


def native_application(work):
    """QUORVEL.APP as the native form writes it for ANSWERS."""
    issue = os.path.join(work, 'form')
    shutil.copytree(ISSUE, issue)
    words = []
    for a in ANSWERS:
        if a:
            words.append(b'text:' + a.replace(b'\\', b'\\\\').replace(b' ', b'\\s'))
        words.append(b'enter')
    script = b' '.join(words + [b'wait', b'x', b'end'])
    subprocess.run([PCSHOT.encode(), b'-C', issue.encode(), script, b'./quor.exe'], check=True, timeout=LIMIT)
    with open(os.path.join(issue, 'QUORVEL.APP'), 'rb') as f:
        return f.read()


class browser_test(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix='zm-web-')
        cls.downloads = os.path.join(cls.work, 'downloads')
        os.mkdir(cls.downloads)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for a in ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', '--window-size=1024,800',
                  f'--user-data-dir={os.path.join(cls.work, "profile")}']:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument('--no-sandbox')  # chromium refuses root otherwise
        options.add_experimental_option('prefs', {'download.default_directory': cls.downloads,
                                                  'download.prompt_for_download': False})
        cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.driver.set_script_timeout(LIMIT)
        cls.driver.execute_cdp_cmd('Browser.setDownloadBehavior', {'behavior': 'allow', 'downloadPath': cls.downloads})
        cls.server = serve()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.work, ignore_errors=True)

    # --- driving the page ---
    def open(self, server=None):
        port = (server or self.server).server_address[1]
        self.driver.get(f'http://127.0.0.1:{port}/')
        self.settle_from = -1
        return self.settle()

    def settle(self):
        """Until the PC settles after what was done since the last settle (or the run ends)."""
        r = self.driver.execute_async_script('''
            const [after, done] = arguments;
            const go = () => window.zm_host && zm_host.pc ? zm_host.settled(after).then(done) : setTimeout(go, 10);
            go();''', self.settle_from)
        self.settle_from = r['idle']
        return r

    def keys(self, *keys):
        ActionChains(self.driver).send_keys(*keys).perform()
        return self.settle()

    def text(self):
        return self.driver.execute_script('return zm_host.screen_text()')

    def status(self):
        return self.driver.find_element('id', 'status').text

    def canvas(self):
        self.driver.execute_script('zm_host.pin_blink(true)')  # the phase a screenshot shows
        w, h, data = self.driver.execute_script('''
            const c = document.getElementById('screen');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let s = '';
            for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return [c.width, c.height, btoa(s)];''')
        self.driver.execute_script('zm_host.pin_blink(false)')
        return w, h, base64.b64decode(data)

    def assert_same_picture(self, png, canvas, what):
        pw, ph, expected = png
        cw, ch, got = canvas
        # The picture file shows mode 0x13 at 4:3 (640 x 480), the canvas at its
        # native 320 x 200 and scaled by the page: each file pixel is one canvas pixel.
        wrong = 0
        for y in range(ph):
            cy = y * ch // ph
            for x in range(pw):
                cx = x * cw // pw
                if expected[(y * pw + x) * 3:(y * pw + x) * 3 + 3] != got[(cy * cw + cx) * 3:(cy * cw + cx) * 3 + 3]:
                    wrong += 1
        self.assertEqual(wrong, 0, f'{what}: {wrong} pixels differ from pcshot\'s')

    # --- the tests ---
    def test_title_picture_and_main_menu_are_pcshots_pixels(self):
        title, menu = native_pictures(self.work)
        self.open()
        w, h, _ = shown = self.canvas()
        self.assertEqual((w, h), (320, 200))
        self.assert_same_picture(title, shown, 'title picture')
        box_w, box_h = self.driver.execute_script(
            'const r = document.getElementById("screen").getBoundingClientRect(); return [r.width, r.height]')
        self.assertAlmostEqual(box_w / box_h, 4 / 3, delta=0.01, msg='the screen is shown at 4:3')
        self.keys(' ')
        w, h, _ = shown = self.canvas()
        self.assertEqual((w, h), (720, 400))
        self.assert_same_picture(menu, shown, 'main menu')

    def open_at(self, query):
        port = self.server.server_address[1]
        self.driver.get(f'http://127.0.0.1:{port}/{query}')
        self.settle_from = -1
        return self.settle()

    def while_drawing(self):
        """Until the screen has begun to change and the menu's last line has not come."""
        return self.driver.execute_async_script('''
            const done = arguments[0];
            const look = () => {
              const rows = zm_host.screen_text();
              if (rows[0].trim() && !rows.some((r) => r.includes('Your choice'))) done(zm_host.frames);
              else requestAnimationFrame(look);
            };
            look();''')

    def test_at_a_line_speed_the_menu_arrives_on_the_canvas_and_a_key_finishes_it(self):
        _, menu = native_pictures(tempfile.mkdtemp(dir=self.work))
        self.open_at('?baud=19200')
        speed = Select(self.driver.find_element('id', 'baud'))
        self.assertEqual(speed.first_selected_option.get_attribute('value'), '19200')
        started = time.monotonic()
        ActionChains(self.driver).send_keys(' ').perform()
        frames = self.while_drawing()
        self.assertNotEqual(self.canvas()[2], menu[2], 'half drawn')
        self.settle()
        self.assertGreaterEqual(time.monotonic() - started, 2973 / 1920, '2,973 bytes at 1,920 a second')
        self.assertGreater(self.driver.execute_script('return zm_host.frames') - frames, 10, 'drawn as it came')
        self.assert_same_picture(menu, self.canvas(), 'main menu')

        speed.select_by_value('2400')  # from now on: the menu takes 12 s
        self.assertIn('?baud=2400', self.driver.current_url)
        # An article and back (Esc typed ahead finishes its first page), and
        # while the menu comes again, A and End: the menu and the article's
        # first page finished at once, and the keys theirs.
        ActionChains(self.driver).send_keys('a', Keys.ESCAPE).perform()
        self.while_drawing()
        pressed = time.monotonic()
        self.keys('a', Keys.END)
        self.assertLess(time.monotonic() - pressed, 8, 'the keys finished the drawing')
        self.assertIn('\u2502 End', self.text()[24])

    def test_a_bad_line_speed_is_said_and_nothing_is_paced(self):
        self.open_at('?baud=12')
        self.assertIn('baud=12: not a line speed', self.status())
        self.assertEqual(Select(self.driver.find_element('id', 'baud')).first_selected_option.get_attribute('value'), '0')
        self.keys(' ')
        self.assertTrue(any('Your choice' in row for row in self.text()))
    def test_the_about_page_carries_the_licence_and_the_notices(self):
        self.open()
        self.driver.find_element('id', 'about').click()
        WebDriverWait(self.driver, LIMIT).until(lambda d: d.title == 'About Zephrin Monthly')
        about = self.driver.find_element('tag name', 'body').text
        for notice in ['GNU General Public License', 'CC-BY-SA-4.0', 'VileR', 'fonts-pc', 'Emscripten']:
            self.assertIn(notice, about)
        self.driver.find_element('link text', 'The GNU General Public License, version 3').click()
        WebDriverWait(self.driver, LIMIT).until(lambda d: 'GNU GENERAL PUBLIC LICENSE' in d.page_source)

    def test_an_article_pages_and_leads_back_to_the_main_menu(self):
        self.open()
        self.keys(' ')
        self.keys('a')
        self.assertIn('Lines 1-24 of', self.text()[24])
        self.keys(Keys.PAGE_DOWN)
        self.assertIn('Lines 25-48 of', self.text()[24])
        self.keys(Keys.PAGE_UP)
        self.assertIn('Lines 1-24 of', self.text()[24])
        # The touch screen's row (shown only where the pointer is coarse).
        self.driver.execute_script('document.querySelector("#touch-keys [data-key=pgdn]").click()')
        self.settle()
        self.assertIn('Lines 25-48 of', self.text()[24])
        self.keys(Keys.ESCAPE)
        self.assertTrue(any('Your choice' in row for row in self.text()))

    def test_the_red_buttons_progress_is_drawn_as_it_goes_and_its_end_beeps(self):
        self.open()
        self.keys(' ')
        frames, bells = self.driver.execute_script('return [zm_host.frames, zm_host.bells]')
        self.keys('i')  # settles at the end of the joke, after 50 steps of 60 ms
        self.assertTrue(any('Just kidding!' in row for row in self.text()))
        frames_after, bells_after = self.driver.execute_script('return [zm_host.frames, zm_host.bells]')
        self.assertGreater(frames_after - frames, 10, 'the progress bar was not shown while it ran')
        self.assertEqual(bells_after - bells, 1)
        self.keys('x')
        self.assertTrue(any('Your choice' in row for row in self.text()))

    def test_a_layouts_characters_arrive_in_code_page_437(self):
        self.open()
        self.keys(' ')
        self.keys('e')
        # A German keyboard: Z where the US key is Y, @ on AltGr+Q, the umlaut
        # on the US semicolon; and a key the US layout has no character for.
        # A dead key (the accent typed before a letter) types nothing itself.
        for code, key, altgr in (('KeyY', 'z', False), ('KeyQ', '@', True), ('Semicolon', '\u00f6', False),
                                 ('IntlBackslash', '<', False), ('Equal', 'Dead', False), ('KeyE', '\u00e9', False)):
            self.driver.execute_script('''
                document.dispatchEvent(new KeyboardEvent('keydown',
                    {code: arguments[0], key: arguments[1], modifierAltGraph: arguments[2], ctrlKey: arguments[2],
                     altKey: arguments[2], bubbles: true}));''', code, key, altgr)
        self.settle()
        self.assertIn('BBS Name: z@\u00f6<\u00e9', self.text()[0])

    def download(self, name):
        path = os.path.join(self.downloads, name)
        if os.path.exists(path):
            os.unlink(path)
        link = self.driver.find_element('id', 'download')
        self.assertTrue(link.is_displayed(), 'no download offered')
        self.assertEqual(link.get_attribute('download'), name)
        link.click()
        deadline = time.monotonic() + LIMIT
        while not os.path.exists(path) or os.path.exists(path + '.crdownload'):
            self.assertLess(time.monotonic(), deadline, f'{name} was not downloaded')
            time.sleep(0.05)  # the download lands outside the page: nothing to wait on
        with open(path, 'rb') as f:
            return f.read()

    def test_the_forms_download_is_the_native_forms_file(self):
        expected = native_application(self.work)
        for how in ('typed', 'pasted'):
            with self.subTest(how):
                self.open()
                self.keys(' ')
                self.keys('e')
                self.assertIn('BBS Name:', self.text()[0])
                if how == 'typed':
                    self.keys(*[a.decode('cp437') + Keys.ENTER for a in ANSWERS])
                else:
                    # One paste of every answer: more keys than the PC's buffer holds.
                    self.driver.execute_script('''
                        const t = new DataTransfer();
                        t.setData('text/plain', arguments[0]);
                        document.dispatchEvent(new ClipboardEvent('paste', {clipboardData: t, bubbles: true}));''',
                        ''.join(a.decode('cp437') + '\r\n' for a in ANSWERS))
                    self.settle()
                self.assertTrue(any('Press any key to continue' in row for row in self.text()), self.text())
                self.keys('x')
                self.assertTrue(any('Your choice' in row for row in self.text()))
                self.assertEqual(self.download('QUORVEL.APP'), expected)

    def test_quit_ends_with_the_closing_notice_and_code_0(self):
        self.open()
        self.keys(' ')
        self.keys('q')
        self.assertTrue(any('Quit?' in row for row in self.text()))
        self.keys('y')
        r = self.keys('x')  # leaves the farewell page
        self.assertEqual(r['ended'], 0 << 8)
        self.assertTrue(any(CLOSING_NOTICE in row for row in self.text()))
        self.assertIn('exit code 0', self.status())
        self.assertTrue(self.driver.find_element('id', 'again').is_displayed())

    def test_ctrl_break_ends_the_reader_with_255(self):
        button = lambda: self.driver.find_element('id', 'break').click()
        ctrl_pause = lambda: ActionChains(self.driver).key_down(Keys.CONTROL).send_keys(Keys.PAUSE) \
            .key_up(Keys.CONTROL).perform()
        def ctrl_scroll_lock():  # WebDriver has no Scroll Lock key: a real key event through the protocol
            for kind in ('rawKeyDown', 'keyUp'):
                self.driver.execute_cdp_cmd('Input.dispatchKeyEvent', {
                    'type': kind, 'code': 'ScrollLock', 'key': 'ScrollLock', 'windowsVirtualKeyCode': 145,
                    'modifiers': 2})
        for name, press in (('the button', button), ('Ctrl+Pause', ctrl_pause), ('Ctrl+Scroll Lock', ctrl_scroll_lock)):
            with self.subTest(name):
                self.open()
                self.keys(' ')
                press()
                r = self.settle()
                self.assertEqual(r['ended'], 255 << 8)
                self.assertIn('exit code 255', self.status())
        with self.subTest('in an article: the viewer ends, the reader at its next key read'):
            self.open()
            self.keys(' ')
            self.keys('a')
            ctrl_pause()
            r = self.settle()
            self.assertIsNone(r['ended'])
            self.assertTrue(any('Your choice' in row for row in self.text()))
            self.assertEqual(self.keys('x')['ended'], 255 << 8)

    def test_a_program_that_cannot_be_loaded_or_traps_ends_as_a_crash_and_the_reader_goes_on(self):
        # A trap inside a running program: its key wait (after the joke's
        # progress bar) fails as a trapping instruction would.
        trap = """const self = zm_host.self;
            zm_host.self = function (mod) {
              if (mod.zm_process && mod.zm_process.name === 'fool.exe') throw new WebAssembly.RuntimeError('unreachable');
              return self.call(this, mod);
            };"""
        for how in ('refused', 'corrupted', 'trapped'):
            with self.subTest(how):
                server = serve(**{how: ('/bin/fool.wasm',)}) if how != 'trapped' else self.server
                try:
                    self.open(server)
                    self.keys(' ')
                    if how == 'trapped':
                        self.driver.execute_script(trap)
                    self.keys('i')
                    self.assertIn('fool.exe stopped', self.status())
                    self.assertTrue(any('Your choice' in row for row in self.text()))
                    self.keys('a')  # and the next program runs
                    self.assertIn('Lines 1-24 of', self.text()[24])
                finally:
                    if server is not self.server:
                        server.shutdown()
                        server.server_close()
        with self.subTest('the reader itself'):
            server = serve(refused=('/bin/reader.wasm',))
            try:
                self.assertEqual(self.open(server)['ended'], 11)  # as killed by SIGSEGV
                self.assertIn('reader stopped', self.status())
            finally:
                server.shutdown()
                server.server_close()

if __name__ == '__main__':
    unittest.main(verbosity=2)
