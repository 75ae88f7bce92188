#!/usr/bin/env python3
"""Contacts files in the real client, driven through WebKitWebDriver: a vCard
and a CSV file imported through the People screen's Manage contacts menu
(judged by the preview's counts and the client's address-book file), and
chosen people exported as CSV and vCard through the system's save dialog
(judged by the bytes of the files it wrote), a dismissed save dialog too.

The save dialog is the toolkit's own window on the virtual display, outside
the page: the script answers it with synthetic key presses (XTest), typing
the path to save to, or Escape.

Usage: contacts_files_e2e_test.py CLIENT SOURCE_DIR SHOT_DIR
Runs with the variables of the peers' env file (scripts/with-test-servers)."""

import base64
import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ui_e2e_test import CLIENT, SHOTS, TOKEN, button, check, client_env, failures, set_window, xq  # noqa: E402
from people_e2e_test import book_file, closed, open_people, person_named, sign_in  # noqa: E402
from webdriver import ELEMENT, Driver, WebDriverError, free_port, wait_for  # noqa: E402
import e2e_run  # noqa: E402
import x_keys  # noqa: E402

T = TOKEN
SARA = {"id": "p-sara", "name": "Sara Khalil", "emails": [f"sara.{T}@example.org"], "phones": ["+1 (555) 010-9999"],
        "company": "Acme, Inc", "jobTitle": "", "notes": "=SUM(A1)", "favorite": False}
OMAR = {"id": "p-omar", "name": "عمر فاروق", "emails": [f"omar.{T}@example.org"], "phones": [],
        "company": "", "jobTitle": "", "notes": "", "favorite": True}
NOUR = {"id": "p-nour", "name": "Nour", "emails": [f"nour.{T}@example.org"], "phones": [],
        "company": "", "jobTitle": "Chief; Ops", "notes": "", "favorite": False}
ZED = {"id": "p-zed", "name": "Zed Other", "emails": [f"zed.{T}@example.org"], "phones": [],
       "company": "", "jobTitle": "", "notes": "", "favorite": False}

# Five cards: one for Sara (by her address, in capitals), three new, one with only a phone.
VCARD = "\r\n".join([
    "BEGIN:VCARD", "VERSION:3.0", "FN:Sara K.", f"EMAIL:SARA.{T}@example.org", "TEL:+44 20 7946 0000", "END:VCARD",
    "BEGIN:VCARD", "VERSION:3.0", "N:Haddad;Layla;;;", f"item1.EMAIL;TYPE=INTERNET;TYPE=HOME:layla.{T}@example.org",
    "END:VCARD",
    "BEGIN:VCARD", "VERSION:2.1", "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Ren=C3=A9 Dub=", "ois",
    f"EMAIL;INTERNET:rene.{T}@example.org", "END:VCARD",
    "BEGIN:VCARD", "VERSION:3.0", "FN:ليلى حداد", f"EMAIL:arabic.{T}@example.org", "ORG:شركة;قسم", "END:VCARD",
    "BEGIN:VCARD", "VERSION:3.0", "TEL:+964 770 000 0000", "END:VCARD", ""])

# What another program's export looks like: its header names, a type column
# beside each value, " ::: " between values; saved in windows-1256.
CSV = "\r\n".join([
    "Name,Given Name,Family Name,Notes,E-mail 1 - Type,E-mail 1 - Value,Phone 1 - Type,Phone 1 - Value,"
    "Organization 1 - Name,Organization 1 - Title",
    f"Hadi Saleh,Hadi,Saleh,\"two\r\nlines\",* Home,hadi.{T}@example.org ::: h.saleh.{T}@example.org,Mobile,"
    "+964 770 000 1111,Acme,Engineer",
    ",Karim,Nasser,,,,Work,+1 555 0100,,",
    f"سلمى,,,,,salma.{T}@example.org,,,,",
    ",,,,,not-an-address,,,,",
    ""]).encode("cp1256")


def expected_csv(people):
    """The CSV writer's text for people with at most three addresses and five phones."""
    def cell(v):
        if v[:1] in ("=", "@", "\t", "\r") or (v[:1] in ("+", "-") and not all(c in "0123456789 ().-" for c in v[1:])):
            v = "'" + v
        if any(c in v for c in '",\r\n') or v != v.strip():
            v = '"' + v.replace('"', '""') + '"'
        return v
    rows = [["First Name", "Middle Name", "Last Name", "E-mail Address", "E-mail 2 Address", "E-mail 3 Address",
             "Primary Phone", "Mobile Phone", "Home Phone", "Business Phone", "Other Phone", "Company", "Job Title", "Notes"]]
    for p in people:
        words = p["name"].split()
        given, family = (" ".join(words[:-1]), words[-1]) if len(words) > 1 else ((words or [""])[0], "")
        rows.append([given, "", family] + (p["emails"] + [""] * 3)[:3] + (p["phones"] + [""] * 5)[:5]
                    + [p["company"], p["jobTitle"], p["notes"]])
    return "\ufeff" + "".join(",".join(cell(c) for c in r) + "\r\n" for r in rows)


def expected_vcard(people):
    """The vCard writer's text for people whose lines stay under 75 bytes."""
    esc = lambda v: v.replace("\\", "\\\\").replace(";", "\\;").replace(",", "\\,").replace("\n", "\\n")
    lines = []
    for p in people:
        words = p["name"].split()
        given, family = (" ".join(words[:-1]), words[-1]) if len(words) > 1 else ((words or [""])[0], "")
        lines += ["BEGIN:VCARD", "VERSION:3.0", f"N:{esc(family)};{esc(given)};;;", f"FN:{esc(p['name'])}"]
        lines += [f"ORG:{esc(p['company'])}"] if p["company"] else []
        lines += [f"TITLE:{esc(p['jobTitle'])}"] if p["jobTitle"] else []
        lines += [f"EMAIL;TYPE=INTERNET:{esc(e)}" for e in p["emails"]] + [f"TEL:{esc(t)}" for t in p["phones"]]
        lines += [f"NOTE:{esc(p['notes'])}"] if p["notes"] else []
        lines.append("END:VCARD")
    return "".join(line + "\r\n" for line in lines)


def main():
    os.makedirs(SHOTS, exist_ok=True)
    root = tempfile.mkdtemp(prefix="ostrel-contacts-e2e-")
    # Typed into the save dialog key by key: lower-case letters, digits, "/", "." and "-" only.
    out = f"/tmp/ostrel-ct-{T}"
    os.makedirs(out, exist_ok=True)
    files = os.path.join(root, "files")
    os.makedirs(files)
    with open(os.path.join(files, f"cards-{T}.vcf"), "w", encoding="utf-8", newline="") as f:
        f.write(VCARD)
    with open(os.path.join(files, f"list-{T}.csv"), "wb") as f:
        f.write(CSV)
    env = client_env(root)
    try:
        with e2e_run.client_session(CLIENT, SHOTS, env, "contacts-files-driver-and-client.log", root=root) as d:
            drive(d, root, files, out, x_keys.XKeyboard(d.display.name))
    finally:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(out, ignore_errors=True)


def choose_only(d, people):
    """In the open export dialog: no contact chosen, then exactly `people`.
    Select all is pressed until nothing is chosen (the dialog may still be
    filling its list when the first press comes)."""
    d.find("the export list", xpath="//div[@role='dialog']//*[@data-pevo-export-list]")
    none_js = ("return [...document.querySelectorAll('[role=dialog] [data-pevo-export-list] input[type=checkbox]')]"
               ".every(b => !b.checked)")

    def cleared():
        if d.run(none_js):
            return True
        d.click(d.find("Select all", xpath="//div[@role='dialog']//input[@type='checkbox'][1]"))
        return False
    wait_for("no contact chosen", cleared, 20, interval=0.5)
    for p in people:
        d.click(d.find(p["name"], xpath=f"//div[@role='dialog']//label[normalize-space()={xq(p['name'])}]"))


def dialog_text(d):
    return d.run("const el = document.querySelector('[role=dialog]'); return el ? el.innerText : null")


def counts(d):
    return d.run("return ['new', 'merged', 'skipped'].map(k => { const el = document.querySelector("
                 "`[role=dialog] [data-pevo-count=${k}] dd`); return el ? el.textContent : null; })")


def manage(d, item):
    d.click(d.find("Manage contacts", xpath=button("Manage contacts")))
    d.click(d.find(item, xpath=f"//*[@role='menuitem'][normalize-space()={xq(item)}]"))
    menu_gone(d)


def menu_gone(d):
    """A menu item's click is handled once its menu has closed."""
    wait_for("the menu closed", lambda: not d.find_all(css="[role=menu]"), 10)


def choose_file(d, path):
    """The picked file on the hidden input: by the driver, or, where it refuses
    a hidden input, through a DataTransfer built in the page."""
    picker = d.find("the contacts picker", css="input[data-pevo-contacts-picker]")
    try:
        d.type(picker, path)
        return
    except WebDriverError as e:
        print(f"the driver refused the hidden input ({e}); setting its files in the page")
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode()
    d.run("const [name, data] = arguments; const bytes = Uint8Array.from(atob(data), c => c.charCodeAt(0));"
          "const dt = new DataTransfer(); dt.items.add(new File([bytes], name));"
          "const input = document.querySelector('input[data-pevo-contacts-picker]'); input.files = dt.files;"
          "input.dispatchEvent(new Event('change', {bubbles: true}));", os.path.basename(path), data)


def import_file(d, path):
    manage(d, "Import contacts")
    choose_file(d, path)
    return wait_for("the import preview", lambda: (counts(d)[0] is not None) and counts(d), 20)


def people_of(root):
    return (book_file(root) or {}).get("people", [])


def by_email(root, address):
    return next((p for p in people_of(root) if address in p.get("emails", [])), None)


def drive(d, root, files, out, keys):
    set_window(d, 1440, 900)
    sign_in(d)
    e2e_run.record_notices(d)
    seeded = d.call("POST", "/execute/async", {
        "script": "const [book, done] = arguments; window.ostrelShell.invoke('save_address_book', {book})"
                  ".then(() => done(true), (e) => done(JSON.stringify(e)));",
        "args": [{"people": [SARA, OMAR, NOUR, ZED], "groups": []}]})
    check("the starting book is saved through the native command", seeded is True, f"{seeded}")
    open_people(d)
    d.find("Sara in the list", xpath="//*[@data-pevo-entry='p:p-sara']", timeout=20)

    # The vCard: 3 new, Sara merged, the phone-only card skipped.
    got = import_file(d, os.path.join(files, f"cards-{T}.vcf"))
    check("the vCard preview counts 3 new, 1 merged, 1 skipped", got == ["3", "1", "1"], f"{got}")
    text = dialog_text(d) or ""
    check("the preview names the file and its first contacts",
          f"cards-{T}.vcf" in text and "Sara K." in text and "René Dubois" in text, text)
    d.screenshot("contacts-import-preview-1440-en")
    d.click(d.find("Import", xpath=f"//div[@role='dialog']{button('Import')}"))
    closed(d)
    wait_for("the imported people in the file", lambda: by_email(root, f"rene.{T}@example.org"), 20)
    sara = by_email(root, SARA["emails"][0])
    check("the merged person keeps her name and id and gains the file's phone",
          sara and sara["id"] == "p-sara" and sara["name"] == "Sara Khalil"
          and sara["phones"] == ["+1 (555) 010-9999", "+44 20 7946 0000"], f"{sara}")
    layla = by_email(root, f"layla.{T}@example.org")
    rene = by_email(root, f"rene.{T}@example.org")
    arabic = by_email(root, f"arabic.{T}@example.org")
    check("the new people are in the file as their cards say",
          layla and layla["name"] == "Layla Haddad" and rene and rene["name"] == "René Dubois"
          and arabic and arabic["name"] == "ليلى حداد" and arabic["company"] == "شركة", f"{layla} {rene} {arabic}")
    check("nobody came from the phone-only card",
          not any("+964 770 000 0000" in p.get("phones", []) for p in people_of(root)), f"{people_of(root)}")
    check("the import names its numbers", e2e_run.wait_notice(d, "Contacts imported: 3 new, 1 merged."), f"{e2e_run.notices_seen(d)}")

    # Another program's CSV, in windows-1256.
    got = import_file(d, os.path.join(files, f"list-{T}.csv"))
    check("the CSV preview counts 3 new, 0 merged, 1 skipped", got == ["3", "0", "1"], f"{got}")
    d.click(d.find("Import", xpath=f"//div[@role='dialog']{button('Import')}"))
    closed(d)
    wait_for("the CSV people in the file", lambda: by_email(root, f"salma.{T}@example.org"), 20)
    hadi = by_email(root, f"hadi.{T}@example.org")
    check("the CSV person has both addresses, the phone, company, title and notes, no type text",
          hadi and hadi["name"] == "Hadi Saleh" and hadi["emails"] == [f"hadi.{T}@example.org", f"h.saleh.{T}@example.org"]
          and hadi["phones"] == ["+964 770 000 1111"] and hadi["company"] == "Acme" and hadi["jobTitle"] == "Engineer"
          and hadi["notes"] == "two\nlines", f"{hadi}")
    karim = next((p for p in people_of(root) if p["name"] == "Karim Nasser"), None)
    check("a row with a name and a phone only is a person with that phone",
          karim and karim["emails"] == [] and karim["phones"] == ["+1 555 0100"], f"{karim}")
    salma = by_email(root, f"salma.{T}@example.org")
    check("the windows-1256 name reads as Arabic", salma and salma["name"] == "سلمى", f"{salma}")

    # Export Sara, Omar and Nour: none chosen, then the three.
    manage(d, "Export contacts")
    choose_only(d, (SARA, OMAR, NOUR))
    mixed = d.run("return document.querySelector('[role=dialog] input[type=checkbox]').indeterminate")
    check("Select all is mixed with three of the people chosen", mixed is True, f"{mixed}")
    d.screenshot("contacts-export-1440-en")
    chosen = [by_email(root, p["emails"][0]) for p in (SARA, OMAR, NOUR)]
    for kind, label, expected, name in (("csv", "CSV (.csv), opens in Excel and Outlook", expected_csv(chosen), "export-csv.csv"),
                                        ("vcf", "vCard (.vcf)", expected_vcard(chosen), "export-vcard.vcf")):
        d.click(d.find(label, xpath=f"//div[@role='dialog']//label[normalize-space()={xq(label)}]"))
        reports = e2e_run.notice_count(d, "Contacts exported.")
        before = keys.top_windows()
        d.click(d.find("Export 3", xpath=f"//div[@role='dialog']{button('Export 3')}"))
        target = os.path.join(out, name)
        answer_save_dialog(keys, target, before)
        wait_for(f"the {kind} file written", lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20)
        with open(target, "rb") as f:
            data = f.read()
        check(f"the {kind} file holds the writer's bytes for the three", data == expected.encode("utf-8"),
              f"{data[:400]!r} vs {expected.encode('utf-8')[:400]!r}")
        wait_for("the dialog closed after the export", lambda: dialog_text(d) is None, 10)
        # The notice may wait its turn behind the one before it: it is waited for.
        check(f"the {kind} export is reported", e2e_run.wait_notice(d, "Contacts exported.", reports), f"{e2e_run.notices_seen(d)}")
        # Read back: the same three, each merged with itself.
        got = import_file(d, target)
        check(f"the exported {kind} imported again merges the three with themselves", got == ["0", "3", "0"], f"{got}")
        d.keys("\ue00c")
        closed(d)
        if kind == "csv":
            manage(d, "Export contacts")
            choose_only(d, (SARA, OMAR, NOUR))

    # A dismissed save dialog: nothing written, no notice, the dialog and its choices stay.
    manage(d, "Export contacts")
    choose_only(d, (SARA,))
    reports = e2e_run.notice_count(d, "Contacts exported.")
    before = set(os.listdir(out))
    windows = keys.top_windows()
    d.click(d.find("Export 1", xpath=f"//div[@role='dialog']{button('Export 1')}"))
    keys.focus_new_top(windows)
    keys.key("Escape")
    wait_for("the Export button back", lambda: d.run(
        "const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.innerText.trim() === 'Export 1');"
        "return !!b && b.getAttribute('aria-disabled') !== 'true' && !b.disabled"), 20)
    check("a dismissed save dialog writes no file", set(os.listdir(out)) == before, f"{os.listdir(out)}")
    check("a dismissed save dialog says nothing about an export", e2e_run.notice_count(d, "Contacts exported.") == reports,
          f"{e2e_run.notices_seen(d)}")
    check("the export dialog stays open with its choice",
          dialog_text(d) is not None and "Export 1" in (dialog_text(d) or ""), f"{dialog_text(d)}")
    d.keys("\ue00c")
    closed(d)
    screens(d, files)


def answer_save_dialog(keys, path, before):
    """Types the whole path into the name field of the save dialog asked for
    after `before` (the display's windows) was taken, and saves."""
    keys.focus_new_top(before)
    keys.key("a", "Control_L")
    keys.type(path)
    keys.key("Return")


LABELS = {
    "en": {"apps": "Apps", "view": "View", "other": "العربية", "manage": "Manage contacts", "import": "Import contacts",
           "export": "Export contacts"},
    "ar": {"apps": "التطبيقات", "view": "عرض", "other": "English", "manage": "إدارة جهات الاتصال",
           "import": "استيراد جهات الاتصال", "export": "تصدير جهات الاتصال"},
}


def screens(d, files):
    """The preview and the export dialog (Select all mixed) in both languages and sizes."""
    from people_e2e_test import switch_language
    for lang in ("en", "ar"):
        if lang == "ar":
            switch_language(d, "en", "ar")
        L = LABELS[lang]
        for w, h in ((1440, 900), (1000, 640)):
            set_window(d, w, h)
            d.click(d.find("Manage contacts", xpath=button(L["manage"])))
            d.click(d.find("Import", xpath=f"//*[@role='menuitem'][normalize-space()={xq(L['import'])}]"))
            menu_gone(d)
            choose_file(d, os.path.join(files, f"cards-{T}.vcf"))
            d.find("the preview", css="[role=dialog] [data-pevo-count]", timeout=20)
            d.at_rest()
            # "Sara K." among Arabic text: its "." stays after its "K".
            ends = d.run("const t = document.querySelector('[role=dialog] bdi').firstChild, n = t.length, r = document.createRange();"
                         "const at = (i) => { r.setStart(t, i); r.setEnd(t, i + 1); return r.getBoundingClientRect().left; };"
                         "return [t.data, at(n - 2), at(n - 1)];")
            check(f"a Latin name keeps its own direction in the preview ({lang}, {w})",
                  ends[0] == "Sara K." and ends[2] > ends[1], f"{ends}")
            d.screenshot(f"contacts-import-preview-{w}-{lang}")
            d.keys("\ue00c")
            closed(d)
            d.click(d.find("Manage contacts", xpath=button(L["manage"])))
            d.click(d.find("Export", xpath=f"//*[@role='menuitem'][normalize-space()={xq(L['export'])}]"))
            d.find("the export list", css="[role=dialog] [data-pevo-export-list]")
            boxes = d.find_all(css="[role=dialog] [data-pevo-export-list] input[type=checkbox]")
            was = d.run("return [arguments[0].checked, arguments[0].indeterminate]", {ELEMENT: boxes[0]})
            d.click(boxes[0])
            wait_for("the box changed", lambda: d.run("return [arguments[0].checked, arguments[0].indeterminate]", {ELEMENT: boxes[0]}) != was, 10)
            d.at_rest()
            d.screenshot(f"contacts-export-{w}-{lang}")
            d.keys("\ue00c")
            closed(d)
    set_window(d, 1440, 900)


if __name__ == "__main__":
    e2e_run.run(main, failures, SHOTS)
