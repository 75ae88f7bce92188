// Runs in the main window: two documents printed one after the other. The
// client runs with OSTREL_SHELL_TEST_PRINT, so each print window prints its
// page to a PDF file and reloads once; the test reads the files and the log.
const shell = window.ostrelShell;
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const outcome = async (promise) => {
  try {
    return { ok: await promise };
  } catch (e) {
    return { rejected: e };
  }
};
const pixel =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const first = "<!doctype html><html><body><p>First document to print</p></body></html>";
const second =
  "<!doctype html><html><head><meta charset='utf-8'>" +
  "<meta http-equiv='refresh' content='1;url=https://example.invalid/away'>" +
  "<style>p { font-size: 20px; }</style></head><body>" +
  "<p>Quarterly minutes for printing</p>" +
  `<img src="${pixel}" alt="">` +
  "<p id='s'>No script here</p>" +
  "<script>document.getElementById('s').textContent = 'SCRIPT RAN';</script>" +
  "<iframe src='https://example.invalid/frame'></iframe>" +
  "<a id='l' href='https://example.invalid/link'>a link</a>" +
  "</body></html>";
const out = {};
out.first = await outcome(shell.invoke("print_document", { html: first, title: "First" }));
await settle(300);
out.second = await outcome(shell.invoke("print_document", { html: second, title: "Second\tmessage" }));
// Long enough to load, print to a file, reload and stay put, also on a busy machine.
await settle(30000);
return out;
