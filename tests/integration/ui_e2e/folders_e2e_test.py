#!/usr/bin/env python3
"""The folder dialogs in the real client, driven through WebKitWebDriver
against the test peers: a new name holding the account's separator is refused
in the rename dialog before the server is asked, the question before
deleting a folder with subfolders says so, and the folder pane's scrollbar is
not painted across a dialog standing over it.

Usage: folders_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers).
Screenshots of both dialogs in both languages at 1440x900 and 1000x640 go to
SHOT_DIR."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ui_e2e_test as road  # noqa: E402  (the main road's helpers: peers, checks, xpath)
from ui_e2e_test import SHOTS, CLIENT, TOKEN, USER, PASSWORD, button, check, xq  # noqa: E402
from webdriver import ELEMENT, wait_for  # noqa: E402
import e2e_run  # noqa: E402
import settings_e2e_test as settings  # noqa: E402  (the drawer: the language switch)

T = settings.T
PARENT = f"E2EWork{TOKEN}"
CHILD = f"{PARENT}/Sub"
# Enough folders that the pane scrolls at 1000x640.
FILLERS = [f"E2EFill{TOKEN}{i}" for i in range(6)]


def folder_item(name):
    return f"(//nav//*[@data-folder-key][contains(@data-folder-key, {xq(name)})])[1]"


def open_menu(d, name, entry):
    item = d.find(f"the folder {name}", xpath=folder_item(name), timeout=30)
    d.run("const r = arguments[0].getBoundingClientRect();"
          "arguments[0].dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
          " clientX: r.left + 20, clientY: r.top + r.height / 2}));", {ELEMENT: item})
    d.click(d.find(entry, xpath=f"//*[@role='menuitem'][normalize-space()={xq(entry)}]", timeout=10))


# The box where the folder pane and the open dialog meet, in the page's pixels,
# and whether the pane scrolls.
MEETING_JS = """const pane = document.querySelector('[role=tree]').closest('nav');
const q = document.querySelector('[role=alertdialog], [role=dialog]');
const a = pane.getBoundingClientRect(), b = q.getBoundingClientRect();
const x = Math.ceil(Math.max(a.left, b.left)), y = Math.ceil(Math.max(a.top, b.top));
return {x, y, w: Math.floor(Math.min(a.right, b.right)) - x, h: Math.floor(Math.min(a.bottom, b.bottom)) - y,
        scrolls: pane.scrollHeight > pane.clientHeight};"""

# How many pixels of the box differ between two screenshots (base64 PNGs).
DIFFER_JS = """const [one, two, box, done] = arguments;
const pixels = (png) => new Promise((ok, fail) => {
  const img = new Image();
  img.onload = () => {
    const c = document.createElement('canvas'), k = img.width / window.innerWidth;
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    ok(g.getImageData(box.x * k, box.y * k, box.w * k, box.h * k).data);
  };
  img.onerror = () => fail('not a picture');
  img.src = 'data:image/png;base64,' + png;
});
Promise.all([pixels(one), pixels(two)]).then(([p, q]) => {
  let n = 0;
  for (let i = 0; i < p.length; i += 4) if (p[i] !== q[i] || p[i + 1] !== q[i + 1] || p[i + 2] !== q[i + 2]) n++;
  done(n);
}, (e) => done(String(e)));"""


def pane_beneath(d, lang, size, name):
    """The dialog over the folder pane looks the same with the pane's
    scrolling taken away: without accelerated compositing the engine paints
    overlay scrollbars after everything else, and the pane's thin bar ran
    across the dialog. The dialog is opaque, so what differs where the two
    meet is the bar."""
    d.at_rest()
    shown = d.screenshot(name)
    box = d.run(MEETING_JS)
    if size == "1000":
        check(f"{lang} {size}: the folder pane scrolls and meets the dialog",
              box["scrolls"] and box["w"] > 0 and box["h"] > 0, f"{box}")
    if box["w"] <= 0 or box["h"] <= 0:
        return
    d.run("const s = document.createElement('style'); s.id = 'pane-held';"
          "s.textContent = 'nav:has([role=tree]) { overflow: hidden !important }'; document.head.append(s);")
    try:
        bare = d.screenshot(f"{name}-pane-held")
    finally:
        d.run("document.getElementById('pane-held').remove()")
    differ = d.call("POST", "/execute/async", {"script": DIFFER_JS, "args": [shown, bare, box]})
    check(f"{lang} {size}: nothing of the folder pane's scrollbar shows on the dialog", differ == 0,
          f"{differ} pixels of {box} differ")


def dialogs(d, lang, size):
    t = T[lang]
    # Rename to a name holding "/", this account's separator.
    open_menu(d, PARENT, t["renameFolder"])
    field = d.find("the name field", xpath="//div[@role='dialog']//input", timeout=10)
    d.clear(field)
    d.type(field, "Q1/2024")
    d.click(d.find("Rename", xpath=f"//div[@role='dialog']{button(t['renameFolder'])}"))
    want = t["folderNameSeparator"].replace("{sep}", "/")
    try:
        wait_for("the separator message", lambda: want in d.run("return document.querySelector('[role=dialog]').innerText"), 10)
        check(f"{lang} {size}: the rename dialog refuses a name holding the separator", True)
    except TimeoutError as e:
        check(f"{lang} {size}: the rename dialog refuses a name holding the separator", False, str(e))
    settings.shot(d, f"folders-rename-separator-{size}-{lang}")
    d.keys("\ue00c")
    wait_for("the dialog closed", lambda: not d.find_all(xpath="//div[@role='dialog']"), 10)
    check(f"{lang} {size}: nothing was renamed", any(PARENT in f for f in folder_names()) and
          not any("Q1" in f for f in folder_names()))

    # Delete a folder with subfolders: the question says so.
    open_menu(d, PARENT, t["deleteFolder"])
    d.find("the delete question", xpath="//div[@role='alertdialog' or @role='dialog']", timeout=10)
    want = t["deleteFolderWithSubfolders"].replace("{name}", PARENT)
    body = wait_for("the question's text", lambda: d.run(
        "const q = document.querySelector('[role=alertdialog], [role=dialog]'); return q && q.innerText"), 10)
    check(f"{lang} {size}: the delete question names the subfolders", want in body, body)
    pane_beneath(d, lang, size, f"folders-delete-subfolders-{size}-{lang}")
    d.click(d.find("Cancel", xpath=f"//div[@role='alertdialog' or @role='dialog']{button(t['cancel'])}"))
    wait_for("the question closed", lambda: not d.find_all(xpath="//div[@role='alertdialog' or @role='dialog']"), 10)


def folder_names():
    c = road.imap()
    try:
        typ, data = c.list()
        return [road.imap_peer.from_utf7(x.decode()) for x in data or [] if x]
    finally:
        c.logout()


def drive(d):
    d.find("the sign-in page", css="input[type=email]", timeout=60)
    wait_for("the page in Arabic", lambda: settings.doc_dir(d) == "rtl/ar")
    d.type(d.find("the address field", css="input[type=email]"), USER)
    d.type(d.find("the password field", css="input[autocomplete=current-password]"), PASSWORD)
    d.keys("\ue007")
    d.find("the folder pane", xpath=folder_item(PARENT), timeout=60)
    for lang in ("ar", "en"):
        for size, (w, h) in (("1440", (1440, 900)), ("1000", (1000, 640))):
            road.set_window(d, w, h)
            dialogs(d, lang, size)
        if lang == "ar":
            settings.open_settings(d, "ar")
            settings.choose(d, "ar", "English")
            settings.escape_drawer(d, "en")
            wait_for("the drawer closed", lambda: not d.find_all(xpath="//div[@role='dialog']"), 10)
            wait_for("the page in English", lambda: settings.doc_dir(d) == "ltr/en")


def main():
    os.makedirs(SHOTS, exist_ok=True)
    c = road.imap()
    try:
        for name in (PARENT, CHILD, *FILLERS):
            c.create(road.imap_peer.utf7(name))
    finally:
        c.logout()
    root = tempfile.mkdtemp(prefix="ostrel-folders-e2e-")
    env = road.client_env(root)
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "folders-driver-and-client.log", root=root) as d:
            drive(d)
    finally:
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["secret-tool", "clear", "service", "Ostrel Mail", "account", USER], timeout=20)
        try:
            c = road.imap()
            try:
                for name in (CHILD, PARENT, *FILLERS):
                    c.delete(road.imap_peer.utf7(name))
            finally:
                c.logout()
        except Exception as e:
            print(f"cleaning up the folders: {e}")


if __name__ == "__main__":
    e2e_run.run(main, road.failures, SHOTS)
