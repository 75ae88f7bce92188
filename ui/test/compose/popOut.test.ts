import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toastBus, type Notice } from "../../src/format/notices";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import { composeIdOfWindow, decodeComposeNotice, decodeHandoff, encodeHandoff } from "../../src/compose/popOut";
import { createMailStore } from "../../src/store/mailStore";
import { defaultPrefs } from "../../src/store/prefs";
import type { ComposeState } from "../../src/compose/compose";
import { desktopMailApi } from "../../src/bridge/mailApi";
import { setShellForTesting } from "../../src/bridge/shell";
import { composeCloseWork } from "../../src/compose/ComposeWindow";
import { account, fakeApi, flush, folder, message, startedStore } from "../mailFixtures";
import { fakeShell } from "../fakeShell";

let toasts: Notice[];
let off: () => void;
beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
  toasts = [];
  off = toastBus.subscribe((n) => toasts.push(n));
});
afterEach(() => {
  off();
  setShellForTesting(null);
});

const titles = () => toasts.map((n) => n.title);

function form(extra: Partial<ComposeState> = {}): ComposeState {
  return {
    id: "abc123",
    accountId: "a1",
    mode: "reply",
    to: [{ name: "Sara", email: "sara@example.com" }],
    cc: [],
    bcc: [],
    subject: "Hello",
    html: "<p>Hi</p>",
    attachments: [],
    inReplyTo: "<m4@x>",
    references: ["<m4@x>"],
    showCc: false,
    showBcc: false,
    draft: null,
    source: { accountId: "a1", folder: "INBOX", uid: 4 },
    importance: "high",
    requestReadReceipt: true,
    sending: false,
    savedAt: 5,
    dirty: true,
    ...extra,
  };
}

/** The hand-off text of the form with one field of `compose` (or the record) replaced. */
function handoffWith(field: string, value: unknown, top = false): string {
  const parsed = JSON.parse(encodeHandoff(form())) as Record<string, Record<string, unknown>>;
  if (top) (parsed as Record<string, unknown>)[field] = value;
  else parsed.compose[field] = value;
  return JSON.stringify(parsed);
}

describe("the hand-off of a form", () => {
  it("comes back as it was sent, with sending always false", () => {
    expect(decodeHandoff(encodeHandoff(form({ sending: true })))).toEqual(form());
  });

  it.each([
    ["not JSON", "{"],
    ["version 2", handoffWith("v", 2, true)],
    ["no compose record", handoffWith("compose", [], true)],
    ["an id of 65 characters", handoffWith("id", "a".repeat(65))],
    ["an id with a dot", handoffWith("id", "ab.c")],
    ["an unknown mode", handoffWith("mode", "bounce")],
    ["a subject that is no text", handoffWith("subject", 3)],
    ["a recipient name that is a number", handoffWith("to", [{ name: 5, email: "x@example.com" }])],
    ["a recipient without address", handoffWith("cc", [{ name: null }])],
    ["an attachment without mimeType", handoffWith("attachments", [{ filename: "a.pdf" }])],
    ["references that are not texts", handoffWith("references", [1])],
    ["inReplyTo missing", handoffWith("inReplyTo", undefined)],
    ["a draft with an endless uid", handoffWith("draft", { folder: "Drafts", uid: "1e999" }).replace('"1e999"', "1e999")],
    ["a draft without folder", handoffWith("draft", { uid: 3 })],
    ["a source with a text uid", handoffWith("source", { accountId: "a1", folder: "INBOX", uid: "4" })],
  ])("refuses %s", (_what, text) => {
    expect(decodeHandoff(text)).toBeNull();
  });

  it.each([
    ["importance outside the three values", "importance", "urgent", { importance: "normal" }],
    ["showCc false with addresses in Cc", "cc", [{ name: null, email: "c@example.com" }], { showCc: true }],
    ["showBcc false with addresses in Bcc", "bcc", [{ name: null, email: "b@example.com" }], { showBcc: true }],
    ["a read receipt asked for as text", "requestReadReceipt", "yes", { requestReadReceipt: false }],
    ["dirty given as text", "dirty", "true", { dirty: false }],
    ["savedAt that is no number", "savedAt", "now", { savedAt: null }],
  ])("defaults %s", (_what, field, value, expected) => {
    expect(decodeHandoff(handoffWith(field, value))).toMatchObject(expected);
  });

  it("takes only the name and address of a recipient", () => {
    const got = decodeHandoff(handoffWith("to", [{ name: null, email: "x@example.com", script: "alert(1)" }]));
    expect(got?.to).toEqual([{ name: null, email: "x@example.com" }]);
  });

  it.each([
    ["?compose=abc_D-9", "abc_D-9"],
    ["?compose=" + "a".repeat(64), "a".repeat(64)],
    ["?compose=" + "a".repeat(65), null],
    ["?compose=a.b", null],
    ["?compose=", null],
    ["", null],
  ])("the window address %s names the compose id %s", (search, id) => {
    expect(composeIdOfWindow(search)).toBe(id);
  });
});

describe("notices from a compose window", () => {
  const draft = { folder: "Drafts", uid: 7 };
  it.each([
    ["draftSaved", { type: "draftSaved", accountId: "a1", draft }, { type: "draftSaved", accountId: "a1", draft }],
    ["draftSaved with a bad draft", { type: "draftSaved", accountId: "a1", draft: { folder: 1 } }, { type: "draftSaved", accountId: "a1", draft: null }],
    ["draftRemoved", { type: "draftRemoved", accountId: "a1", draft: { ...draft, extra: 1 } }, { type: "draftRemoved", accountId: "a1", draft }],
    ["draftRemoved without a draft", { type: "draftRemoved", accountId: "a1", draft: null }, null],
    [
      "sent with a malformed source",
      { type: "sent", accountId: "a1", mode: "reply", source: { accountId: "a1", folder: "INBOX" }, draft: null },
      { type: "sent", accountId: "a1", mode: "reply", source: null, draft: null },
    ],
    ["sent with an unknown mode", { type: "sent", accountId: "a1", mode: "bounce", source: null, draft: null }, null],
    ["sent with a bad draft", { type: "sent", accountId: "a1", mode: "new", source: null, draft: { folder: "Drafts" } }, null],
    ["scheduled", { type: "scheduled", accountId: "a1", sendAt: "2027-01-01T08:00:00Z" }, { type: "scheduled", accountId: "a1", sendAt: "2027-01-01T08:00:00Z" }],
    ["scheduled without a time", { type: "scheduled", accountId: "a1", sendAt: 5 }, null],
    ["an unknown type", { type: "deleteAll", accountId: "a1" }, null],
    ["no account", { type: "draftSaved", draft }, null],
    ["not a record", "draftSaved", null],
  ])("%s", (_what, value, expected) => {
    expect(decodeComposeNotice(value)).toEqual(expected);
  });
});

const FOLDERS = [folder("INBOX", "inbox"), folder("Drafts", "drafts"), folder("Sent", "sent")];

/** A main window with a reply handed to a window of its own; answers the compose id. */
async function mainWithPopOut() {
  const started = await startedStore({ folders: FOLDERS, pages: { INBOX: [message(4)] } }, { undoSendSeconds: 0 });
  await started.store.startCompose("reply", 4, { popOut: true });
  await flush();
  const [id, title] = started.api.popOut.open.mock.calls[0];
  return { ...started, id, title };
}

describe("the main window's reports from its compose windows", () => {
  it("opens the window with the subject as title, keeps no form here and offers to bring the window to front", async () => {
    const { store, api, id, title } = await mainWithPopOut();
    expect(title).toBe("RE: Subject 4");
    expect(store.getState().compose).toBeNull();
    const notice = toasts.find((n) => n.title === "Message open in another window")!;
    expect(notice.action?.label).toBe("Bring to front");
    notice.action!.run();
    expect(api.popOut.focus).toHaveBeenCalledWith(id);
  });

  it("deletes a draft only when that window reported it and it lies in Drafts", async () => {
    const { api, emitCompose, id } = await mainWithPopOut();
    emitCompose(id, { type: "draftSaved", accountId: "a1", draft: { folder: "Drafts", uid: 7 } });
    emitCompose(id, { type: "draftSaved", accountId: "a1", draft: { folder: "INBOX", uid: 4 } });
    for (const notice of [
      { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 8 } }, // never reported
      { type: "draftRemoved", accountId: "a1", draft: { folder: "INBOX", uid: 4 } }, // reported, but not in Drafts
      { type: "draftRemoved", accountId: "a2", draft: { folder: "Drafts", uid: 7 } }, // an account the window lacks
      { type: "draftRemoved", accountId: "a1", draft: "Drafts/7" }, // no draft at all
    ]) {
      emitCompose(id, notice);
    }
    emitCompose("someone-else", { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 7 } });
    await flush();
    expect(api.deleteMessages).not.toHaveBeenCalled();
    emitCompose(id, { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 7 } });
    emitCompose(id, { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 7 } });
    await flush();
    expect(api.deleteMessages.mock.calls).toEqual([["a1", "Drafts", [7]]]);
  });

  it.each([
    ["the handed-over source", { accountId: "a1", folder: "INBOX", uid: 4 }, true],
    ["another message", { accountId: "a1", folder: "INBOX", uid: 5 }, false],
    ["the source under another account name", { accountId: "a2", folder: "INBOX", uid: 4 }, false],
  ])("a sent report naming %s marks answered: %s", async (_what, source, marked) => {
    const { api, emitCompose, id } = await mainWithPopOut();
    emitCompose(id, { type: "sent", accountId: "a1", mode: "reply", source, draft: null });
    await flush();
    expect(titles()).toContain("Message sent");
    expect(api.setFlags.mock.calls).toEqual(marked ? [["a1", "INBOX", [4], { answered: true }]] : []);
  });

  it("ignores a second sent report of the same window", async () => {
    const { api, emitCompose, id } = await mainWithPopOut();
    const sent = { type: "sent", accountId: "a1", mode: "reply", source: { accountId: "a1", folder: "INBOX", uid: 4 }, draft: null };
    emitCompose(id, sent);
    emitCompose(id, sent);
    await flush();
    expect(titles().filter((x) => x === "Message sent")).toHaveLength(1);
    expect(api.setFlags).toHaveBeenCalledTimes(1);
  });

  it("a window that cannot open leaves the form here with a warning, and its reports are not trusted", async () => {
    const started = await startedStore({ folders: FOLDERS });
    started.api.popOut.open.mockResolvedValueOnce(false);
    await started.store.startCompose("new", null, { popOut: true });
    const here = started.store.getState().compose!;
    expect(here).not.toBeNull();
    expect(started.store.getState().ribbonTab).toBe("message");
    expect(titles()).toEqual(["Could not open a new window. You can keep writing here."]);
    started.emitCompose(here.id, { type: "draftSaved", accountId: "a1", draft: { folder: "Drafts", uid: 9 } });
    started.emitCompose(here.id, { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 9 } });
    await flush();
    expect(started.api.deleteMessages).not.toHaveBeenCalled();
  });
});

describe("moving the open form into a window", () => {
  it("waits for the save under way and hands over the form with the draft it saved", async () => {
    const started = await startedStore({ folders: FOLDERS });
    let finishSave!: (ref: { folder: string; uid: number }) => void;
    started.api.saveDraft.mockImplementationOnce(() => new Promise((r) => (finishSave = r)));
    let handoff: string | null = null;
    started.api.popOut.open.mockImplementationOnce(async (_id, _title, state) => {
      handoff = await state();
      return true;
    });
    await started.store.startCompose("new");
    started.store.updateCompose({ to: [{ name: null, email: "sara@example.com" }], subject: "Plan" });
    void started.store.saveDraftNow();
    const moving = started.store.openComposeWindow();
    await flush();
    expect(handoff).toBeNull();
    finishSave({ folder: "Drafts", uid: 42 });
    expect(await moving).toBe(true);
    const handed = decodeHandoff(handoff)!;
    expect(handed).toMatchObject({ subject: "Plan", draft: { folder: "Drafts", uid: 42 }, sending: false });
    expect(started.api.saveDraft).toHaveBeenCalledTimes(1);
    expect(started.store.getState().compose).toBeNull();
    // The window replacing that draft reports it gone: the main window knows it as the window's own.
    started.emitCompose(handed.id, { type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 42 } });
    await flush();
    expect(started.api.deleteMessages).toHaveBeenCalledWith("a1", "Drafts", [42]);
  });

  it("a hand-off the native side refuses as too large brings the form back as it was", async () => {
    const started = await startedStore({ folders: FOLDERS });
    started.api.popOut.open.mockImplementationOnce(async (_id, _title, state) => {
      await state();
      return false; // compose_open answered tooLarge
    });
    await started.store.startCompose("new");
    started.store.updateCompose({ html: "<p>Long text</p>" });
    expect(await started.store.openComposeWindow()).toBe(false);
    expect(started.store.getState().compose).toMatchObject({ html: "<p>Long text</p>", draft: { folder: "Drafts", uid: 1 }, sending: false });
    expect(titles()).toContain("Could not open a new window. You can keep writing here.");
  });

  it("a sending form cannot be moved", async () => {
    const started = await startedStore({ folders: FOLDERS });
    await started.store.startCompose("new");
    started.store.updateCompose({ sending: true });
    expect(await started.store.openComposeWindow()).toBe(false);
    expect(started.api.popOut.open).not.toHaveBeenCalled();
  });
});

/** A compose window's store started with the given hand-off. */
async function composeWindow(handoff: string | null | Error, accounts = [account()]) {
  const fake = fakeApi({ accounts, folders: FOLDERS });
  if (handoff instanceof Error) fake.api.popOut.take.mockRejectedValue({ code: "network", message: "gone" });
  else fake.api.popOut.take.mockResolvedValue(handoff);
  const store = createMailStore({ ...defaultPrefs(), lang: "en", undoSendSeconds: 0 });
  await store.initPopOut(fake.api, "abc123");
  return { store, ...fake };
}

describe("a compose window's start", () => {
  it("takes its form once, however often it starts, and fetches the account's size limit", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form()));
    await store.initPopOut(api, "abc123");
    expect(api.popOut.take).toHaveBeenCalledTimes(1);
    expect(api.listAccounts).toHaveBeenCalledTimes(1);
    const s = store.getState();
    expect(s.compose).toEqual(form());
    expect(s).toMatchObject({ ready: true, popOutMissing: false, ribbonTab: "message" });
    expect(api.smtpLimits).toHaveBeenCalledWith("a1");
    expect(api.onEvent).not.toHaveBeenCalled();
    expect(api.popOut.listen).not.toHaveBeenCalled();
  });

  it("asks for its form with its accounts, and shows the form once both are in", async () => {
    const fake = fakeApi({ accounts: [account()], folders: FOLDERS });
    let answer!: (accounts: ReturnType<typeof account>[]) => void;
    fake.api.listAccounts.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    fake.api.popOut.take.mockResolvedValue(encodeHandoff(form()));
    const store = createMailStore({ ...defaultPrefs(), lang: "en", undoSendSeconds: 0 });
    const started = store.initPopOut(fake.api, "abc123");
    expect(fake.api.popOut.take).toHaveBeenCalledWith("abc123");
    await flush();
    expect(store.getState()).toMatchObject({ compose: null, ready: false });
    answer([account()]);
    await started;
    expect(store.getState()).toMatchObject({ compose: form(), popOutMissing: false, ready: true });
  });

  it("a failing account list shows the missing view, whatever the take answered", async () => {
    const fake = fakeApi({ accounts: [account()], folders: FOLDERS });
    fake.api.listAccounts.mockRejectedValue({ code: "network", message: "gone" });
    fake.api.popOut.take.mockResolvedValue(encodeHandoff(form()));
    const store = createMailStore({ ...defaultPrefs(), lang: "en", undoSendSeconds: 0 });
    await store.initPopOut(fake.api, "abc123");
    expect(store.getState()).toMatchObject({ compose: null, popOutMissing: true, ready: true });
    expect(toasts.length).toBe(1);
  });

  it.each([
    ["no hand-off", null],
    ["a hand-off for another window", encodeHandoff(form({ id: "other" }))],
    ["a hand-off of an account this program lacks", encodeHandoff(form({ accountId: "gone" }))],
    ["a hand-off that does not validate", handoffWith("v", 2, true)],
    ["a failing take", new Error()],
  ])("%s shows the missing view", async (_what, handoff) => {
    const { store } = await composeWindow(handoff);
    expect(store.getState()).toMatchObject({ compose: null, popOutMissing: true, ready: true });
    expect(toasts.length).toBe(handoff instanceof Error ? 1 : 0);
  });
});

describe("a compose window reports instead of doing the main window's work", () => {
  it("a saved draft is reported; nothing is listed or deleted here", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form({ mode: "new", source: null })));
    await store.saveDraftNow();
    await flush();
    expect(api.popOut.notify).toHaveBeenCalledWith({ type: "draftSaved", accountId: "a1", draft: { folder: "Drafts", uid: 1 } });
    expect(api.listFolders).not.toHaveBeenCalled();
  });

  it("discarding a saved new message asks the main window to remove its draft, then closes", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form({ mode: "new", source: null, draft: { folder: "Drafts", uid: 3 } })));
    let delivered!: () => void;
    api.popOut.notify.mockImplementationOnce(() => new Promise<undefined>((r) => (delivered = () => r(undefined))));
    const discarding = store.discardCompose();
    await flush();
    expect(api.popOut.close).not.toHaveBeenCalled();
    delivered();
    await discarding;
    expect(api.popOut.notify).toHaveBeenCalledWith({ type: "draftRemoved", accountId: "a1", draft: { folder: "Drafts", uid: 3 } });
    expect(api.deleteMessages).not.toHaveBeenCalled();
    expect(api.popOut.close).toHaveBeenCalled();
  });

  it("a sent message is reported with its source and replaced draft, and the window closes", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form({ draft: { folder: "Drafts", uid: 3 } })));
    let delivered!: () => void;
    api.popOut.notify.mockImplementationOnce(() => new Promise<undefined>((r) => (delivered = () => r(undefined))));
    expect(await store.sendCompose()).toBe(true);
    await flush();
    expect(api.send.mock.calls[0][2]).toEqual({ folder: "Drafts", uid: 3 });
    // Closing before the report is out would lose it with the window.
    expect(api.popOut.close).not.toHaveBeenCalled();
    delivered();
    await flush();
    expect(api.popOut.notify).toHaveBeenCalledWith({
      type: "sent",
      accountId: "a1",
      mode: "reply",
      source: { accountId: "a1", folder: "INBOX", uid: 4 },
      draft: { folder: "Drafts", uid: 3 },
    });
    expect(api.setFlags).not.toHaveBeenCalled();
    expect(api.popOut.close).toHaveBeenCalled();
  });
});

describe("a message scheduled in a compose window", () => {
  it("is reported once it is saved with its time, and then the window closes", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form()));
    expect(await store.scheduleCompose("2027-01-04T08:00:00.000Z")).toBe(true);
    await flush();
    expect(api.popOut.notify).toHaveBeenCalledWith({ type: "scheduled", accountId: "a1", sendAt: "2027-01-04T08:00:00.000Z" });
    expect(api.popOut.close).toHaveBeenCalled();
    expect(store.getState().compose).toBeNull();
  });

  it("the main window shows the time and forgets the window", async () => {
    const { api, emitCompose, id } = await mainWithPopOut();
    emitCompose(id, { type: "scheduled", accountId: "a1", sendAt: "2027-01-04T08:00:00.000Z" });
    emitCompose(id, { type: "sent", accountId: "a1", mode: "reply", source: { accountId: "a1", folder: "INBOX", uid: 4 }, draft: null });
    await flush();
    expect(titles().some((x) => x.startsWith("Scheduled for"))).toBe(true);
    expect(titles()).not.toContain("Message sent");
    expect(api.setFlags).not.toHaveBeenCalled();
  });
});

describe("closing a compose window", () => {
  const asks = (save: boolean) => ({ save: vi.fn(async () => save), quit: vi.fn(async () => true) });

  it.each([
    ["user, saving", "user", true, true, true],
    ["user, keeping on editing", "user", false, false, false],
    ["the main window quitting", "app", false, true, true],
  ] as const)("with changes, %s", async (_what, reason, answer, saved, closes) => {
    const { store, api } = await composeWindow(encodeHandoff(form()));
    const ask = asks(answer);
    expect(await composeCloseWork(store, reason, ask)).toBe(closes);
    expect(ask.save).toHaveBeenCalledTimes(reason === "user" ? 1 : 0);
    expect(api.saveDraft).toHaveBeenCalledTimes(saved ? 1 : 0);
  });

  it.each(["user", "app"] as const)("a failed save keeps the window open with the failure shown and the text kept (%s)", async (reason) => {
    const { store, api } = await composeWindow(encodeHandoff(form()));
    api.saveDraft.mockRejectedValueOnce({ code: "protocol", message: "NO [NOPERM] no insert right" });
    expect(await composeCloseWork(store, reason, asks(true))).toBe(false);
    expect(store.getState().compose).toMatchObject({ html: "<p>Hi</p>", dirty: true });
    const shown = toasts.find((n) => n.intent === "error")!;
    expect(shown.title).toContain("no insert right");
    expect(api.popOut.close).not.toHaveBeenCalled();
  });

  it("a form being sent keeps the window; a form without changes closes without a question", async () => {
    const { store, api } = await composeWindow(encodeHandoff(form({ dirty: false })));
    const ask = asks(true);
    expect(await composeCloseWork(store, "user", ask)).toBe(true);
    expect(ask.save).not.toHaveBeenCalled();
    expect(api.saveDraft).not.toHaveBeenCalled();
    store.updateCompose({ sending: true });
    expect(await composeCloseWork(store, "user", ask)).toBe(false);
  });
});

describe("the compose-window bridge", () => {
  it("waits for the hand-off text before opening, and closes a window only when its guard allows", async () => {
    const fake = fakeShell();
    setShellForTesting(fake.shell);
    const bridge = desktopMailApi().popOut;
    let release!: () => void;
    const opening = bridge.open("abc", "New message", () => new Promise<string>((r) => (release = () => r("{}"))));
    await flush();
    expect(fake.calls.some((c) => c.cmd === "compose_open")).toBe(false);
    release();
    expect(await opening).toBe(true);
    expect(fake.calls.find((c) => c.cmd === "compose_open")?.args).toEqual({ id: "abc", title: "New message", state: "{}" });

    const reasons: string[] = [];
    let allow = false;
    const remove = bridge.guardClose(async (reason) => {
      reasons.push(reason);
      return allow;
    });
    await flush();
    const event = await fake.requestClose();
    expect(event.prevented).toBe(true);
    expect(fake.calls.some((c) => c.cmd === "compose_close")).toBe(false);
    allow = true;
    fake.emit("compose-close-request", null);
    await flush();
    expect(reasons).toEqual(["user", "app"]);
    expect(fake.calls.filter((c) => c.cmd === "compose_close")).toHaveLength(1);
    remove();
    expect(fake.listenerCount("compose-close-request")).toBe(0);
  });
});
