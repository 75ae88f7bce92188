"""A W3C WebDriver client over HTTP, as far as the end-to-end test and the
launch benchmarks drive the real client through WebKitWebDriver."""

import base64
import json
import os
import socket
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def wait_for(what, probe, timeout=60.0, interval=0.1):
    """Polls probe until it gives something true; its value, or an error
    naming what never came. The timeout is for a state that never comes: a
    sanitized client beside other runs can take tens of seconds to load a
    part of the page it fetches when first needed."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
            if last:
                return last
        except (WebDriverError, OSError) as e:  # OSError: the driver not listening yet
            last = e
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what} (last: {last!r})")
        time.sleep(interval)


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The driver is on this computer: never through a proxy of the environment.
NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class Driver:
    def __init__(self, port, shots=None):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        self.shots = shots  # where screenshot() puts its pictures

    def call(self, method, path, body=None, timeout=60):
        url = self.base + (f"/session/{self.session}" if self.session else "") + path
        data = json.dumps(body).encode() if body is not None else (b"{}" if method == "POST" else None)
        req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
        try:
            with NO_PROXY.open(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raw = e.read()
            try:
                value = json.loads(raw).get("value", {})
                raise WebDriverError(f"{value.get('error')}: {value.get('message')}") from None
            except ValueError:
                raise WebDriverError(f"HTTP {e.code}: {raw[:200]!r}") from None

    def run(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find_all(self, css=None, xpath=None, within=None):
        using, value = ("xpath", xpath) if xpath else ("css selector", css)
        path = f"/element/{within}/elements" if within else "/elements"
        found = self.call("POST", path, {"using": using, "value": value})
        return [e[ELEMENT] for e in found]

    def find(self, what, css=None, xpath=None, timeout=60.0):
        return wait_for(what, lambda: (self.find_all(css, xpath) or [None])[0], timeout)

    def click(self, element, settle=3.0):
        """Clicks element. A click refused because something else lies over the
        element, or because it is not yet where it can be pressed, is tried again
        while the page settles (a card list still growing, a popover on its way
        out); if it is still refused, the error names what is in the way."""
        deadline = time.monotonic() + settle
        while True:
            try:
                return self.call("POST", f"/element/{element}/click")
            except WebDriverError as e:
                refused = str(e).startswith(("element click intercepted", "element not interactable"))
                if not refused or time.monotonic() > deadline:
                    if refused:
                        raise WebDriverError(f"{e} (at its centre: {self.what_covers(element)})") from None
                    raise
                time.sleep(0.2)

    def what_covers(self, element):
        """The topmost element at the centre of element, described for an error."""
        try:
            return self.run("""const el = arguments[0], r = el.getBoundingClientRect();
                const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
                const name = n => n ? n.tagName.toLowerCase() + (n.id ? '#' + n.id : '')
                    + (n.className && typeof n.className === 'string' ? '.' + n.className.trim().split(/\\s+/).join('.') : '')
                    + (n.getAttribute('role') ? '[role=' + n.getAttribute('role') + ']' : '') : 'nothing';
                return `${name(top)} over ${name(el)}, box ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}x${Math.round(r.height)}`
                    + (el.contains(top) ? ' (the element itself)' : '');""", {ELEMENT: element})
        except WebDriverError as e:
            return f"unknown ({e})"

    def resize(self, width, height, timeout=10.0):
        """Asks for a window of width x height and waits until the page has
        taken it: its viewport that size, less what a title bar and borders take."""
        self.call("POST", "/window/rect", {"width": width, "height": height})
        return wait_for(f"the page at {width}x{height}",
                        lambda: (lambda w: w if 0 <= width - w[0] <= 40 and 0 <= height - w[1] <= 80 else None)(
                            self.run("return [window.innerWidth, window.innerHeight]")), timeout)

    def drawn(self):
        """Returns once the page has drawn two frames: what an input given
        before has changed on the page is rendered by then."""
        self.call("POST", "/execute/async", {"script": """const done = arguments[0];
            requestAnimationFrame(() => requestAnimationFrame(() => done(true)));""", "args": []})

    def at_rest(self, timeout=15):
        """Returns once no animation of the page is running: menus, dialogs and
        popovers fade in and out, and a picture or a click waits for the end."""
        wait_for("the page at rest", lambda: self.run(
            "return document.getAnimations().every(a => a.playState !== 'running')"), timeout)

    def still(self, element, timeout=15):
        """Returns once element has a box that stayed where it was over one
        drawn frame: a notice sliding in, whatever else on the page moves."""
        script = """const [el, done] = arguments, box = () => JSON.stringify(el.getBoundingClientRect());
            const first = box();
            requestAnimationFrame(() => requestAnimationFrame(() => {
                const r = el.getBoundingClientRect();
                done(r.width > 0 && r.height > 0 && box() === first);
            }));"""
        wait_for("the element standing still",
                 lambda: self.call("POST", "/execute/async", {"script": script, "args": [{ELEMENT: element}]}), timeout)

    def type(self, element, text):
        self.call("POST", f"/element/{element}/value", {"text": text})

    def clear(self, element):
        self.call("POST", f"/element/{element}/clear")

    def text(self, element):
        return self.call("GET", f"/element/{element}/text")

    def attribute(self, element, name):
        return self.call("GET", f"/element/{element}/attribute/{name}")

    def keys(self, *keys):
        actions = []
        for k in keys:
            actions += [{"type": "keyDown", "value": k}, {"type": "keyUp", "value": k}]
        self.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self.call("DELETE", "/actions")

    def screenshot(self, name):
        """The current window's page as its web process paints it, two frames
        after the last change, left in name.png and returned as base64. The
        client's own test hook (under --automation) takes it: the driver's
        screenshot waits for a presentation of the view, which a page drawn
        without accelerated compositing (the setting on a machine without a
        GPU, as here) does not make once it holds still."""
        answer = self.call("POST", "/execute/async", {"script": """const done = arguments[0];
            requestAnimationFrame(() => requestAnimationFrame(() => {
              window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ kind: "snapshot" })).then(
                (text) => { const e = JSON.parse(text); done(e.ok ? { png: e.value } : { error: e.error }); },
                (e) => done({ error: String(e) }));
            }));""", "args": []})
        if isinstance(answer, dict) and "no calls of the kind snapshot" in str(answer.get("error")):
            answer = {"png": self.call("GET", "/screenshot")}  # a client without the hook
        if not isinstance(answer, dict) or "png" not in answer:
            raise WebDriverError(f"no screenshot {name}: {answer!r}")
        with open(os.path.join(self.shots, name + ".png"), "wb") as f:
            f.write(base64.b64decode(answer["png"]))
        return answer["png"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
