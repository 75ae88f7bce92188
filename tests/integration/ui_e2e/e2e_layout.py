"""The main road's layout checks: one start edge for the texts of both
scripts, the narrow window's reading pane header, the keyboard in the list,
and the reading pane's layout message with its attachments and reply chips,
in both window sizes."""

import email.utils
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_road import TOKEN, USER, button, header_text, row, set_window, xq  # noqa: E402
from webdriver import wait_for  # noqa: E402
import e2e_run  # noqa: E402
from e2e_run import check  # noqa: E402
import x_keys  # noqa: E402

SHOTS = sys.argv[3]

# A message for the reading pane's layout: a long sender's name, recipients of
# about twenty characters in both scripts, attachments whose names and sizes
# must show whole, and a body whose lines are in both scripts. The last file is
# of no type any application takes, so opening it fails on the desktop.
LAYOUT_TO = ["Maximilian Oberhofer", "عبد الرحمن السامرائي", "Jonathan Whitmore-Li", "نور الهدى عبد الكريم",
             "Isabella Fitzgerald", "سلمى يوسف المهندي"]
LAYOUT_CC = ["Konstantin Arvanitis", "ريم عبد العزيز الخطيب"]
LAYOUT_FILES = [("contacts.vcf", "text/vcard", b"BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Layla\r\nEND:VCARD\r\n"),
                ("Quarterly-plan-2026.pdf", "application/pdf", b"%PDF-1.4\n" + b"0" * 150_000),
                ("تقرير المبيعات.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", b"PK\x03\x04" + b"\x00" * 3000),
                ("readings.ostrel", "application/octet-stream", bytes(range(256)) * 8)]
LAYOUT_BODY = "Hello team, the plan is attached.\nمرحبًا بالجميع، الخطة مرفقة.\nPlease read it before Thursday."


def layout_message(subject, date):
    import base64
    mid = f"<{TOKEN}.layout@e2e.ostrel.test>"
    boundary = f"b-{TOKEN}"
    people = lambda names: ", ".join(f"{header_text(n)} <p{i}-{TOKEN}@example.org>" for i, n in enumerate(names))
    head = (f"From: {header_text('Alexandra Montgomery-Whitfield')} <alexandra@example.org>\r\n"
            f"To: {people(LAYOUT_TO)}, {USER}\r\nCc: {people(LAYOUT_CC)}\r\nSubject: {subject}\r\n"
            f"Date: {email.utils.format_datetime(date)}\r\nMessage-ID: {mid}\r\nMIME-Version: 1.0\r\n"
            f"Content-Type: multipart/mixed; boundary=\"{boundary}\"\r\n\r\n")
    parts = [f"--{boundary}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             + base64.encodebytes(LAYOUT_BODY.encode()).decode().replace("\n", "\r\n")]
    for name, mime, data in LAYOUT_FILES:
        parts.append(f"--{boundary}\r\nContent-Type: {mime}\r\nContent-Disposition: attachment; "
                     f"filename*=utf-8''{urllib.parse.quote(name)}\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                     + base64.encodebytes(data).decode().replace("\n", "\r\n"))
    return mid, (head + "".join(parts) + f"--{boundary}--\r\n").encode()


# Every text that keeps its own direction (dir=auto) must still start at the
# interface's start edge: its text reaches the start side of its box. Texts of
# one kind (same row level, same place in the row; same folder depth) share
# one edge.
EDGES_JS = r"""
const [textSel, kind] = arguments;
const rtl = document.documentElement.dir === 'rtl';
const out = {count: 0, arabic: 0, latin: 0, off: [], groups: {}};
for (const el of document.querySelectorAll(textSel)) {
  const text = el.textContent.trim();
  const box = el.getBoundingClientRect();
  if (!text || box.width === 0 || box.height === 0) continue;
  const r = document.createRange();
  r.selectNodeContents(el);
  const t = r.getBoundingClientRect();
  out.count++;
  if (/[\u0600-\u06FF]/.test(text)) out.arabic++;
  if (/[A-Za-z]/.test(text)) out.latin++;
  if (rtl ? t.right < box.right - 1.5 : t.left > box.left + 1.5) out.off.push(text.slice(0, 40));
  let key;
  if (kind === 'rows') {
    const row = el.closest('[role=listitem]');
    const place = [...row.querySelectorAll('[dir=auto]')].indexOf(el);
    key = `${row.getAttribute('aria-level') || 0}|${!!row.querySelector('button[aria-expanded]')}|${place}`;
  } else {
    key = getComputedStyle(el.closest('[data-folder-key]')).paddingInlineStart;
  }
  // A text cut with an ellipsis fills its box: its edge is the box's.
  (out.groups[key] ??= []).push(Math.round((rtl ? Math.min(t.right, box.right) : Math.max(t.left, box.left)) * 2) / 2);
}
return out;
"""


def check_edges(d, lang, what, text_sel, kind, min_groups=1):
    got = d.run(EDGES_JS, text_sel, kind)
    uneven = {k: sorted(set(v)) for k, v in got["groups"].items() if max(v) - min(v) > 1.5}
    check(f"{what} in {lang}: Arabic and Latin texts all start at the interface's start edge",
          got["arabic"] > 0 and got["latin"] > 0 and not got["off"] and not uneven and len(got["groups"]) >= min_groups,
          f"{got['count']} texts ({got['arabic']} Arabic, {got['latin']} Latin), off the edge: {got['off'][:6]}, "
          f"uneven groups: {uneven}, groups: {len(got['groups'])}")
    return got


def check_folder_nesting(d, lang, got):
    """The nested folder's label stands further in than the top level's."""
    rtl = lang == "ar"
    depths = sorted(got["groups"].items(), key=lambda kv: float(kv[0].rstrip("px")))
    firsts = [v[0] for _, v in depths]
    inward = all((b < a) if rtl else (b > a) for a, b in zip(firsts, firsts[1:]))
    check(f"folder labels in {lang}: a deeper folder starts further in", len(depths) >= 2 and inward, f"{depths}")


# Every text of the reading pane's header: inside the header, never broken
# inside an address (one line for names and addresses), and when cut, cut with
# an ellipsis and the whole text in the tooltip.
HEADER_JS = r"""
const header = document.querySelector('[data-reading-pane] article header');
if (!header) return null;
const hb = header.getBoundingClientRect();
const out = {problems: [], texts: [], width: Math.round(document.querySelector('[data-reading-pane]').getBoundingClientRect().width)};
if (header.scrollWidth > header.clientWidth + 1) out.problems.push('the header overflows');
const shown = [...header.querySelectorAll('*')].filter(el => [...el.childNodes].some(n => n.nodeType === 3 && n.textContent.trim()));
shown.forEach((el, i) => {
  const text = el.textContent.trim();
  const b = el.getBoundingClientRect();
  const cs = getComputedStyle(el);
  out.texts.push(text);
  if (b.left < hb.left - 1 || b.right > hb.right + 1 || b.width === 0) out.problems.push('outside the header: ' + text);
  if (cs.display !== 'inline' && el.scrollWidth > el.clientWidth + 1 &&
      !(cs.textOverflow === 'ellipsis' && el.title && text.includes(el.title.trim())))
    out.problems.push('overflows without an ellipsis and tooltip: ' + text);
  // Names, addresses and recipients keep to one line; only the date, the last, may wrap.
  if (i < shown.length - 1) {
    const r = document.createRange();
    r.selectNodeContents(el);
    const tops = [...r.getClientRects()].filter(x => x.width > 0).map(x => x.top).sort((a, b) => a - b);
    const lines = tops.filter((t, j) => j === 0 || t - tops[j - 1] > 6).length;
    if (lines !== 1) out.problems.push(`on ${lines} lines: ` + text);
  }
});
return out;
"""


def check_header(d, lang, size):
    got = wait_for("the reading pane's header", lambda: d.run(HEADER_JS), 15)
    check(f"the reading pane's header at {size} in {lang}: nothing overflows, no address broken",
          not got["problems"] and any("@" in x for x in got["texts"]),
          f"pane {got['width']} px, {got['problems']}, texts {got['texts']}")


VISIBLE_JS = r"""
const list = document.querySelector('[data-message-list]');
const lb = list.getBoundingClientRect();
const rows = [...list.querySelectorAll('[role=listitem]')];
const inside = (r) => { const b = r.getBoundingClientRect(); return b.top >= lb.top - 1 && b.bottom <= lb.bottom + 1; };
const current = list.querySelector('[role=listitem][aria-current=true]');
return {rows: rows.length, visible: rows.filter(inside).length, current: current ? current.getAttribute('aria-label').slice(0, 60) : null,
        currentInside: !!current && inside(current), scrollTop: Math.round(list.scrollTop)};
"""


def check_keyboard_scroll(d, lang):
    """Down past the visible rows, then Up back to the first: the open row stays in the list's visible box."""
    first = d.find("the first row", css="[data-message-list] [role=listitem]")
    d.click(first)
    wait_for("the first row open", lambda: d.run(VISIBLE_JS)["current"], 15)
    start = d.run(VISIBLE_JS)
    steps = min(start["rows"] - 1, start["visible"] + 4)
    d.keys(*["\ue015"] * steps)  # Down
    what = f"in {lang}, Down {steps} times past the {start['visible']} visible rows keeps the open row in view"
    try:
        wait_for("the row reached by Down in view", lambda: (lambda v: v if v["currentInside"] and v["scrollTop"] > 0 else None)(d.run(VISIBLE_JS)), 10)
        check(what, True)
    except TimeoutError as e:
        check(what, False, str(e))
    d.screenshot(f"keys-down-1000-{lang}")
    d.keys(*["\ue013"] * steps)  # Up
    try:
        up = wait_for("the first row in view again", lambda: (lambda v: v if v["currentInside"] and v["current"] == start["current"] else None)(d.run(VISIBLE_JS)), 10)
        check(f"in {lang}, Up back to the first row brings it into view", True, f"{up}")
    except TimeoutError as e:
        check(f"in {lang}, Up back to the first row brings it into view", False, str(e))


def layout_screens(d, subj, lang):
    """The mixed mailbox in the inbox: straight edges at 1440x900, the narrow
    header at 1000x640, the keyboard, and the screenshots of both sizes."""
    set_window(d, 1440, 900)
    inbox = d.find("the inbox", xpath="(//nav//button[@data-folder-key][contains(@data-folder-key, 'INBOX')])[1]")
    d.click(inbox)
    wait_for("the mixed rows", lambda: d.find_all(xpath=row(subj["mixed0"])), 20)
    wait_for("the mixed folders", lambda: len(d.find_all(xpath=f"//nav//*[@data-folder-key][contains(@title, {xq(TOKEN)})]")) >= 3)
    check_edges(d, lang, "the message list's senders, subjects and previews", "[data-message-list] [role=listitem] [dir=auto]", "rows")
    got = check_edges(d, lang, "the folder labels", "nav [data-folder-key] [dir=auto]", "folders", 2)
    check_folder_nesting(d, lang, got)
    d.click(d.find("the first mixed row", xpath=row(subj["mixed0"])))
    check_header(d, lang, "1440x900")
    d.screenshot(f"mixed-1440-{lang}")
    set_window(d, 1000, 640)
    check_header(d, lang, "1000x640")
    d.screenshot(f"narrow-1000-{lang}")
    d.click(d.find("an Arabic-named row", xpath=row(subj["mixed1"])))
    check_header(d, lang, "1000x640")
    check_keyboard_scroll(d, lang)
    d.screenshot(f"keys-up-1000-{lang}")
    for size in ((1440, 900), (1000, 640)):
        reading_screens(d, subj, lang, size)


# The reading pane's layout facts: the action buttons clear of the sender's
# name, each attachment tile showing its name line and its whole size line,
# the number of attachments named.
READING_JS = r"""
const pane = document.querySelector('[data-reading-pane]');
const header = pane && pane.querySelector('article header');
const files = pane && pane.querySelector('[data-attachments]');
if (!header || !files) return null;
const box = (el) => { const b = el.getBoundingClientRect(); return {l: b.left, r: b.right, t: b.top, b: b.bottom}; };
const meets = (a, b) => a.l < b.r - 0.5 && b.l < a.r - 0.5 && a.t < b.b - 0.5 && b.t < a.b - 0.5;
const name = box(header.querySelector('[title]'));
const actions = [...header.querySelectorAll('button')].map(box);
const out = {overlap: actions.filter((a) => meets(a, name)).length, label: files.getAttribute('aria-label'), tiles: []};
// The first two recipients in the order of their line's direction.
const [first, second] = arguments;
const line = [...header.querySelectorAll('[title]')].find((el) => el.title.includes(first));
const node = line && line.firstChild;
if (node && node.textContent.includes(second)) {
  const at = (w) => { const r = document.createRange(); const i = node.textContent.indexOf(w); r.setStart(node, i); r.setEnd(node, i + 1); return r.getBoundingClientRect(); };
  const a = at(first), b = at(second);
  out.inOrder = getComputedStyle(line).direction === 'rtl' ? a.right > b.right : a.left < b.left;
}
for (const tile of files.querySelectorAll('button[title]')) {
  const t = box(tile);
  const lines = [...tile.querySelectorAll('span > span, span > span ~ *')].filter((el) => el.textContent.trim());
  out.tiles.push(lines.map((el) => {
    const b = box(el);
    let clipped = b.t < t.t - 0.5 || b.b > t.b + 0.5;
    for (let p = el.parentElement; p && p !== tile.parentElement; p = p.parentElement) {
      const pb = box(p), cs = getComputedStyle(p);
      if (cs.overflow !== 'visible' && (b.t < pb.t - 0.5 || b.b > pb.b + 0.5)) clipped = true;
    }
    return {text: el.textContent.trim(), clipped, cut: el.scrollWidth > el.clientWidth + 1};
  }));
}
return out;
"""


# The recipients of a reply to all, as chips of the form in the reading pane:
# a name of about twenty characters shows whole.
CHIPS_JS = r"""
const chips = [...document.querySelectorAll('[data-reading-pane] .fui-Tag__primaryText')];
return chips.map((el) => ({text: el.textContent.trim(), cut: el.scrollWidth > el.clientWidth + 1, width: Math.round(el.getBoundingClientRect().width)}));
"""


def reading_screens(d, subj, lang, size):
    tx = e2e_run.texts(lang)
    width, height = size
    set_window(d, width, height)
    where = f"at {width}x{height} in {lang}"
    d.click(d.find("the layout row", xpath=row(subj["layout"])))
    got = wait_for("the layout message", lambda: d.run(READING_JS, LAYOUT_TO[0], LAYOUT_TO[1]), 20)
    d.at_rest()
    d.screenshot(f"reading-layout-{width}-{lang}")
    check(f"{where}, the reading pane's action buttons stand clear of the sender's name", got["overlap"] == 0, f"{got}")
    check(f"{where}, the recipients of both scripts keep their order in the To line", got.get("inOrder") is True, f"{got.get('inOrder')}")
    # four: the Arabic "few" form, the English "other"
    named = tx["attachments"].split("|")[3 if lang == "ar" else 1].replace("{n}", "٤" if lang == "ar" else "4")
    check(f"{where}, the attachments are counted: {named}", got["label"] == named, f"{got['label']!r}")
    lines = [line for tile in got["tiles"] for line in tile]
    check(f"{where}, every attachment tile shows its name and its whole size line",
          len(got["tiles"]) == len(LAYOUT_FILES) and all(len(t) == 2 for t in got["tiles"])
          and not any(line["clipped"] for line in lines) and not any(line["cut"] for line in got["tiles"][0]), f"{got['tiles']}")
    check_header(d, lang, f"{width}x{height}")

    # Opening a file no application takes: the table's words and the offer to save it.
    e2e_run.record_notices(d)
    name = LAYOUT_FILES[-1][0]
    d.click(d.find("the file no application opens", xpath=f"//*[@data-reading-pane]//button[@title={xq(name)}]"))
    said = tx["attachOpenFailed"].replace("{file}", f"\u2068{name}\u2069")
    shown = wait_for("the notice of the failed open", lambda: [n for n in e2e_run.notices_seen(d) if name in n], 60)
    in_sight = wait_for("the notice in the window", lambda: d.run(
        "const n = [...document.querySelectorAll('[data-notice]')].find((x) => x.textContent.includes(arguments[0]));"
        "if (!n) return null; const b = n.getBoundingClientRect();"
        "for (let e = n; e; e = e.parentElement) if (getComputedStyle(e).opacity !== '1' || e.getAnimations().some((a) => a.playState === 'running')) return null;"
        "return b.width > 0 && b.left >= 0 && b.right <= innerWidth && b.top >= 0 && b.bottom <= innerHeight;", name), 15)
    offer = d.find_all(xpath=f"//*[@data-notice]//button[normalize-space()={xq(tx['attachSaveInstead'])}]")
    # The notices stand above the page's layers, which the page's own picture leaves out: the display's picture.
    rect = d.call("GET", "/window/rect")
    x_keys.XKeyboard(d.display.name).screenshot(os.path.join(SHOTS, f"attachment-open-failed-{width}-{lang}.png"),
                                                rect["width"], rect["height"], rect["x"], rect["y"])
    check(f"{where}, a file no application opens is told in the table's words with Save instead",
          shown[0].startswith(said) and tx["attachOpenFailedHint"] in shown[0] and "No application" not in shown[0]
          and offer and in_sight, f"{shown}, in the window: {in_sight}")

    # Reply all: the recipients as chips in the form in the reading pane.
    d.click(d.find("Reply all", xpath=f"//*[@data-reading-pane]//article//button[@aria-label={xq(tx['replyAll'])}]"))
    chips = wait_for("the reply's chips", lambda: (lambda c: c if len(c) >= len(LAYOUT_TO) else None)(d.run(CHIPS_JS)), 20)
    d.at_rest()
    d.screenshot(f"reply-all-chips-{width}-{lang}")
    check(f"{where}, the reply's recipient chips show names of twenty characters whole",
          not any(c["cut"] for c in chips if c["text"] in LAYOUT_TO) and any(c["text"] == LAYOUT_TO[0] for c in chips), f"{chips}")
    d.click(d.find("Discard", xpath=f"(//*[@data-reading-pane]{button(tx['discard'])})[1]"))
    wait_for("the form gone", lambda: not d.run(CHIPS_JS), 20)
