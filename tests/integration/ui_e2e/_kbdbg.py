import os, sys, tempfile, shutil, time
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import keyboard_e2e_test as k
from webdriver import wait_for
import e2e_run
from client_env import client_env

def main():
    root = tempfile.mkdtemp(prefix="kbdbg-")
    with e2e_run.client_session(k.CLIENT, k.SHOTS, client_env(root), "dbg.log", root=root) as d:
        d.find("the sign-in page", css="input[type=email]", timeout=60)
        k.set_window(d, 1440, 900)
        kb = k.Keys(d)
        kb.x.focus_top()
        k.sign_in(d, kb)
        k.mod(kb, "n")
        wait_for("form", lambda: k.form_open(d), 20)
        k.write_and_send(d, kb, {"new": "dbg one"})
        k.mod(kb, "n")
        wait_for("form", lambda: k.form_open(d), 20)
        k.fill_form(d, kb, k.BOB, "dbg subject", "Later from the keys abc ")
        d.run("window.__log = []; document.addEventListener('focusin', e => __log.push('in ' + e.target.tagName + ' ' + (e.target.getAttribute('aria-label') || e.target.textContent || '').slice(0,20) + (e.target.tagName === 'I' ? ' parent: ' + e.target.parentElement.outerHTML.replace(/class=\"[^\"]*\"/g, '').slice(0, 700) : '')), true);"
              "window.addEventListener('keydown', e => __log.push('key ' + e.key + ' prevented ' + e.defaultPrevented + ' on ' + e.target.tagName), false);"
              "window.addEventListener('keydown', e => { __log.push('capture key ' + e.key); const orig = e.preventDefault.bind(e); e.preventDefault = () => { __log.push('preventDefault by ' + new Error().stack.split('\\n').slice(1,4).join(' | ')); orig(); }; }, true);")
        for _ in range(2):
            kb.press("Tab")
            print(kb.focus())
        print("\n".join(d.run("return __log")))
        d.screenshot("dbg")
    shutil.rmtree(root, ignore_errors=True)

main()
