#!/usr/bin/python3
"""The second screen in a real browser: Debian's chromium, headless, driven by chromedriver through
python3-selenium, against the fake control server of fake_control_server.py.

Signs in with a wrong, a watch and a control token; compares the counted remaining time and the
countdown with the fake's own clock; presses pads, Stop all and a player button (with and without
the confirmation); checks the phone and desktop layouts for horizontal scrolling and cut text and
keeps a screenshot of each in the build folder; runs axe-core (from npm, into the build folder)
and allows no serious or critical finding.

Exit 77 (skipped) when chromium or chromedriver is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_control_server as fake  # noqa: E402

SOURCE_DIR = os.environ.get("VOPA_TEST_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.environ.get("VOPA_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "ci"))
OUT_DIR = os.path.join(BUILD_DIR, "webpage")
PAGE_DIR = os.path.join(SOURCE_DIR, "src", "webpage")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_S = 10.0

SERVER = None
DRIVER = None


def make_driver():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--disable-extensions", "--no-first-run", "--lang=en-US", "--window-size=1280,800",
                "--user-data-dir=" + tempfile.mkdtemp(prefix="vopa-webpage-")):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def wait_for(condition, what, timeout=WAIT_S):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = condition()
            if last:
                return last
        except Exception as e:  # an element not there yet
            last = e
        time.sleep(0.05)
    raise AssertionError("timed out waiting for %s (last: %r)" % (what, last))


def js(script, *args):
    return DRIVER.execute_script(script, *args)


def shown_buttons():
    """The buttons a person can see and press in the page's main part (hidden ones do not count)."""
    return js("return Array.from(document.querySelectorAll('#main button, #main [role=button]'))"
              ".filter(b => b.getClientRects().length > 0).map(b => b.textContent)")


def set_viewport(width, height, mobile=False):
    DRIVER.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})


def open_page(clear=True):
    if clear:
        # Cleared while no page of the server is open: a page still signing in would keep its token.
        DRIVER.get("about:blank")
        DRIVER.execute_cdp_cmd("Storage.clearDataForOrigin",
                               {"origin": SERVER.url.rstrip("/"), "storageTypes": "local_storage"})
    DRIVER.get(SERVER.url)
    wait_for(lambda: js("return document.readyState === 'complete'"), "the page")


def sign_in(token):
    open_page()
    box = wait_for(lambda: DRIVER.find_element("id", "token").is_displayed() and DRIVER.find_element("id", "token"),
                   "the token field")
    box.send_keys(token)
    DRIVER.find_element("id", "signin-button").click()


def wait_signed_in(players=3):
    wait_for(lambda: js("return !document.getElementById('show').hidden && "
                        "document.querySelectorAll('.player').length === arguments[0] && "
                        "document.body.dataset.connection === 'connected'", players),
             "the show after sign-in")
    assert DRIVER.find_element("id", "connection").text == "Connected"


def wait_signed_in_any():
    wait_for(lambda: js("return !document.getElementById('show').hidden && "
                        "document.body.dataset.connection === 'connected'"), "the show after sign-in")


def fresh_model():
    """The show every test starts from: player 1 playing, 2 loaded with a long title, 3 empty."""
    model = fake.Model()
    model.load(1, "Ella Fitzgerald", "Summertime", 180000, intro_ms=14000)
    model.play(1, at_ms=20000)
    model.load(2, "Orchestre Philharmonique de la Radiodiffusion-Télévision Luxembourgeoise",
               "Symphonie n° 9 en mi mineur « Du Nouveau Monde », op. 95, B. 178 : IV. Allegro con fuoco",
               600000)
    model.set_post(400000)
    SERVER.model = model
    return model


class SecondScreen(unittest.TestCase):

    def setUp(self):
        self.model = fresh_model()
        set_viewport(1280, 800)

    # --- sign-in ---------------------------------------------------------------------------------

    def test_wrong_token_shows_the_servers_message_and_is_not_kept(self):
        sign_in("not-the-token")
        message = wait_for(lambda: DRIVER.find_element("id", "signin-message").text == fake.UNAUTHORIZED_MESSAGE
                           and DRIVER.find_element("id", "signin-message").text, "the server's message")
        self.assertEqual(message, fake.UNAUTHORIZED_MESSAGE)
        self.assertIsNone(js("return window.localStorage.getItem('vopa.secondScreen.token')"))
        self.assertTrue(js("return document.getElementById('show').hidden"))
        self.assertNotIn("not-the-token", DRIVER.current_url)
        self.assertEqual(SERVER.client_count(), 0)
        # An empty field is refused in the page's own words, without asking the server.
        DRIVER.find_element("id", "token").clear()
        DRIVER.find_element("id", "signin-button").click()
        wait_for(lambda: DRIVER.find_element("id", "signin-message").text == "Enter a token.", "the empty-token text")

    def test_watch_token_shows_the_show_without_a_single_button(self):
        sign_in(fake.WATCH_TOKEN)
        wait_signed_in()
        self.assertEqual(shown_buttons(), [])
        self.assertEqual(js("return document.querySelectorAll('#pad-grid .pad').length"), 15)
        self.assertFalse(js("return document.getElementById('watch-note').hidden"))
        self.assertTrue(js("return document.getElementById('options').hidden"))
        self.assertEqual(DRIVER.find_element("css selector", ".player[data-number='1'] .player-artist").text,
                         "Ella Fitzgerald")
        self.assertEqual(DRIVER.find_element("css selector", "#pad-grid .pad[data-number='3']").text, "Jingle 3")
        # The token stays for the next visit, and never in the address.
        self.assertEqual(js("return window.localStorage.getItem('vopa.secondScreen.token')"), fake.WATCH_TOKEN)
        self.assertNotIn(fake.WATCH_TOKEN, DRIVER.current_url)

    def test_a_kept_token_signs_in_by_itself_and_sign_out_forgets_it(self):
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        open_page(clear=False)
        wait_signed_in()
        DRIVER.find_element("id", "signout").click()
        wait_for(lambda: not js("return document.getElementById('signin').hidden"), "the sign-in form")
        self.assertIsNone(js("return window.localStorage.getItem('vopa.secondScreen.token')"))
        wait_for(lambda: SERVER.client_count() == 0, "the WebSocket closed")

    # --- live times ------------------------------------------------------------------------------

    def test_times_count_on_smoothly_and_stay_with_the_window(self):
        sign_in(fake.WATCH_TOKEN)
        wait_signed_in()
        worst_player = worst_post = 0.0
        readings = []
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            before = time.monotonic()
            page = js("return [Number(document.querySelector(\".player[data-number='1'] .player-remaining\")"
                      ".dataset.ms), Number(document.getElementById('countdown').dataset.ms)]")
            after = time.monotonic()
            # The page read its values somewhere between the two moments: the window's at the middle.
            truth = self.model.player_times(1, (before + after) / 2)[1]
            post = self.model.ms_to_post((before + after) / 2)
            slack = (after - before) * 1000 / 2
            worst_player = max(worst_player, abs(page[0] - truth) - slack)
            worst_post = max(worst_post, abs(page[1] - post) - slack)
            readings.append(page[0])
            time.sleep(0.037)
        print("remaining: worst %.0f ms from the window's over %d readings; countdown: worst %.0f ms"
              % (worst_player, len(readings), worst_post))
        self.assertLessEqual(worst_player, 300)
        self.assertLessEqual(worst_post, 300)
        # Counted between the messages (four a second): most readings moved on (from the
        # messages alone, about one in seven would).
        moved = sum(1 for a, b in zip(readings, readings[1:]) if b < a)
        self.assertGreater(moved, (len(readings) - 1) * 0.5, readings)
        text = DRIVER.find_element("css selector", ".player[data-number='1'] .player-remaining").text
        self.assertRegex(text, r"^02:[0-9]{2}$")
        self.assertRegex(DRIVER.find_element("css selector", ".player[data-number='1'] .player-intro").text,
                         r"^$|^INTRO [0-9]+$")

    def test_the_countdown_turns_red_in_the_last_minute(self):
        sign_in(fake.WATCH_TOKEN)
        wait_signed_in()
        self.assertEqual(js("return document.getElementById('countdown').dataset.look"), "normal")
        self.model.set_post(45000)
        SERVER.broadcast({"event": "post", "post": self.model.post_json(time.monotonic()),
                          "backtime_ms": self.model.backtime_ms(time.monotonic())})
        wait_for(lambda: js("return document.getElementById('countdown').dataset.look") == "warning", "red")
        colour = js("return getComputedStyle(document.getElementById('countdown')).color")
        self.assertEqual(colour, "rgb(230, 60, 50)")
        self.assertRegex(DRIVER.find_element("id", "countdown").text, r"^nieuws in 00:4[0-5]$")
        # Players 1 and 2 keep the station busy well past the post: the backtime says so, in red.
        self.assertTrue(DRIVER.find_element("id", "backtime").text.startswith("+"))
        self.assertEqual(js("return document.getElementById('backtime').dataset.over"), "true")

    def test_a_change_event_updates_the_page(self):
        sign_in(fake.WATCH_TOKEN)
        wait_signed_in()
        SERVER.broadcast({"event": "player", "player": self.model.load(3, "Nina Simone", "Feeling Good", 170000)})
        wait_for(lambda: DRIVER.find_element("css selector", ".player[data-number='3'] .player-title").text
                 == "Feeling Good", "player 3's title")
        self.assertEqual(DRIVER.find_element("css selector", ".player[data-number='3'] .player-state").text, "Ready")
        self.assertEqual(DRIVER.find_element("css selector", ".player[data-number='3'] .player-remaining").text,
                         "02:50")
        SERVER.broadcast({"event": "on_air", "on_air": False})
        wait_for(lambda: js("return document.getElementById('onair').dataset.on") == "false", "off air")

    # --- control ---------------------------------------------------------------------------------

    def test_control_token_fires_pads_stops_all_and_drives_players(self):
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        pads = DRIVER.find_elements("css selector", "#pad-grid button.pad")
        self.assertEqual(len(pads), 15)
        self.assertEqual([p.get_attribute("disabled") is not None for p in pads].count(True), 1)  # pad 7: empty
        self.assertEqual(pads[2].accessible_name, "Jingle 3")
        names = [b.accessible_name for b in DRIVER.find_elements("css selector", ".player-controls button")]
        self.assertEqual(len(names), 9)
        self.assertIn("Play player 2", names)
        self.assertIn("Stop player 3", names)

        pads[2].click()
        wait_for(lambda: ("fire", 3) in self.model.commands, "pad 3 fired")
        wait_for(lambda: js("return document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing")
                 == "true", "pad 3 playing on the page")
        wait_for(lambda: DRIVER.find_element("css selector", "#pad-grid .pad[data-number='3'] .pad-time").text
                 .startswith("00:0"), "pad 3's time")
        DRIVER.find_element("id", "stop-all").click()
        wait_for(lambda: ("stop_all", 0) in self.model.commands, "stop all")
        wait_for(lambda: js("return document.querySelector(\"#pad-grid .pad[data-number='3']\").dataset.playing")
                 == "false", "pad 3 stopped on the page")
        # Chromium sends a command without a body with Content-Length: 0 (servers may demand it).
        self.assertTrue(all(h.get("content-length") == "0" for h in self.model.post_headers), self.model.post_headers)

        # Without the confirmation a player button acts at once.
        DRIVER.find_element("css selector", ".player[data-number='1'] button.pause").click()
        wait_for(lambda: ("pause", 1) in self.model.commands, "player 1 paused")
        wait_for(lambda: DRIVER.find_element("css selector", ".player[data-number='1'] .player-state").text
                 == "Paused", "player 1 shown paused")

    def test_the_confirmation_asks_first_and_is_kept(self):
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        box = DRIVER.find_element("id", "confirm-players")
        self.assertFalse(box.is_selected())  # off by default
        box.click()
        DRIVER.find_element("css selector", ".player[data-number='2'] button.play").click()
        wait_for(lambda: js("return document.getElementById('confirm-dialog').open"), "the question")
        self.assertEqual(DRIVER.find_element("id", "confirm-question").text, "Play player 2?")
        time.sleep(0.15)
        self.assertNotIn(("play", 2), self.model.commands)
        DRIVER.find_element("id", "confirm-no").click()
        time.sleep(0.15)
        self.assertNotIn(("play", 2), self.model.commands)
        DRIVER.find_element("css selector", ".player[data-number='2'] button.play").click()
        wait_for(lambda: js("return document.getElementById('confirm-dialog').open"), "the question again")
        DRIVER.find_element("id", "confirm-yes").click()
        wait_for(lambda: ("play", 2) in self.model.commands, "player 2 played")
        # Kept in this browser for the next visit.
        open_page(clear=False)
        wait_signed_in()
        self.assertTrue(DRIVER.find_element("id", "confirm-players").is_selected())

    def test_a_kept_token_that_became_a_watch_token_gets_no_buttons(self):
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        js("window.localStorage.setItem('vopa.secondScreen.token', arguments[0]);", fake.WATCH_TOKEN)
        open_page(clear=False)
        wait_signed_in()
        self.assertEqual(shown_buttons(), [])

    def test_a_refused_command_shows_the_servers_message_and_drops_the_buttons(self):
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        SERVER.forbid_commands = True
        try:
            DRIVER.find_element("css selector", "#pad-grid button.pad[data-number='1']").click()
            wait_for(lambda: DRIVER.find_element("id", "notice").text == fake.FORBIDDEN_MESSAGE, "the message")
            wait_for(lambda: shown_buttons() == [], "no buttons")
        finally:
            SERVER.forbid_commands = False

    # --- layouts ---------------------------------------------------------------------------------

    def check_layout(self, name, width, height, mobile, root_font="100%"):
        set_viewport(width, height, mobile)
        sign_in(fake.CONTROL_TOKEN)
        wait_signed_in()
        js("document.documentElement.style.fontSize = arguments[0];", root_font)
        time.sleep(0.3)
        facts = js(r"""
            const doc = document.scrollingElement;
            const cut = [];
            for (const el of document.querySelectorAll('body *')) {
                if (el.closest('[hidden]') || el.closest('.sr-only') || el.closest('dialog:not([open])') ||
                    el.matches('.skip:not(:focus)'))
                    continue;
                const style = getComputedStyle(el);
                if (style.display === 'none' || style.visibility === 'hidden')
                    continue;
                const own = Array.from(el.childNodes).some(n => n.nodeType === 3 && n.textContent.trim());
                if (!own)
                    continue;
                const r = el.getBoundingClientRect();
                if (el.scrollWidth > el.clientWidth + 1 && style.display !== 'inline')
                    cut.push(el.className + ': wider than its box (' + el.scrollWidth + ' > ' + el.clientWidth + ')');
                if (el.scrollHeight > el.clientHeight + 1 && style.display !== 'inline' && style.overflow !== 'visible')
                    cut.push(el.className + ': taller than its box');
                if (r.left < -0.5 || r.right > window.innerWidth + 0.5)
                    cut.push(el.className + ': outside the screen (' + r.left + '..' + r.right + ')');
            }
            const small = [];
            for (const el of document.querySelectorAll('#main button, #signout')) {
                const r = el.getBoundingClientRect();
                if (r.width && (r.height < 44 || r.width < 44))
                    small.push(el.textContent + ' ' + r.width + 'x' + r.height);
            }
            const visible = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
            return {scrollWidth: doc.scrollWidth, innerWidth: window.innerWidth, cut, small,
                    pads: visible('pads'), players: visible('players'), post: visible('post')};
        """)
        os.makedirs(OUT_DIR, exist_ok=True)
        shot = os.path.join(OUT_DIR, "second-screen-%s.png" % name)
        DRIVER.save_screenshot(shot)
        print("%s: %dx%d, screenshot %s" % (name, width, height, shot))
        self.assertLessEqual(facts["scrollWidth"], facts["innerWidth"], "horizontal scrolling")
        self.assertEqual(facts["cut"], [])
        self.assertEqual(facts["small"], [])
        self.assertTrue(facts["players"] and facts["post"])
        return facts

    def test_phone_portrait_layout(self):
        facts = self.check_layout("phone-390x844", 390, 844, True)
        self.assertFalse(facts["pads"])  # players and the countdown only

    def test_desktop_layout(self):
        facts = self.check_layout("desktop-1280x800", 1280, 800, False)
        self.assertTrue(facts["pads"])

    def test_large_text_on_a_tablet(self):
        self.check_layout("tablet-large-text-820x1180", 820, 1180, True, root_font="150%")

    # --- accessibility ---------------------------------------------------------------------------

    def test_axe_finds_nothing_serious(self):
        axe = axe_script()
        if axe is None:
            self.skipTest("axe-core could not be installed from npm (is the registry reachable?)")
        results = {}
        for what, token in (("control", fake.CONTROL_TOKEN), ("watch", fake.WATCH_TOKEN), ("sign-in", "bad")):
            if token == "bad":
                sign_in("bad")
                wait_for(lambda: DRIVER.find_element("id", "signin-message").text, "the message")
            else:
                sign_in(token)
                wait_signed_in()
            js(axe)
            found = DRIVER.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document, {resultTypes: ['violations']}).then(r => done(r.violations.map("
                "v => ({id: v.id, impact: v.impact, nodes: v.nodes.map(n => n.target.join(' '))}))))"
                ".catch(e => done([{id: 'axe failed: ' + e, impact: 'critical', nodes: []}]));")
            results[what] = found
        print("axe:", json.dumps(results))
        serious = {k: [v for v in found if v["impact"] in ("serious", "critical")] for k, found in results.items()}
        self.assertEqual(serious, {k: [] for k in results})


def axe_script():
    target = os.path.join(OUT_DIR, "axe")
    path = os.path.join(target, "node_modules", "axe-core", "axe.min.js")
    if not os.path.exists(path) and shutil.which("npm"):
        os.makedirs(target, exist_ok=True)
        try:
            subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--fetch-retries=0",
                            "--fetch-timeout=20000", "--prefix", target,
                            "axe-core@4"], check=False, timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
    if not os.path.exists(path):
        print("SKIP axe: axe-core is not in %s and npm could not fetch it" % target)
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    global SERVER, DRIVER
    if not (os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER)):
        print("SKIP: chromium and chromium-driver are not installed (scripts/install-deps.sh)")
        return 77
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("SKIP: python3-selenium is not installed (scripts/install-deps.sh)")
        return 77
    SERVER = fake.FakeControlServer(PAGE_DIR).start()
    DRIVER = make_driver()
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:], exit=False).result
        errors = [entry for entry in DRIVER.get_log("browser") if entry.get("level") == "SEVERE"
                  and "favicon" not in entry.get("message", "")]
        for entry in errors:
            print("browser:", entry.get("message"))
        return 0 if result.wasSuccessful() else 1
    finally:
        DRIVER.quit()
        SERVER.stop()


if __name__ == "__main__":
    sys.exit(main())
