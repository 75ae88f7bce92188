"""What every end-to-end script shares: the runner around its main() and the
removal of the mail it seeded, so a run leaves the shared peers as it found
them for the scripts that run beside it."""

import sys
import traceback

from webdriver import WebDriverError


def run(main, failures, shots):
    """Runs main(), turns a stopped run into one more failure, lists the
    failures and exits with the status CTest reads."""
    try:
        main()
    except (TimeoutError, WebDriverError) as e:
        traceback.print_exc()
        failures.append(f"the run stopped: {e}")
    for f in failures:
        print("FAILED:", f)
    print(f"screenshots in {shots}")
    sys.exit(1 if failures else 0)


def remove_seeded(c, boxes, mids, utf7):
    """Removes every message whose Message-ID is in mids from each of boxes
    (names as the user sees them; utf7 encodes one for the wire). A box that
    is missing is passed over."""
    for box in boxes:
        try:
            if c.select(utf7(box))[0] != "OK":
                continue
        except Exception:
            continue
        for mid in mids:
            typ, data = c.uid("SEARCH", None, "HEADER", "Message-ID", mid)
            for uid in (data[0].split() if typ == "OK" and data and data[0] else []):
                c.uid("STORE", uid, "+FLAGS.SILENT", "(\\Deleted)")
        c.expunge()
