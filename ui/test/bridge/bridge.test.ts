import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setShellForTesting } from "../../src/bridge/shell";
import { composeIdOf, desktopMailApi, subscribe, waitOrAsk } from "../../src/bridge/mailApi";
import { errorText, isCommandError } from "../../src/bridge/errors";
import { textsFor } from "../../src/texts/translate";
import { fakeShell } from "../fakeShell";

const flush = () => new Promise((r) => setTimeout(r, 0));
const t = textsFor("en");

let fake: ReturnType<typeof fakeShell>;
beforeEach(() => {
  fake = fakeShell({ pick_mail_files: () => [] });
  setShellForTesting(fake.shell);
});
afterEach(() => {
  setShellForTesting(null);
  vi.useRealTimers();
});

describe("command operations", () => {
  it("send optional arguments as null and the list defaults", async () => {
    const api = desktopMailApi();
    await api.listMessages("a", "INBOX");
    await api.search("a", "x");
    await api.send("a", { subject: "s" });
    await api.listContacts();
    await api.listAccounts();
    expect(fake.calls).toEqual([
      { cmd: "list_messages", args: { accountId: "a", folder: "INBOX", beforeUid: null, limit: 50 } },
      { cmd: "search", args: { accountId: "a", query: "x", folder: null } },
      { cmd: "send_message", args: { accountId: "a", message: { subject: "s" }, draft: null } },
      { cmd: "list_contacts", args: { query: null } },
      { cmd: "list_accounts", args: undefined },
    ]);
  });

  it("pass a failure through unchanged", async () => {
    const failure = { code: "notFound", message: "Unknown account" };
    fake.shell.invoke.mockRejectedValueOnce(failure);
    await expect(desktopMailApi().getMessage("a", "INBOX", 3)).rejects.toBe(failure);
  });
});

describe("mail jobs", () => {
  it("import after a cancelled dialog answers empty without importing", async () => {
    const result = await desktopMailApi().importMail("a", "INBOX", { onProgress: () => undefined });
    expect(result).toEqual({ imported: 0, skipped: 0, errors: [] });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pick_mail_files"]);
    expect(fake.shell.listen).not.toHaveBeenCalled();
  });

  it("a Stop pressed while the file dialog is open imports nothing", async () => {
    let answer!: (paths: string[]) => void;
    fake.shell.invoke.mockImplementation(async (cmd: string, args?: object) => {
      fake.calls.push({ cmd, args });
      if (cmd === "pick_mail_files") return new Promise<string[]>((r) => (answer = r));
      return { imported: 3, skipped: 0, errors: [] };
    });
    const abort = new AbortController();
    const job = desktopMailApi().importMail("a", "INBOX", { signal: abort.signal, onProgress: () => undefined });
    await flush();
    abort.abort();
    answer(["/home/u/old.mbox"]);
    expect(await job).toEqual({ imported: 0, skipped: 0, errors: [] });
    expect(fake.calls.map((c) => c.cmd)).toEqual(["pick_mail_files"]);
    expect(fake.listenerCount("mail-job-progress")).toBe(0);
  });

  it("export hears only its own progress, cancels on abort and unsubscribes at the end", async () => {
    let finish!: () => void;
    fake.shell.invoke.mockImplementation(async (cmd: string, args?: object) => {
      fake.calls.push({ cmd, args });
      if (cmd === "export_folder") await new Promise<void>((r) => (finish = r));
      return null;
    });
    const progress: number[] = [];
    const abort = new AbortController();
    const job = desktopMailApi().exportFolder("a", "INBOX", "mbox", {
      signal: abort.signal,
      onProgress: (n) => progress.push(n),
    });
    await flush();
    expect(fake.listenerCount("mail-job-progress")).toBe(1);
    fake.emit("mail-job-progress", { job: "import", done: 7 });
    fake.emit("mail-job-progress", { job: "export", done: 50 });
    abort.abort();
    finish();
    await job;
    expect(progress).toEqual([50]);
    expect(fake.calls.map((c) => c.cmd)).toEqual(["export_folder", "cancel_mail_job"]);
    expect(fake.listenerCount("mail-job-progress")).toBe(0);
  });
});

describe("events, badge, notifications and links", () => {
  it("an unsubscribe before registration still removes the listener", async () => {
    const sub = subscribe("mail-event", () => undefined);
    sub.off();
    await sub.ready;
    expect(fake.listenerCount("mail-event")).toBe(0);
  });

  it("delivers mail events to the handler", async () => {
    const seen: unknown[] = [];
    const off = desktopMailApi().onEvent((e) => seen.push(e));
    await flush();
    fake.emit("mail-event", { type: "folderChanged", accountId: "a", folder: "INBOX" });
    off();
    fake.emit("mail-event", { type: "folderChanged", accountId: "a", folder: "Sent" });
    expect(seen).toEqual([{ type: "folderChanged", accountId: "a", folder: "INBOX" }]);
  });

  it.each([
    [4, 4],
    [0, undefined],
    [-3, undefined],
  ])("setBadge(%i) sets %j", async (count, sent) => {
    desktopMailApi().setBadge(count);
    await flush();
    expect(fake.shell.window.setBadgeCount).toHaveBeenCalledWith(sent);
  });

  it("asks for notification permission once and, refused, never shows or asks again", async () => {
    const api = desktopMailApi();
    api.notify("New mail", "from Ali");
    await flush();
    api.notify("New mail", "again");
    await flush();
    expect(fake.shell.notification.requestPermission).toHaveBeenCalledTimes(1);
    expect(fake.shell.notification.sendNotification).not.toHaveBeenCalled();
  });

  it("shows notifications once granted", async () => {
    fake.shell.notification.isPermissionGranted.mockResolvedValue(true);
    const api = desktopMailApi();
    api.notify("New mail", "from Ali");
    await flush();
    expect(fake.shell.notification.sendNotification).toHaveBeenCalledWith({ title: "New mail", body: "from Ali" });
  });

  it("opens a link without reporting a refusal", async () => {
    fake.shell.opener.openUrl.mockRejectedValueOnce("Not allowed to open url file:///etc");
    desktopMailApi().openLink("file:///etc");
    await flush();
    expect(fake.shell.opener.openUrl).toHaveBeenCalledWith("file:///etc");
  });
});

describe("compose windows", () => {
  it("open reports false and adds nothing when the command fails", async () => {
    fake.shell.invoke.mockRejectedValueOnce({ code: "busy", message: "Too many windows are opening at once" });
    const api = desktopMailApi();
    expect(await api.popOut.open("x1", "New", () => "{}")).toBe(false);
    await api.popOut.closeAll();
    expect(fake.calls.map((c) => c.cmd)).not.toContain("compose_request_close");
  });

  it("a window that hears its compose windows follows their closing from then on, so its first open waits for no listener", async () => {
    const api = desktopMailApi();
    api.popOut.listen(() => undefined);
    await vi.waitFor(() => expect(fake.listenerCount("compose-closed")).toBe(1));
    // A listener asked for from now on never answers: an open that waited for one would never ask for its window.
    fake.shell.listen.mockImplementation(() => new Promise(() => undefined));
    void api.popOut.open("a", "A", () => "{}");
    await vi.waitFor(() => expect(fake.calls.map((c) => c.cmd)).toContain("compose_open"));
    expect(fake.listenerCount("compose-closed")).toBe(1);
  });

  it("closeAll waits for every window to report closed, at most 20 s", async () => {
    vi.useFakeTimers();
    const api = desktopMailApi();
    await api.popOut.open("a", "A", () => "{}");
    await api.popOut.open("b", "B", () => "{}");
    let done = false;
    const all = api.popOut.closeAll().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(0);
    fake.emit("compose-closed", "a");
    await vi.advanceTimersByTimeAsync(19_000);
    expect(done).toBe(false);
    fake.emit("compose-closed", "b");
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);

    await api.popOut.open("c", "C", () => "{}");
    const timedOut = api.popOut.closeAll();
    await vi.advanceTimersByTimeAsync(20_000);
    await expect(timedOut).resolves.toBeUndefined();
    await all;
  });
});

describe("waitOrAsk and the close guard", () => {
  it("asks every period until the work ends", async () => {
    vi.useFakeTimers();
    let finish!: () => void;
    const work = () => new Promise<void>((r) => (finish = r));
    const question = vi.fn(async () => false);
    let done = false;
    const run = waitOrAsk(work, question).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(15_000);
    expect(question).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(15_000);
    expect(question).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(10_000);
    finish();
    await run;
    expect(done).toBe(true);
  });

  it("stops on a yes, a failed question, or after one period without a question", async () => {
    vi.useFakeTimers();
    const never = () => new Promise<void>(() => undefined);
    for (const question of [async () => true, async () => Promise.reject(new Error("gone")), undefined]) {
      const run = waitOrAsk(never, question);
      await vi.advanceTimersByTimeAsync(15_000);
      await expect(run).resolves.toBeUndefined();
    }
  });

  it("prevents the default close, ignores a second request, then destroys", async () => {
    let finish!: () => void;
    const api = desktopMailApi();
    api.beforeClose(() => new Promise<void>((r) => (finish = r)));
    await flush();
    const first = fake.requestClose();
    const second = await fake.requestClose();
    expect(second.prevented).toBe(true);
    finish();
    const event = await first;
    expect(event.prevented).toBe(true);
    expect(fake.shell.window.destroy).toHaveBeenCalledTimes(1);
  });

  it("keeps the window when the work answers false, and closes on the next request that succeeds", async () => {
    const api = desktopMailApi();
    const answers = [false, true];
    api.beforeClose(async () => answers.shift());
    await flush();
    await fake.requestClose();
    expect(fake.shell.window.destroy).not.toHaveBeenCalled();
    await fake.requestClose();
    expect(fake.shell.window.destroy).toHaveBeenCalledTimes(1);
  });
});

describe("errorText", () => {
  it.each([
    ["an own-text code, whatever its message", { code: "auth", message: "LOGIN failed" }, "The email or password is incorrect."],
    ["another code with its message", { code: "badRequest", message: "No files were chosen" }, "Something went wrong: No files were chosen"],
    ["a plain-text refusal", "Command list_messages not allowed by ACL", "Something went wrong: Command list_messages not allowed by ACL"],
    ["an exception of the interface", new Error("MailApi not initialised"), "Something went wrong: MailApi not initialised"],
    ["tooLarge without a path of its own", { code: "tooLarge", message: "The picture is larger than 8 MB" }, "Something went wrong: The picture is larger than 8 MB"],
  ])("%s", (_, failure, text) => {
    expect(errorText(failure, t)).toBe(text);
  });

  it("gives tooLarge the text of the path that hit the limit", () => {
    const tooLarge = { code: "tooLarge", message: "The signatures are too large" };
    expect(errorText(tooLarge, t, { tooLarge: "err_tooLarge" })).toMatch(/^Your signatures are too large/);
    expect(errorText(tooLarge, t, { tooLarge: "tplTooLarge" })).toMatch(/^Your templates are too large/);
    expect(errorText(tooLarge, t, { tooLarge: "ctTooLarge" })).toMatch(/^Your contacts are too large/);
  });

  it("tells command errors from other failures", () => {
    expect(isCommandError({ code: "x", message: "y" })).toBe(true);
    expect(isCommandError({ code: "x" })).toBe(false);
    expect(isCommandError(null)).toBe(false);
    expect(isCommandError("text")).toBe(false);
  });
});

describe("compose id of the page address", () => {
  it.each([
    ["?compose=abc_DEF-1", "abc_DEF-1"],
    [`?compose=${"a".repeat(64)}`, "a".repeat(64)],
    [`?compose=${"a".repeat(65)}`, null],
    ["?compose=a.b", null],
    ["?compose=", null],
    ["", null],
  ])("%s", (search, id) => {
    expect(composeIdOf(search)).toBe(id);
  });
});
