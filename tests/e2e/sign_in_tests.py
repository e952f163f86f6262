"""End-to-end tests of the online account: sign-in through the desktop's
default browser, uploads, the stored refresh token across a restart, and
sign-out. The program is built against the stand-in sign-in service and
cloud API (zivq-stand-ins), whose request log the tests read."""

import json
import select
import socket
import stat
import subprocess
import threading
import time
import uuid
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

import desktop
import picking
from desktop import Failure, check, wait_until
from program import BUNDLE_ID, Program, filled_with_accent, read_state, rightmost_footer_control, write_state

CLIENT_ID = "zivqendtoendtestclient0001"
EMAIL = "e2e-user@example.com"
LISTENER_PORT = 47821
REDIRECT_URI = f"http://localhost:{LISTENER_PORT}/callback"
BLUE = "#1E90FF"
ORANGE = "#FF8000"

BROWSER_SCRIPT = """#!/bin/sh
# Test browser: follows the sign-in service's redirect back to the program's
# loopback listener and keeps the page it answers with.
status=$(curl --silent --show-error --location --noproxy '*' --max-time 30 \\
  --output "$HOME/browser-page.html" --write-out '%{http_code}' "$1" 2>>"$HOME/browser.log")
echo "curl exit $? final status $status" >>"$HOME/browser.log"
"""


def install_test_browser(home):
    """Makes a script that follows redirects with curl the default browser
    for http and https in `home`."""
    script = home / "zivq-test-browser"
    script.write_text(BROWSER_SCRIPT)
    script.chmod(script.stat().st_mode | stat.S_IXUSR)
    applications = home / ".local" / "share" / "applications"
    applications.mkdir(parents=True, exist_ok=True)
    (applications / "zivq-test-browser.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=ZIVQ test browser\n"
        f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    config = home / ".config"
    config.mkdir(parents=True, exist_ok=True)
    (config / "mimeapps.list").write_text(
        "[Default Applications]\n"
        "x-scheme-handler/http=zivq-test-browser.desktop\n"
        "x-scheme-handler/https=zivq-test-browser.desktop\n")


def port_free(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


# --- password store ---------------------------------------------------------

KEYRING_ITEM = ("service", BUNDLE_ID, "account", "session")


def stored_refresh_token():
    done = subprocess.run(["secret-tool", "lookup", *KEYRING_ITEM], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


def clear_stored_token():
    subprocess.run(["secret-tool", "clear", *KEYRING_ITEM], stderr=subprocess.DEVNULL)


# --- stand-in services ------------------------------------------------------

class StandIns:
    """The zivq-stand-ins program and its request log (one JSON line each)."""

    def __init__(self, binary, sign_in_port, api_port, log_path):
        self.binary = binary
        self.sign_in_port = sign_in_port
        self.api_port = api_port
        self.log_path = Path(log_path)
        self.process = subprocess.Popen(
            [str(binary), "--sign-in-port", str(sign_in_port), "--api-port", str(api_port),
             "--client-id", CLIENT_ID, "--log", str(self.log_path), "--email", EMAIL],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 15)
        line = self.process.stdout.readline() if ready else b""
        if line.strip() != b"ready":
            self.stop()
            raise Failure(f"zivq-stand-ins did not start: {self.process.stderr.read().decode(errors='replace')}")

    def requests(self, since=0):
        if not self.log_path.exists():
            return []
        lines = self.log_path.read_text().splitlines()
        return [json.loads(line) for line in lines[since:] if line.strip()]

    def mark(self):
        """A position in the log; later reads can start there."""
        return len(self.requests())

    def wait_for(self, what, matches, since=0, timeout=20):
        def found():
            hits = [request for request in self.requests(since) if matches(request)]
            return hits[0] if hits else None

        return wait_until(found, timeout, what, interval=0.1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


    def started_again(self):
        """Stops these stand-ins and starts new ones on the same ports and log."""
        self.stop()
        return StandIns(self.binary, self.sign_in_port, self.api_port, self.log_path)


class CutAnswerApi:
    """In place of the cloud API on its port: reads each request whole and
    answers it with a status line and headers that announce a longer body
    than follows, then closes the connection, which no HTTP library of the
    stand-ins sends."""

    def __init__(self, port, status):
        self.reply = (f"HTTP/1.1 {status} Stand-in\r\nContent-Type: application/json\r\n"
                      "Content-Length: 100\r\n\r\n{\"err").encode()
        self.requests = []
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The stand-ins bind with SO_REUSEPORT only: with it here too, they can
        # take the port back while this server's closed connections linger.
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return  # stopped
            with connection:
                request = self.read_request(connection)
                self.requests.append(request)
                connection.sendall(self.reply)
                connection.shutdown(socket.SHUT_WR)

    @staticmethod
    def read_request(connection):
        data = b""
        connection.settimeout(10)
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            if not chunk:
                return data
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        while len(body) < length:
            chunk = connection.recv(65536)
            if not chunk:
                break
            body += chunk
        return head + b"\r\n\r\n" + body

    def stop(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=10)


def form(request):
    return {name: values[0] for name, values in parse_qs(request["body"], keep_blank_values=True).items()}


def query(request):
    return {name: values[0] for name, values in parse_qs(urlsplit(request["target"]).query,
                                                         keep_blank_values=True).items()}


def is_request(request, method, path):
    return request["method"] == method and request["path"] == path


def token_grant(grant_type):
    return lambda request: is_request(request, "POST", "/oauth2/token") and form(request).get("grant_type") == grant_type


def upload_body(request):
    return json.loads(request["body"]) if is_request(request, "POST", "/colors") else None


def upload_of(uid):
    def matches(request):
        body = upload_body(request)
        return bool(body) and any(color.get("id") == uid for color in body.get("colors", []))

    return matches


def expected_upload(entries):
    """The exact body the program sends for `entries` (oldest first): compact
    JSON, members of each colour in the order b, g, id, pickedAt, r."""
    colors = [{"b": e["color"]["b"], "g": e["color"]["g"], "id": e["uid"], "pickedAt": e["picked_at"],
               "r": e["color"]["r"]} for e in entries]
    return json.dumps({"colors": colors}, separators=(",", ":"))


def check_upload(request, entries):
    check(request["body"] == expected_upload(entries),
          f"upload body {request['body']}\nexpected {expected_upload(entries)}")
    headers = {name.lower(): value for name, value in request["headers"].items()}
    authorization = headers.get("authorization", "")
    check(authorization.startswith("Bearer ") and len(authorization) > len("Bearer "),
          f"upload sent Authorization {authorization!r}")


def wait_for_synced(home, uids):
    def synced():
        state = read_state(home)
        return state and all(e["synced"] for e in state["history"] if e["uid"] in uids)

    wait_until(synced, 10, "the uploaded entries to be marked saved online in state.json")


# --- the page's footer ------------------------------------------------------

def footer_button(program, filled):
    """Waits until the footer's rightmost control is drawn as a filled accent
    button ("Sign in") or, with filled false, as a link ("Sign out"), and
    returns its middle on the screen."""

    def shown():
        x, y, image = rightmost_footer_control(program)
        return (x, y) if filled_with_accent(image) == filled else None

    return wait_until(shown, 15, "the footer to show " + ("Sign in" if filled else "Sign out"), interval=0.3)


def files_containing(folder, text):
    needle = text.encode()
    return [path for path in folder.rglob("*") if path.is_file() and needle in path.read_bytes()]


def sign_in_through_browser(program, services):
    """Clicks "Sign in" in the footer and waits until the browser has been
    sent to the authorization address, the code was exchanged and a refresh
    token is in the password store. Returns the position in the stand-ins'
    log before the click, the authorization request and the code exchange."""
    sign_in = footer_button(program, filled=True)
    # The program's sign-in listener has a fixed port; other test programs
    # on this machine may hold it for a while.
    wait_until(lambda: port_free(LISTENER_PORT), 60, f"port {LISTENER_PORT} to be free for the sign-in listener",
               interval=0.5)
    mark = services.mark()
    desktop.click_at(*sign_in)
    authorize = services.wait_for("the browser to open the authorization address",
                                  lambda r: is_request(r, "GET", "/oauth2/authorize"), mark)
    exchange = services.wait_for("the code exchange", token_grant("authorization_code"), mark)
    wait_until(stored_refresh_token, 15, "the refresh token in the password store")
    return mark, authorize, exchange


# --- tests ------------------------------------------------------------------

def test_sign_in_stores_session_and_uploads(ctx):
    services = ctx.require("stand_ins")
    clear_stored_token()
    home = ctx.new_home("sign-in")
    install_test_browser(home)
    program = ctx.keep(Program(ctx.sign_in_binary, home).start())
    ctx.account_program = program
    program.wait_for_window()
    program.wait_for_page()

    picking.pick(BLUE)
    waiting = read_state(home)["history"][0]
    mark, authorize, exchange = sign_in_through_browser(program, services)
    asked = query(authorize)
    check(asked.get("client_id") == CLIENT_ID and asked.get("redirect_uri") == REDIRECT_URI
          and asked.get("code_challenge_method") == "S256",
          f"authorization address carries {asked}")
    check(form(exchange).get("redirect_uri") == REDIRECT_URI, f"code exchange sent {form(exchange)}")
    token = stored_refresh_token()
    check(token.startswith("refresh-"), f"the password store holds {token!r}, not the issued refresh token")
    upload = services.wait_for("the waiting pick to be uploaded", upload_of(waiting["uid"]), mark)
    check_upload(upload, [waiting])
    wait_for_synced(home, {waiting["uid"]})
    written = files_containing(home, token)
    check(not written, f"the refresh token was written to disk: {written}")
    page = (home / "browser-page.html").read_text(errors="replace")
    check("You're signed in" in page, f"the browser was answered with {page!r}")

    footer_button(program, filled=False)
    time.sleep(0.5)  # the footer's second line is drawn with the same view
    desktop.save_screenshot(ctx.artifacts / "e2e-signed-in.png")


def test_pick_while_signed_in_is_uploaded(ctx):
    services = ctx.require("stand_ins")
    program = ctx.require("account_program")
    home = program.home
    mark = services.mark()
    picking.pick(ORANGE)
    newest = read_state(home)["history"][0]
    upload = services.wait_for("the new pick to be uploaded", upload_of(newest["uid"]), mark)
    # The pick uploaded after sign-in is saved already and must not go again.
    check_upload(upload, [newest])
    wait_for_synced(home, {newest["uid"]})


def test_restart_uploads_with_stored_token(ctx):
    services = ctx.require("stand_ins")
    program = ctx.require("account_program")
    home = program.home
    token = stored_refresh_token()
    check(token, "no refresh token stored before the restart")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")

    # While the program is stopped, an entry that still waits joins the file.
    state = read_state(home)
    waiting = {"id": state["next_id"] + 1, "color": {"r": 18, "g": 52, "b": 86},
               "picked_at": picking.wall_ms(), "uid": str(uuid.uuid4()), "synced": False}
    state["history"].insert(0, waiting)
    state["next_id"] = waiting["id"]
    write_state(home, state)

    mark = services.mark()
    program = ctx.keep(Program(ctx.sign_in_binary, home).start())
    ctx.account_program = program
    program.wait_for_window()
    refresh = services.wait_for("a refresh with the stored token at start-up", token_grant("refresh_token"), mark)
    check(form(refresh).get("refresh_token") == token, "start-up refreshed with another token than the stored one")
    upload = services.wait_for("the waiting entry to be uploaded at start-up", upload_of(waiting["uid"]), mark)
    check_upload(upload, [waiting])
    check(services.requests(mark).index(refresh) < services.requests(mark).index(upload),
          "the upload went out before the refresh")
    wait_for_synced(home, {waiting["uid"]})


def test_sign_out_revokes_and_forgets(ctx):
    services = ctx.require("stand_ins")
    program = ctx.require("account_program")
    home = program.home
    token = wait_until(stored_refresh_token, 10, "a stored refresh token")
    program.wait_for_page()
    sign_out = footer_button(program, filled=False)
    mark = services.mark()
    desktop.click_at(*sign_out)

    revoke = services.wait_for("the revocation", lambda r: is_request(r, "POST", "/oauth2/revoke"), mark)
    check(form(revoke).get("token") == token, "sign-out revoked another token than the stored one")
    wait_until(lambda: stored_refresh_token() is None, 10, "the password store item to be deleted")
    state = read_state(home)
    check(state["history"] and not any(e["synced"] for e in state["history"]),
          "after sign-out some entries are still marked saved online")
    footer_button(program, filled=True)
    desktop.save_screenshot(ctx.artifacts / "e2e-signed-out.png")
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    # Account failures show on the page only, never on standard error.
    check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")


def test_upload_refused_with_a_cut_body_signs_out(ctx):
    """The cloud API answers an upload 401 and closes the connection before
    the body it announced has arrived: the status alone ends the session."""
    services = ctx.require("stand_ins")
    clear_stored_token()
    home = ctx.new_home("session-ended")
    install_test_browser(home)
    program = ctx.keep(Program(ctx.sign_in_binary, home).start())
    program.wait_for_window()
    program.wait_for_page()
    picking.pick(BLUE)
    first = read_state(home)["history"][0]
    mark, _, _ = sign_in_through_browser(program, services)
    services.wait_for("the waiting pick to be uploaded", upload_of(first["uid"]), mark)
    wait_for_synced(home, {first["uid"]})

    # The session is held in memory, so the next upload goes straight to the
    # cloud API, which is now a server that cuts its answer short.
    ctx.stand_ins = None
    services.stop()
    api = CutAnswerApi(services.api_port, 401)
    try:
        picking.pick(ORANGE)
        newest = read_state(home)["history"][0]
        wait_until(lambda: api.requests, 15, "the upload of the new pick")
        check(newest["uid"].encode() in api.requests[0], f"the upload carried {api.requests[0]!r}")
        wait_until(lambda: stored_refresh_token() is None, 10,
                   "the password store item to be deleted after the 401 answer")
        state = read_state(home)
        check(len(state["history"]) == 2 and not any(e["synced"] for e in state["history"]),
              f"after the session ended some entries are still marked saved online: {state['history']}")
        footer_button(program, filled=True)
        desktop.save_screenshot(ctx.artifacts / "e2e-session-ended.png")
    finally:
        api.stop()
        ctx.stand_ins = services.started_again()
    status = program.quit_with_ctrl_q()
    check(status == 0, f"exit status {status} after Ctrl+Q")
    check(not program.stderr_faults(), f"standard error reports failures: {program.stderr_faults()}")


TESTS = [
    ("sign-in through the browser stores the session and uploads the waiting pick",
     test_sign_in_stores_session_and_uploads),
    ("a pick while signed in is uploaded", test_pick_while_signed_in_is_uploaded),
    ("a restart refreshes with the stored token and uploads what waits", test_restart_uploads_with_stored_token),
    ("sign-out revokes the token and deletes the password store item", test_sign_out_revokes_and_forgets),
    ("an upload answered 401 with a body cut short signs out locally", test_upload_refused_with_a_cut_body_signs_out),
]
