#!/usr/bin/python3
"""The second screen from the real control server: the page's files with their headers, sign-in
with a wrong, a watch and a control token (the server's own message in the interface language),
the buttons reaching the program, and the counted times against the program's clock.

Argument: the webpage_fake_program executable (the real TControlServer, a fake program behind it).
Exit 77 (skipped) when chromium, chromedriver or selenium is missing.
"""

import os
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webpage_browser as page  # noqa: E402

WATCH = "watch-token-7d21f0"
CONTROL = "control-token-c4a9e3"
FRENCH = 1


class Program:
    """The fake program running the real server; its standard output says where its clock stands."""

    def __init__(self, executable, language=FRENCH, loop=False):
        args = [executable, WATCH, CONTROL, str(language)] + (["--loop"] if loop else [])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.commands = []
        self.tick_gaps = []  # the program's longest tick gap of each ten seconds (ms)
        self.model = {}
        self.port = None
        self.ready = threading.Event()
        threading.Thread(target=self.read, daemon=True).start()
        if not self.ready.wait(15) or not self.port:
            self.stop()
            raise RuntimeError("the fake program did not start its server")
        self.url = "http://127.0.0.1:%d/" % self.port

    def read(self):
        for line in self.process.stdout:
            words = line.split()
            if not words:
                continue
            if words[0] == "PORT":
                self.port = int(words[1])
            elif words[0] == "MODEL":
                self.model = {k: float(v) for k, v in (w.split("=") for w in words[1:])}
                self.ready.set()
            elif words[0] == "COMMAND":
                self.commands.append((words[1], int(words[2])))
            elif words[0] == "TICKGAP":
                self.tick_gaps.append(float(words[1]))
            elif words[0] == "ERROR":
                self.ready.set()

    def remaining_1(self, t):
        m = self.model
        elapsed = min(m["length_ms"], m["base_ms"] + (t * 1000.0 - m["started_ms"]))
        return max(0.0, m["length_ms"] - elapsed)

    def ms_to_post(self, t):
        return max(0.0, self.model["post_ms"] - t * 1000.0)

    def stop(self):
        try:
            self.process.stdin.close()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()


def fetch(url, token=None, method="GET"):
    request = urllib.request.Request(url, method=method)
    if token:
        request.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(request, timeout=5) as answer:
            return answer.status, dict(answer.headers), answer.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


PROGRAM = None


class FromTheServer(unittest.TestCase):

    def setUp(self):
        page.set_viewport(1280, 800)

    def test_the_page_files_come_with_their_types_and_headers(self):
        for path, kind in (("", "text/html"), ("index.html", "text/html"), ("app.css", "text/css"),
                           ("app.js", "text/javascript")):
            status, headers, body = fetch(PROGRAM.url + path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(kind + "; charset=utf-8"), headers)
            self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
            self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
            self.assertGreater(len(body), 100)
        self.assertEqual(fetch(PROGRAM.url + "app.js.map")[0], 404)
        self.assertEqual(fetch(PROGRAM.url + "../src/webpage/app.js")[0], 404)

    def test_wrong_token_shows_the_servers_message_in_the_interface_language(self):
        status, _, body = fetch(PROGRAM.url + "api/v1/state", token="wrong")
        self.assertEqual(status, 401)
        import json
        expected = json.loads(body)["message"]
        page.sign_in("wrong")
        page.wait_for(lambda: page.DRIVER.find_element("id", "signin-message").text == expected,
                      "the server's message " + repr(expected))
        self.assertIsNone(page.js("return window.localStorage.getItem('vopa.secondScreen.token')"))

    def test_watch_token_has_no_buttons(self):
        page.sign_in(WATCH)
        page.wait_signed_in_any()
        self.assertEqual(page.shown_buttons(), [])
        self.assertEqual(page.js("return document.querySelectorAll('#pad-grid .pad').length"), 15)

    def test_control_token_reaches_the_program_and_times_stay_with_it(self):
        page.sign_in(CONTROL)
        page.wait_signed_in_any()
        self.assertEqual(len(page.DRIVER.find_elements("css selector", "#pad-grid button.pad")), 15)
        page.DRIVER.find_element("css selector", "#pad-grid button.pad[data-number='3']").click()
        page.wait_for(lambda: ("fire", 3) in PROGRAM.commands, "pad 3 fired in the program")
        page.wait_for(lambda: page.js(
            "return document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing") == "true",
            "pad 3 playing on the page")
        page.DRIVER.find_element("id", "stop-all").click()
        page.wait_for(lambda: ("stop_all", 0) in PROGRAM.commands, "stop all in the program")
        page.wait_for(lambda: page.js(
            "return document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing") == "false",
            "pad 3 stopped on the page")

        worst_player = worst_post = 0.0
        end = time.monotonic() + 1.5
        count = 0
        while time.monotonic() < end:
            before = time.monotonic()
            values = page.js("return [Number(document.querySelector(\".player[data-number='1'] "
                             ".player-remaining\").dataset.ms), Number(document.getElementById('countdown').dataset.ms)]")
            after = time.monotonic()
            middle = (before + after) / 2
            slack = (after - before) * 1000 / 2
            worst_player = max(worst_player, abs(values[0] - PROGRAM.remaining_1(middle)) - slack)
            worst_post = max(worst_post, abs(values[1] - PROGRAM.ms_to_post(middle)) - slack)
            count += 1
            time.sleep(0.05)
        print("real server: remaining worst %.0f ms, countdown worst %.0f ms over %d readings"
              % (worst_player, worst_post, count))
        self.assertLessEqual(worst_player, 300)
        self.assertLessEqual(worst_post, 300)


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        print("usage: webpage_server.py WEBPAGE_FAKE_PROGRAM")
        return 2
    executable = sys.argv.pop(1)
    if not (os.path.exists(page.CHROMIUM) and os.path.exists(page.CHROMEDRIVER)):
        print("SKIP: chromium and chromium-driver are not installed (scripts/install-deps.sh)")
        return 77
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed (scripts/install-deps.sh)")
        return 77
    PROGRAM = Program(executable)
    page.SERVER = PROGRAM
    page.DRIVER = page.make_driver()
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:], exit=False).result
        return 0 if result.wasSuccessful() else 1
    finally:
        page.DRIVER.quit()
        PROGRAM.stop()


if __name__ == "__main__":
    sys.exit(main())
