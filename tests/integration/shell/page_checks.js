// Runs in every window of the client under test, as the body of an async
// function; what it returns is printed by the client as one JSON line.
const shell = window.ostrelShell;
const out = { label: shell.window.label };
const settle = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const outcome = async (promise) => {
  try {
    return { ok: await promise };
  } catch (e) {
    return { rejected: e };
  }
};

const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));

out.frozen = Object.isFrozen(shell) && Object.isFrozen(shell.window);
window.ostrelShell = null;
out.replaced = window.ostrelShell !== shell;

out.listAccounts = await outcome(shell.invoke("list_accounts"));
if (shell.window.label !== "main") {
  out.addAccount = await outcome(shell.invoke("add_account", { email: "a@example.com", password: "x" }));
}
out.unknown = await outcome(shell.invoke("frobnicate"));
out.listen = await outcome(shell.listen("compose-close-request", () => {}).then((off) => typeof off));
out.drag = await outcome(shell.window.startDragging());
out.openFile = await outcome(shell.opener.openUrl("file:///etc/passwd"));
out.badge = await outcome(shell.window.setBadgeCount(3));
out.notificationGranted = await outcome(shell.notification.isPermissionGranted());
out.rootFilled = document.getElementById("root").childElementCount > 0;
// The page's snapshot is a hook for drivers: without --automation there is no such call.
out.snapshot = JSON.parse(await window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify({ kind: "snapshot" })));

// The policy: an inline script, eval and a request to another origin are refused.
window.__inlineRan = false;
const inline = document.createElement("script");
inline.textContent = "window.__inlineRan = true;";
document.head.appendChild(inline);
out.evalRefused = await outcome(Promise.resolve().then(() => eval("1 + 1")));
out.remoteFetch = await outcome(fetch("https://example.invalid/").then(() => "fetched"));
await settle(200);
out.inlineRan = window.__inlineRan;
out.violations = [...new Set(violations)].sort();

const page = await fetch("/index.html");
out.policy = page.headers.get("content-security-policy");
out.moduleScript = (document.querySelector('script[type="module"]') || {}).src || null;
out.bodyMargin = getComputedStyle(document.body).margin;
out.size = [window.innerWidth, window.innerHeight];

if (shell.window.label === "main") {
  localStorage.setItem("ostrel.shellTest.probe", "kept");
  out.stored = localStorage.getItem("ostrel.shellTest.probe");
  // A top-level navigation away from our own pages goes nowhere.
  const before = location.href;
  location.href = "https://example.invalid/elsewhere";
  await settle(500);
  out.stayed = location.href === before;
  // The close button: the handler is awaited, and the window closes after it.
  await shell.window.onCloseRequested(async () => {
    await settle(100);
    localStorage.setItem("ostrel.shellTest.closed", "after the handler");
  });
}
return out;
