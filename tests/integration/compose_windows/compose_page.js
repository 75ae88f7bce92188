// Runs in the main window and in each compose window of the client under
// test, as the body of an async function; what it returns is printed by the
// client as one JSON line. The main window opens compose windows "a" and "b"
// and leads; compose_shell_test.py watches and moves the windows from the X
// side. The two sides pass the turn to each other through what both can see:
// window titles (set by the pages), and sizes and the minimised state (set by
// the X side).
const shell = window.ostrelShell;
const label = shell.window.label;
const outcome = async (promise) => {
  try {
    return { ok: await promise };
  } catch (e) {
    return { rejected: e };
  }
};
// Resolves once `test()` holds, checked now and on each `kind` event of `target`.
const until = (target, kind, test) =>
  new Promise((resolve) => {
    if (test()) return resolve();
    const check = () => {
      if (!test()) return;
      target.removeEventListener(kind, check);
      resolve();
    };
    target.addEventListener(kind, check);
  });
const invoke = (cmd, args) => outcome(shell.invoke(cmd, args));

if (label === "main") {
  const out = {};
  const events = []; // [name, payload], in the order they arrived
  const waiters = new Set();
  const record = (name) => (payload) => {
    events.push([name, payload]);
    for (const w of [...waiters]) w();
  };
  // The first event `name` whose payload satisfies `match`, seen or to come.
  const seen = (name, match) =>
    new Promise((resolve) => {
      const check = () => {
        const hit = events.find(([n, p]) => n === name && match(p));
        if (!hit) return;
        waiters.delete(check);
        resolve(hit[1]);
      };
      waiters.add(check);
      check();
    });
  const step = (id, name) => seen("compose-event", (p) => p.id === id && p.event.step === name);
  await shell.listen("compose-event", record("compose-event"));
  await shell.listen("compose-closed", record("compose-closed"));

  out.takeFromMain = await invoke("compose_take", { id: "a" });
  out.notifyFromMain = await invoke("compose_notify", { event: 1 });
  out.openA = await invoke("compose_open", { id: "a", title: "  First\tdraft \n", state: "state of a" });
  // Open already: only focused; this text goes nowhere.
  out.openAAgain = await invoke("compose_open", { id: "a", title: "ignored", state: "not for a" });
  out.readyA = await step("a", "ready");
  // Key order as it arrived (the client's result line sorts keys itself).
  out.readyAKeys = [Object.keys(out.readyA), Object.keys(out.readyA.event)];
  out.openB = await invoke("compose_open", { id: "b", title: " \t ", state: "state of b" });
  out.readyB = await step("b", "ready");

  // The X side minimises "a"; its page tells us, and we bring it back.
  await step("a", "hidden");
  out.focusA = await invoke("compose_focus", { id: "a" });
  out.shownA = await step("a", "shown");
  // The X side has seen "a" restored and focused: it resizes this window.
  await until(window, "resize", () => window.innerWidth === 1300);

  out.requestClose = await invoke("compose_request_close");
  // Each window's own close guard may close it before this page's listener
  // there has reported the request, so only the close is waited for.
  for (const id of ["a", "b"]) await seen("compose-closed", (p) => p === id);
  out.focusClosed = await invoke("compose_focus", { id: "a" });
  out.openUrl = await outcome(shell.opener.openUrl("https://example.invalid/from-main"));
  out.events = events;
  return out;
}

// A compose window.
const id = label.slice("compose-".length);
const other = id === "a" ? "b" : "a";
const out = { label };
out.size = [window.innerWidth, window.innerHeight];
out.take = await invoke("compose_take", { id });
out.takeAgain = await invoke("compose_take", { id });
out.takeOther = await invoke("compose_take", { id: other });
out.listMessages = await invoke("list_messages", { accountId: "none", folder: "INBOX" });
out.composeOpen = await invoke("compose_open", { id: "c", title: "", state: "" });
out.composeFocus = await invoke("compose_focus", { id: other });
out.smtpLimits = await invoke("smtp_limits", { accountId: "none" });
out.listAccounts = await invoke("list_accounts");
out.openUrl = await outcome(shell.opener.openUrl("https://example.invalid/from-compose"));

out.closeListen = await outcome(
  shell
    .listen("compose-close-request", async (payload) => {
      await shell.invoke("compose_notify", { event: { step: "closeRequest", payload } });
      await shell.invoke("compose_close");
    })
    .then((off) => typeof off),
);
// Keys out of order: the main window gets them sorted.
out.notify = await invoke("compose_notify", { event: { zeta: 1, step: "ready", alpha: [out.size] } });

if (id === "a") {
  // The X side shrinks this window below its least size, then minimises it.
  (async () => {
    await until(window, "resize", () => window.innerWidth !== out.size[0]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await shell.invoke("compose_set_title", { title: `  Resized\t\n ${window.innerWidth}x${window.innerHeight}  ` });
    await until(document, "visibilitychange", () => document.visibilityState === "hidden");
    await shell.invoke("compose_notify", { event: { step: "hidden" } });
    await until(document, "visibilitychange", () => document.visibilityState === "visible");
    const focused = await Promise.race([
      until(window, "focus", () => document.hasFocus()).then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), 5000)),
    ]);
    await shell.invoke("compose_notify", { event: { step: "shown", focused } });
  })();
} else {
  // Tells the X side that both pages are through their checks.
  out.setTitle = await invoke("compose_set_title", { title: "Second \u0085 draft\u0007ready" });
}
return out;
