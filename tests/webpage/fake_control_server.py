"""A small stand-in for the program's control server, for the page's browser test and soak.

It serves the page's files from the source folder with the headers the program sends them with,
answers GET /api/v1/state and the commands the page uses (POST /api/v1/pads/{n}/fire,
/pads/stop-all, /players/{n}/play|pause|stop) with the program's JSON and status codes, and runs
the WebSocket /api/v1/events: the token as the first message, then the whole state, the change
events and the positions every 250 ms taken at the window's 40 ms playback tick. Its own model
knows where each player "really" is at any moment, which is what the test compares the page with.

Standard library only; every connection on a thread of its own.
"""

import base64
import hashlib
import json
import os
import re
import socket
import socketserver
import struct
import threading
import time

CONTROL_TOKEN = "control-token-5b8e"
WATCH_TOKEN = "watch-token-91c2"
UNAUTHORIZED_MESSAGE = "Jeton absent ou erroné : la connexion est refusée."
FORBIDDEN_MESSAGE = "Ce jeton permet seulement de regarder."

PAGE_HEADERS = (
    "Content-Security-Policy: default-src 'self'; connect-src 'self' ws: wss:; "
    "img-src 'self' data:; style-src 'self'; script-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
)
PAGE_FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/app.css": ("app.css", "text/css; charset=utf-8"),
    "/app.js": ("app.js", "text/javascript; charset=utf-8"),
}
TICK_S = 0.040
POSITIONS_S = 0.250
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Model:
    """The program's state, as the window would publish it. Times in ms; the clock is monotonic."""

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self.lock = threading.RLock()
        self.on_air = True
        self.link = {"connected": True, "server_mode": "live"}
        self.post_name = "nieuws"
        self.post_at = clock() + 250.0
        self.palette = {"name": "Ochtendshow", "uid": "pal-1"}
        self.players = []
        for number in (1, 2, 3):
            self.players.append({"number": number, "state": "empty", "uid": "", "artist": "", "title": "",
                                 "kind": "", "length_ms": 0, "elapsed_base": 0.0, "started": None,
                                 "intro_ms": 0, "tempo_percent": 0.0, "output": number})
        colours = ["#c0392b", "#2980b9", "#27ae60", "#f1c40f", "#8e44ad", "#d35400", "#16a085",
                   "#7f8c8d", "#2c3e50", "#e84393", "#00cec9", "#fdcb6e", "#6c5ce7", "#b2bec3", "#ffffff"]
        self.pads = []
        for number in range(1, 16):
            name = "" if number == 7 else "Jingle %d" % number
            self.pads.append({"number": number, "name": name, "colour": colours[number - 1],
                              "playing": False, "ends_at": None, "length_ms": 4000 + 500 * number})
        self.commands = []       # (what, number) in the order they came
        self.post_headers = []   # the request headers of every command, to see what the browser sends

    # --- what the window does -------------------------------------------------------------------

    def load(self, number, artist, title, length_ms, intro_ms=0, kind="music", tempo=0.0):
        with self.lock:
            p = self.players[number - 1]
            p.update(state="ready", uid="uid-%d" % number, artist=artist, title=title, kind=kind,
                     length_ms=length_ms, elapsed_base=0.0, started=None, intro_ms=intro_ms,
                     tempo_percent=tempo)
        return self.player_json(number)

    def play(self, number, at_ms=None):
        with self.lock:
            p = self.players[number - 1]
            if p["state"] not in ("ready", "paused"):
                return None
            if at_ms is not None:
                p["elapsed_base"] = float(at_ms)
            p["state"] = "playing"
            p["started"] = self.clock()
        return self.player_json(number)

    def pause(self, number):
        with self.lock:
            p = self.players[number - 1]
            if p["state"] != "playing":
                return None
            p["elapsed_base"] = self._elapsed(p, self.clock())
            p["state"] = "paused"
            p["started"] = None
        return self.player_json(number)

    def stop(self, number):
        with self.lock:
            p = self.players[number - 1]
            if p["state"] not in ("playing", "paused"):
                return None
            p.update(state="ready", elapsed_base=0.0, started=None)
        return self.player_json(number)

    def fire_pad(self, number):
        with self.lock:
            pad = self.pads[number - 1]
            if not pad["name"]:
                return None
            if pad["playing"]:
                pad.update(playing=False, ends_at=None)
            else:
                pad.update(playing=True, ends_at=self.clock() + pad["length_ms"] / 1000.0)
        return self.pad_json(number)

    def stop_all_pads(self):
        stopped = []
        with self.lock:
            for pad in self.pads:
                if pad["playing"]:
                    pad.update(playing=False, ends_at=None)
                    stopped.append(pad["number"])
        return stopped

    def set_post(self, ms_from_now, name=None):
        with self.lock:
            self.post_at = self.clock() + ms_from_now / 1000.0
            if name is not None:
                self.post_name = name

    # --- the truth, at any moment ---------------------------------------------------------------

    def _elapsed(self, p, now):
        if p["state"] == "playing" and p["started"] is not None:
            moved = (now - p["started"]) * 1000.0 * (1.0 + p["tempo_percent"] / 100.0)
            return min(float(p["length_ms"]), p["elapsed_base"] + moved)
        return p["elapsed_base"]

    def player_times(self, number, now=None):
        with self.lock:
            p = self.players[number - 1]
            now = self.clock() if now is None else now
            elapsed = self._elapsed(p, now)
            remaining = max(0.0, p["length_ms"] - elapsed)
            intro = max(0.0, p["intro_ms"] - elapsed)
            return elapsed, remaining, intro

    def ms_to_post(self, now=None):
        now = self.clock() if now is None else now
        return max(0.0, (self.post_at - now) * 1000.0)

    def pad_remaining(self, pad, now):
        if not pad["playing"]:
            return 0.0
        return max(0.0, (pad["ends_at"] - now) * 1000.0)

    # --- JSON as the program publishes it -------------------------------------------------------

    def player_json(self, number, now=None):
        with self.lock:
            p = self.players[number - 1]
            elapsed, remaining, intro = self.player_times(number, now)
            return {"number": number, "state": p["state"], "uid": p["uid"], "artist": p["artist"],
                    "title": p["title"], "kind": p["kind"], "elapsed_ms": int(elapsed),
                    "remaining_ms": int(remaining), "intro_ms_left": int(intro),
                    "tempo_percent": p["tempo_percent"], "output": p["output"]}

    def pad_json(self, number, now=None):
        with self.lock:
            pad = self.pads[number - 1]
            now = self.clock() if now is None else now
            return {"number": number, "name": pad["name"], "colour": pad["colour"],
                    "playing": pad["playing"], "remaining_ms": int(self.pad_remaining(pad, now))}

    def backtime_ms(self, now):
        # As the window: the playing player that ends last, plus every loaded one not playing.
        playing, waiting, loaded = 0.0, 0.0, False
        for p in self.players:
            if p["state"] == "empty":
                continue
            loaded = True
            elapsed = self._elapsed(p, now)
            left = max(0.0, p["length_ms"] - elapsed) / (1.0 + p["tempo_percent"] / 100.0)
            if p["state"] == "playing":
                playing = max(playing, left)
            else:
                waiting += left
        return int(playing + waiting) if loaded else None

    def post_json(self, now):
        return {"name": self.post_name, "ms_to_post": int(self.ms_to_post(now))}

    def state(self, now=None):
        with self.lock:
            now = self.clock() if now is None else now
            return {"on_air": self.on_air, "link": dict(self.link), "post": self.post_json(now),
                    "backtime_ms": self.backtime_ms(now),
                    "players": [self.player_json(p["number"], now) for p in self.players],
                    "palette": dict(self.palette),
                    "pads": [self.pad_json(pad["number"], now) for pad in self.pads]}

    def positions(self, now):
        with self.lock:
            return {"event": "positions",
                    "players": [{"number": p["number"], "elapsed_ms": int(e), "remaining_ms": int(r),
                                 "intro_ms_left": int(i)}
                                for p in self.players if p["state"] == "playing"
                                for (e, r, i) in [self.player_times(p["number"], now)]],
                    "pads": [{"number": pad["number"], "remaining_ms": int(self.pad_remaining(pad, now))}
                             for pad in self.pads if pad["playing"]],
                    "post": self.post_json(now), "backtime_ms": self.backtime_ms(now)}

    def ended(self, now):
        """Players and pads that reached their end since the last call, as change events."""
        events = []
        with self.lock:
            for p in self.players:
                if p["state"] == "playing" and self._elapsed(p, now) >= p["length_ms"]:
                    p.update(state="ready", elapsed_base=0.0, started=None)
                    events.append({"event": "player", "player": self.player_json(p["number"], now)})
            for pad in self.pads:
                if pad["playing"] and now >= pad["ends_at"]:
                    pad.update(playing=False, ends_at=None)
                    events.append({"event": "pad", "pad": self.pad_json(pad["number"], now)})
        return events


class WsClient:
    def __init__(self, sock, access):
        self.sock = sock
        self.access = access
        self.send_lock = threading.Lock()
        self.alive = True

    def send(self, obj):
        data = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        header = bytearray([0x81])
        if len(data) < 126:
            header.append(len(data))
        elif len(data) < 65536:
            header.append(126)
            header += struct.pack("!H", len(data))
        else:
            header.append(127)
            header += struct.pack("!Q", len(data))
        with self.send_lock:
            if not self.alive:
                return
            try:
                self.sock.sendall(bytes(header) + data)
            except OSError:
                self.alive = False


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(sock):
    first, second = read_exact(sock, 2)
    opcode = first & 0x0F
    length = second & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if second & 0x80 else b"\0\0\0\0"
    payload = bytearray(read_exact(sock, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return opcode, bytes(payload)


class FakeControlServer:
    def __init__(self, page_dir, model=None):
        self.page_dir = page_dir
        self.model = model or Model()
        self.clients = []
        self.clients_lock = threading.Lock()
        self.stopping = threading.Event()
        self.forbid_commands = False  # as if the control token had just become a watch token
        outer = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                outer.handle(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.origin = "http://127.0.0.1:%d" % self.port
        self.url = self.origin + "/"

    def start(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        threading.Thread(target=self.publish_loop, daemon=True).start()
        return self

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()
        with self.clients_lock:
            for client in self.clients:
                client.alive = False
                try:
                    client.sock.close()
                except OSError:
                    pass

    def client_count(self):
        with self.clients_lock:
            return len([c for c in self.clients if c.alive])

    # --- publishing -----------------------------------------------------------------------------

    def broadcast(self, obj):
        with self.clients_lock:
            clients = [c for c in self.clients if c.alive]
        for client in clients:
            client.send(obj)

    def publish_loop(self):
        next_positions = time.monotonic()
        while not self.stopping.is_set():
            now = time.monotonic()
            tick = int(now / TICK_S) * TICK_S  # what the window read on its last playback tick
            for event in self.model.ended(now):
                self.broadcast(event)
            if now >= next_positions:
                next_positions = now + POSITIONS_S
                self.broadcast(self.model.positions(tick))
            time.sleep(TICK_S / 2)

    # --- HTTP -----------------------------------------------------------------------------------

    def handle(self, sock):
        sock.settimeout(30)
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(4096)
                if not chunk:
                    return
                data += chunk
                if len(data) > 65536:
                    return
            head, _, body = data.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, _ = lines[0].split(" ", 2)
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0") or 0)
            while len(body) < length:
                body += read_exact(sock, length - len(body))
            path = target.split("?", 1)[0]
            if path == "/api/v1/events" and headers.get("upgrade", "").lower() == "websocket":
                self.websocket(sock, headers)
                return
            self.http(sock, method, path, headers)
        except (OSError, ConnectionError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def respond(self, sock, status, body, content_type="application/json; charset=utf-8", extra=""):
        reasons = {200: "OK", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed"}
        if isinstance(body, (dict, list)):
            body = json.dumps(body, ensure_ascii=False).encode("utf-8")
        head = ("HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: close\r\n%s\r\n") % (
                    status, reasons.get(status, "Error"), content_type, len(body), extra)
        sock.sendall(head.encode("latin-1") + body)

    def access_of(self, token):
        if token == CONTROL_TOKEN:
            return "control"
        if token == WATCH_TOKEN:
            return "watch"
        return None

    def http(self, sock, method, path, headers):
        if method in ("GET", "HEAD") and path in PAGE_FILES:
            name, content_type = PAGE_FILES[path]
            with open(os.path.join(self.page_dir, name), "rb") as f:
                self.respond(sock, 200, f.read(), content_type, PAGE_HEADERS)
            return
        if not path.startswith("/api/v1/"):
            self.respond(sock, 404, {"error": "not_found", "message": "Not found"})
            return
        if method == "POST" and headers.get("origin", self.origin) != self.origin:
            self.respond(sock, 403, {"error": "origin_refused", "message": "Origin refused"})
            return
        auth = headers.get("authorization", "")
        token = auth[7:] if auth.startswith("Bearer ") else ""
        access = self.access_of(token)
        if access is None:
            self.respond(sock, 401, {"error": "unauthorized", "message": UNAUTHORIZED_MESSAGE},
                         extra="WWW-Authenticate: Bearer\r\n")
            return
        if method == "GET" and path == "/api/v1/state":
            self.respond(sock, 200, self.model.state())
            return
        if method != "POST":
            self.respond(sock, 405, {"error": "method_not_allowed", "message": "Method not allowed"})
            return
        if access != "control" or self.forbid_commands:
            self.respond(sock, 403, {"error": "forbidden", "message": FORBIDDEN_MESSAGE})
            return
        self.model.post_headers.append(dict(headers))
        self.command(sock, path)

    def command(self, sock, path):
        m = self.model
        pad = re.fullmatch(r"/api/v1/pads/(\d+)/fire", path)
        player = re.fullmatch(r"/api/v1/players/(\d+)/(play|pause|stop)", path)
        if pad and 1 <= int(pad.group(1)) <= 15:
            number = int(pad.group(1))
            m.commands.append(("fire", number))
            changed = m.fire_pad(number)
            if changed:
                self.broadcast({"event": "pad", "pad": changed})
            self.respond(sock, 200, {"pad": m.pad_json(number)})
        elif path == "/api/v1/pads/stop-all":
            m.commands.append(("stop_all", 0))
            for number in m.stop_all_pads():
                self.broadcast({"event": "pad", "pad": m.pad_json(number)})
            self.respond(sock, 200, {"pads": [m.pad_json(p["number"]) for p in m.pads]})
        elif player and 1 <= int(player.group(1)) <= 3:
            number, action = int(player.group(1)), player.group(2)
            m.commands.append((action, number))
            changed = {"play": m.play, "pause": m.pause, "stop": m.stop}[action](number)
            if changed:
                self.broadcast({"event": "player", "player": changed})
            self.respond(sock, 200, {"player": m.player_json(number)})
        else:
            self.respond(sock, 404, {"error": "not_found", "message": "Not found"})

    # --- WebSocket ------------------------------------------------------------------------------

    def websocket(self, sock, headers):
        if headers.get("origin", self.origin) != self.origin:
            self.respond(sock, 403, {"error": "origin_refused", "message": "Origin refused"})
            return
        key = headers.get("sec-websocket-key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
        sock.settimeout(2.0)  # the token must come this fast
        opcode, payload = read_frame(sock)
        try:
            token = json.loads(payload.decode("utf-8")).get("token", "")
        except (ValueError, AttributeError):
            token = ""
        access = self.access_of(token) if opcode == 1 else None
        if access is None:
            sock.sendall(b"\x88\x07\x03\xf0token")  # close 1008, as the program does
            return
        client = WsClient(sock, access)
        client.send({"event": "state", "access": access, "state": self.model.state()})
        with self.clients_lock:
            self.clients.append(client)
        sock.settimeout(None)
        try:
            while not self.stopping.is_set():
                opcode, payload = read_frame(sock)
                if opcode == 8:
                    break
                if opcode == 9:
                    with client.send_lock:
                        sock.sendall(bytes([0x8A, len(payload)]) + payload)
        except (OSError, ConnectionError):
            pass
        finally:
            client.alive = False
            with self.clients_lock:
                self.clients.remove(client)
