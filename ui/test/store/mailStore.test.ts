import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { toastBus, type Notice } from "../../src/format/notices";
import { compareByInstant, filteredMessages, listKey, mergeMessages, visibleMessages, visibleThreads } from "../../src/store/views";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import { account, fakeApi, flush, folder, message, startedStore } from "../mailFixtures";
import { createMailStore, type MailState } from "../../src/store/mailStore";
import { defaultPrefs } from "../../src/store/prefs";
import type { MessageSummary } from "../../src/bridge/types";
import type { AddressBook } from "../../src/people/addressBook";

let toasts: Notice[];
let off: () => void;
beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
  toasts = [];
  off = toastBus.subscribe((n) => toasts.push(n));
});
afterEach(() => off());

const st = (store: { getState(): MailState }) => store.getState();
const inboxOf = (store: { getState(): MailState }) => st(store).lists[listKey("a1", "INBOX")];

describe("ordering conversations and merged lists", () => {
  it.each([
    ["an earlier instant written in a later zone", "2026-03-01T10:00:00+03:00", "2026-03-01T08:30:00Z", -1],
    ["one instant in two spellings falls back to the UID", "2026-03-01T08:00:00Z", "2026-03-01T10:00:00+02:00", -1],
    ["an empty date goes first", "", "2026-03-01T08:00:00Z", -1],
    ["an unreadable date goes first", "yesterday-ish", "1999-01-01T00:00:00Z", -1],
    ["a readable date after an unreadable one", "2026-03-01T08:00:00Z", "not a date", 1],
  ])("%s", (_name, a, b, sign) => {
    expect(Math.sign(compareByInstant({ date: a, uid: 1 }, { date: b, uid: 2 }))).toBe(sign);
  });

  it("merges one record per message, the second list winning, oldest first", () => {
    const older = message(5, { date: "2026-03-01T12:00:00+05:00" });
    const newer = message(3, { date: "2026-03-01T08:00:00Z" });
    const updated = { ...older, subject: "changed" };
    const merged = mergeMessages([newer, older], [updated]);
    expect(merged.map((m) => m.uid)).toEqual([5, 3]);
    expect(merged[0].subject).toBe("changed");
  });
});

describe("start and folders", () => {
  it("starts ready with no account, no folder and no notice", async () => {
    const { store } = await startedStore({ accounts: [] });
    expect(st(store).ready).toBe(true);
    expect(st(store).current).toBeNull();
    expect(toasts).toEqual([]);
  });

  it("lists the accounts, loads folders and opens the first inbox", async () => {
    const { store, api } = await startedStore({
      folders: [folder("Inbox", "inbox", { unread: 4 })],
      pages: { Inbox: [message(2, { folder: "Inbox" })] },
    });
    expect(st(store).current).toEqual({ accountId: "a1", folder: "Inbox" });
    expect(st(store).lists[listKey("a1", "Inbox")].items).toHaveLength(1);
    expect(api.setBadge).toHaveBeenLastCalledWith(4);
  });

  it.each([
    ["at start", "start"],
    ["after signing in", "sign-in"],
  ])("keeps the user in People when the first inbox is chosen %s while the folders were coming", async (_name, road) => {
    const fake = fakeApi({ accounts: road === "start" ? [account()] : [] });
    let release: () => void = () => {};
    fake.api.listFolders.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([folder("INBOX", "inbox")]))),
    );
    const store = createMailStore({ ...defaultPrefs(), lang: "en" }, () => 1_000_000);
    const started = store.init(fake.api);
    let signedIn: Promise<void> = Promise.resolve();
    if (road === "sign-in") {
      await started;
      signedIn = store.addAccount("me@example.com", "pw");
    }
    await flush();
    store.setView("people");
    release();
    await started;
    await signedIn;
    await flush();
    expect(st(store).view).toBe("people");
    expect(st(store).current).toEqual({ accountId: "a1", folder: "INBOX" });
    // A folder the user picks still brings the mail view back.
    store.selectFolder("a1", "INBOX");
    expect(st(store).view).toBe("mail");
  });

  it("is ready with the first inbox's rows while the folder lists are still coming", async () => {
    const fake = fakeApi({ pages: { INBOX: [message(2), message(1)] } });
    let release: () => void = () => {};
    fake.api.listFolders.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([folder("INBOX", "inbox"), folder("Sent", "sent")]))),
    );
    const store = createMailStore({ ...defaultPrefs(), lang: "en" }, () => 1_000_000);
    const started = store.init(fake.api);
    await flush();
    expect(st(store).ready).toBe(true);
    expect(st(store).current).toEqual({ accountId: "a1", folder: "INBOX" });
    expect(inboxOf(store).items.map((m: { uid: number }) => m.uid)).toEqual([2, 1]);
    expect(st(store).folders.a1).toBeUndefined();
    release();
    await started;
    expect(st(store).folders.a1.map((f: { path: string }) => f.path)).toEqual(["INBOX", "Sent"]);
    expect(st(store).current).toEqual({ accountId: "a1", folder: "INBOX" });
  });

  it.each([
    ["stays where it was", null, "Inbox"],
    ["went to another folder", "Archive", "Archive"],
  ])("once the folders name the inbox otherwise, a user who %s is shown that folder", async (_name, picked, shown) => {
    const fake = fakeApi({ pages: { Inbox: [message(2, { folder: "Inbox" })] } });
    let release: () => void = () => {};
    fake.api.listFolders.mockImplementationOnce(
      () => new Promise((resolve) => (release = () => resolve([folder("Inbox", "inbox"), folder("Archive", "archive")]))),
    );
    const store = createMailStore({ ...defaultPrefs(), lang: "en" }, () => 1_000_000);
    const started = store.init(fake.api);
    await flush();
    expect(st(store).ready).toBe(true);
    if (picked) store.selectFolder("a1", picked);
    release();
    await started;
    expect(st(store).current).toEqual({ accountId: "a1", folder: shown });
  });

  it("turns folder failures into the sync state and recovers on the next load", async () => {
    const { store, api } = await startedStore();
    api.listFolders.mockRejectedValueOnce({ code: "auth", message: "no" });
    await store.refreshFolders("a1");
    expect(st(store).sync.a1).toBe("error");
    api.listFolders.mockRejectedValueOnce({ code: "network", message: "down" });
    await store.refreshFolders("a1");
    expect(st(store).sync.a1).toBe("offline");
    await store.refreshFolders("a1");
    expect(st(store).sync.a1).toBe("idle");
    expect(toasts).toEqual([]);
  });

  it.each([
    ["a list", () => Promise.resolve([folder("INBOX", "inbox", { unread: 9 })])],
    ["a failure", () => Promise.reject({ code: "network", message: "down" })],
  ])("keeps the newer folder list when %s asked before it answers after it", async (_name, late) => {
    const { store, api } = await startedStore();
    const syncBefore = st(store).sync.a1;
    let answerFirst: () => void = () => undefined;
    api.listFolders.mockImplementationOnce(() => new Promise<void>((go) => (answerFirst = go)).then(late));
    api.listFolders.mockImplementationOnce(() => Promise.resolve([folder("INBOX", "inbox", { unread: 2 }), folder("New")]));
    const first = store.refreshFolders("a1");
    await store.refreshFolders("a1");
    answerFirst();
    await first;
    expect(st(store).folders.a1.map((f) => [f.path, f.unread])).toEqual([
      ["INBOX", 2],
      ["New", 0],
    ]);
    expect(st(store).sync.a1).toBe(syncBefore);
  });

  it("keeps the newer page when a refresh of the list asked before it answers after it", async () => {
    const all = [message(3), message(2), message(1)];
    const { store, api } = await startedStore({ pages: { INBOX: all } });
    expect(inboxOf(store).items.map((m) => m.uid)).toEqual([3, 2, 1]);
    let answerFirst: () => void = () => undefined;
    api.listMessages.mockImplementationOnce(() => new Promise<void>((go) => (answerFirst = go)).then(() => all));
    api.listMessages.mockImplementationOnce(() => Promise.resolve([message(2), message(1)]));
    const first = store.refreshList("a1", "INBOX");
    await store.refreshList("a1", "INBOX");
    answerFirst();
    await first;
    expect(inboxOf(store).items.map((m) => m.uid)).toEqual([2, 1]);
  });

  it("creates a top-level folder under INBOX on servers that keep folders there", async () => {
    const { store, api } = await startedStore({
      folders: [folder("INBOX", "inbox", { delimiter: "." }), folder("INBOX.Sent", "sent", { delimiter: "." })],
    });
    expect(await store.createFolder("a1", "Projects")).toBe("INBOX.Projects");
    expect(api.createFolder).toHaveBeenCalledWith("a1", "INBOX.Projects");
  });

  // What the server says in refusing a folder change reaches the user as a
  // text of their language, chosen by the failure's code and the folder.
  it.each([
    ["delete", "Work", { code: "forbidden", message: "cannot delete \"Work\": x" }, 'The server won’t delete "Work" while it has subfolders. Delete or move them first.'],
    ["delete", "Sent", { code: "protocol", message: "cannot delete \"Sent\": SPECIAL-USE flag conflict" }, 'The server keeps "Sent Items" for its own use and won’t let it be changed this way.'],
    ["delete", "Gone", { code: "notFound", message: "folder \"Gone\" not found" }, 'The folder "Gone" is no longer on the server.'],
    ["rename", "Gone", { code: "notFound", message: "folder \"Gone\" not found" }, 'The folder "Gone" is no longer on the server.'],
    ["create", "Work", { code: "badRequest", message: "folder \"Work\" already exists" }, 'A folder named "Work" already exists.'],
    ["delete", "Gone", { code: "busy", message: "x" }, 'The folder "Gone" is in use on the server. Try again in a moment.'],
    ["create", "More", { code: "tooLarge", message: "x" }, "This mailbox has reached a limit on the server (its storage or its number of folders)."],
    ["delete", "Gone", { code: "forbidden", message: "x" }, 'The server doesn’t allow this change to "Gone".'],
    ["delete", "Gone", { code: "protocol", message: "cannot delete \"Gone\": no" }, 'Something went wrong: cannot delete "Gone": no'],
  ] as const)("a refused %s of %s answered %o says so", async (change, name, failure, text) => {
    const folders = [folder("INBOX", "inbox"), folder("Sent", "sent"), folder("Work"), folder("Work/Sub", null, { parent: "Work" }), folder("Gone")];
    const { store, api } = await startedStore({ folders });
    api.createFolder.mockRejectedValueOnce(failure);
    api.renameFolder.mockRejectedValueOnce(failure);
    api.deleteFolder.mockRejectedValueOnce(failure);
    if (change === "create") await store.createFolder("a1", name);
    else if (change === "rename") await store.renameFolder("a1", name, "Other");
    else await store.deleteFolder("a1", name);
    expect(toasts.at(-1)!.title).toBe(text);
  });

  it("renames inside the parent and carries the favourites below it", async () => {
    const { store, api } = await startedStore({ folders: [folder("INBOX", "inbox"), folder("Work/Old"), folder("Work/Old/2024")] });
    store.setPrefs({ favorites: [{ accountId: "a1", path: "Work/Old/2024" }] });
    await store.renameFolder("a1", "Work/Old", "New");
    expect(api.renameFolder).toHaveBeenCalledWith("a1", "Work/Old", "Work/New");
    expect(st(store).prefs.favorites).toEqual([{ accountId: "a1", path: "Work/New/2024" }]);
  });
});

describe("lists", () => {
  const fifty = Array.from({ length: 50 }, (_, i) => message(100 - i));

  it("pages by 50 and stops at a short page, one load at a time", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: fifty } });
    expect(inboxOf(store).done).toBe(false);
    const a = store.loadList("a1", "INBOX", true);
    const b = store.loadList("a1", "INBOX", true);
    await Promise.all([a, b]);
    expect(api.listMessages).toHaveBeenCalledTimes(2);
    expect(api.listMessages).toHaveBeenLastCalledWith("a1", "INBOX", { beforeUid: 51, limit: 50 });
    expect(inboxOf(store).done).toBe(true);
    await store.loadList("a1", "INBOX", true);
    expect(api.listMessages).toHaveBeenCalledTimes(2);
  });

  it.each([
    [20_000, 1],
    [40_000, 2],
  ])("reselecting a list loaded %i ms ago fetches %i times in all", async (age, calls) => {
    let clock = 1_000_000;
    const { store, api } = await startedStore({ folders: [folder("INBOX", "inbox"), folder("Work")] }, {}, () => clock);
    store.selectFolder("a1", "Work");
    await flush();
    api.listMessages.mockClear();
    clock += age;
    store.selectFolder("a1", "INBOX");
    await flush();
    expect(api.listMessages).toHaveBeenCalledTimes(calls - 1);
  });

  it("splits the inbox into Focused and Other, and only the inbox", async () => {
    const pages = { INBOX: [message(2), message(1, { isBulk: true })], Work: [message(3, { folder: "Work", isBulk: true })] };
    const { store } = await startedStore({ folders: [folder("INBOX", "inbox"), folder("Work")], pages });
    store.setTab("other");
    expect(visibleMessages(st(store)).map((m) => m.uid)).toEqual([1]);
    store.selectFolder("a1", "Work");
    await flush();
    expect(visibleMessages(st(store)).map((m) => m.uid)).toEqual([3]);
  });

  it("keeps the shown record of a message a refresh brings back unchanged, and takes the changed ones", async () => {
    const { store, api, emit } = await startedStore({ pages: { INBOX: [message(3), message(2, { seen: false }), message(1)] } });
    const [three, two, one] = inboxOf(store).items;
    api.listMessages.mockResolvedValueOnce([structuredClone(three), { ...structuredClone(two), flags: { ...two.flags, seen: true } }, structuredClone(one)]);
    emit({ type: "folderChanged", accountId: "a1", folder: "INBOX" });
    await flush();
    const after = inboxOf(store).items;
    expect(after[0]).toBe(three);
    expect(after[2]).toBe(one);
    expect(after[1]).not.toBe(two);
    expect(after[1].flags.seen).toBe(true);
  });

  it("keeps a message read under the unread filter while it is open", async () => {
    const { store } = await startedStore(
      { pages: { INBOX: [message(2, { seen: false }), message(1, { seen: false })] } },
      { conversationView: false },
    );
    store.setFilter("unread");
    store.openMessage(2, "INBOX");
    await vi.waitFor(() => expect(inboxOf(store).items[0].flags.seen).toBe(true));
    expect(filteredMessages(st(store)).map((m) => m.uid)).toEqual([2, 1]);
    store.openMessage(1, "INBOX");
    await flush();
    expect(filteredMessages(st(store)).map((m) => m.uid)).toEqual([1]);
  });
});

describe("selection and reading", () => {
  it("Ctrl-clicking one of two selected leaves the other selected and opens it", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(2), message(1)] } }, { conversationView: false });
    store.selectAll([{ folder: "INBOX", uid: 2 }, { folder: "INBOX", uid: 1 }]);
    store.select(2, "toggle", "INBOX");
    expect(st(store).selected).toEqual([{ folder: "INBOX", uid: 1 }]);
    expect(st(store).openUid).toBe(1);
  });

  it("selects a range from the anchor in list order", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(4), message(3), message(2), message(1)] } }, { conversationView: false });
    store.select(3, "single", "INBOX");
    store.select(1, "range", "INBOX");
    expect(st(store).selected.map((r) => r.uid)).toEqual([3, 2, 1]);
  });

  it("does not mark read when the preference is off, and ignores a late detail error", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(2, { seen: false }), message(1)] } }, { markReadOnOpen: false, conversationView: false });
    let fail!: (e: unknown) => void;
    api.getMessage.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    store.openMessage(2, "INBOX");
    store.openMessage(1, "INBOX");
    fail({ code: "network", message: "x" });
    await flush();
    expect(st(store).detailError).toBeNull();
    expect(api.setFlags).not.toHaveBeenCalled();
  });

  describe("the mark as read waits for the body's paint", () => {
    // Frames run only when the test says so.
    let frames: FrameRequestCallback[];
    const frame = () => frames.splice(0).forEach((f) => f(0));
    beforeEach(() => {
      frames = [];
      vi.stubGlobal("requestAnimationFrame", (f: FrameRequestCallback) => frames.push(f));
    });
    afterEach(() => vi.unstubAllGlobals());

    it.each([
      ["marks it read two frames after its detail, not before", false, true],
      ["leaves it unread when another message was opened before the paint", true, false],
    ])("%s", async (_name, moveOn, marked) => {
      const { store, api } = await startedStore(
        { pages: { INBOX: [message(2, { seen: false }), message(1, { seen: true })] } },
        { conversationView: false },
      );
      store.openMessage(2, "INBOX");
      await flush();
      expect(st(store).details[`a1\u0001INBOX\u00012`]).toBeDefined();
      expect(api.setFlags).not.toHaveBeenCalled();
      frame();
      if (moveOn) store.openMessage(1, "INBOX");
      frame();
      await flush();
      expect(inboxOf(store).items[0].flags.seen).toBe(marked);
      expect(api.setFlags).toHaveBeenCalledTimes(marked ? 1 : 0);
    });
  });

  it("asks for the conversation only once the clicked message's detail is answered and drawn", async () => {
    const root = message(1);
    const reply = message(3, { inReplyTo: "m1@x", references: ["m1@x"] });
    const { store, api } = await startedStore({ pages: { INBOX: [reply, root] } });
    const detail = api.getMessage.getMockImplementation()!;
    let answer!: () => void;
    api.getMessage.mockImplementationOnce((...args) => new Promise((resolve) => (answer = () => resolve(detail(...args)))));
    store.openMessage(3, "INBOX");
    await flush();
    expect(api.conversation).not.toHaveBeenCalled();
    answer();
    await vi.waitFor(() => expect(st(store).conversation!.loading).toBe(false));
    expect(api.conversation).toHaveBeenCalledTimes(1);
  });

  it("opens a thread as a conversation and merges the fetched messages by instant", async () => {
    const root = message(1, { date: "2026-03-01T12:00:00+04:00" });
    const reply = message(3, { date: "2026-03-01T09:30:00Z", inReplyTo: "m1@x", references: ["m1@x"] });
    const sentReply = message(7, { folder: "Sent", date: "2026-03-01T09:00:00+00:00", messageId: "s7@x", inReplyTo: "m1@x" });
    const { store, api } = await startedStore({ pages: { INBOX: [reply, root] } });
    api.conversation.mockResolvedValueOnce([sentReply, reply, root]);
    store.openMessage(3, "INBOX");
    expect(st(store).conversation!.loading).toBe(true);
    await vi.waitFor(() => expect(st(store).conversation!.loading).toBe(false));
    const c = st(store).conversation!;
    expect(c.messages.map((m) => `${m.folder}:${m.uid}`)).toEqual(["INBOX:1", "Sent:7", "INBOX:3"]);
    store.openMessage(1, "INBOX");
    await flush();
    expect(api.conversation).toHaveBeenCalledTimes(1);
    expect(st(store).conversation!.expanded).toEqual(["INBOX\u00013", "INBOX\u00011"]);
  });
});

describe("removal", () => {
  const three = () => ({ pages: { INBOX: [message(3), message(2), message(1)] } });
  it.each([
    ["the middle one opens the one below it", [2], 1],
    ["the last one opens the new last one", [1], 2],
    ["all of them closes the message", [3, 2, 1], null],
  ])("deleting %s", async (_n, uids, next) => {
    const { store } = await startedStore(three(), { conversationView: false });
    store.openMessage(uids[0], "INBOX");
    await store.remove(uids.map((uid) => ({ folder: "INBOX", uid })));
    await flush();
    expect(st(store).openUid).toBe(next);
  });

  it("refuses moving into Snoozed and moves nothing", async () => {
    const { store, api } = await startedStore({ folders: [folder("INBOX", "inbox"), folder("Snoozed", "snoozed")], pages: { INBOX: [message(1)] } });
    await store.moveTo([1], "Snoozed");
    expect(api.moveMessages).not.toHaveBeenCalled();
    expect(inboxOf(store).items).toHaveLength(1);
    expect(toasts[0].title).toMatch(/Snoozed/);
  });

  it("says so when the folder moved to dropped the messages' categories", async () => {
    const { store, api } = await startedStore({ folders: [folder("INBOX", "inbox"), folder("Work")], pages: { INBOX: [message(1)] } });
    (api.moveMessages as Mock).mockResolvedValueOnce({ notKept: ["$cat_KJSWI"] });
    await store.moveTo([1], "Work");
    expect(toasts.at(-1)).toMatchObject({ intent: "warning", title: "Moved to Work", body: expect.stringMatching(/no room for some of their categories/) });
  });

  it("moves back what it moved when the undo runs", async () => {
    const { store, api } = await startedStore({
      folders: [folder("INBOX", "inbox"), folder("Work")],
      pages: { INBOX: [message(2), message(1)], Work: [message(10, { folder: "Work", messageId: "old@x" })] },
    });
    await store.moveTo([2], "Work");
    const undo = toasts.at(-1)!.action!;
    expect(toasts.at(-1)!.title).toBe("Moved to Work");
    api.listMessages.mockResolvedValueOnce([message(11, { folder: "Work", messageId: "<M2@X>" }), message(10, { folder: "Work", messageId: "old@x" })]);
    undo.run();
    await flush();
    expect(api.moveMessages).toHaveBeenLastCalledWith("a1", "Work", [11], "INBOX");
    expect(toasts.at(-1)!.title).toBe("Undone");
  });
});

describe("flags", () => {
  it("puts back only the folder whose call failed, with its count", async () => {
    const { store, api } = await startedStore({
      folders: [folder("INBOX", "inbox", { unread: 1 }), folder("Work", null, { unread: 1 })],
      pages: { INBOX: [message(1, { seen: false })], Work: [message(5, { folder: "Work", seen: false })] },
    });
    store.selectFolder("a1", "Work");
    await flush();
    store.selectFolder("a1", "INBOX");
    (api.setFlags as Mock).mockImplementation(async (_a: string, f: string) => {
      if (f === "Work") throw { code: "protocol", message: "no" };
      return null;
    });
    api.listFolders.mockImplementation(() => new Promise(() => undefined));
    await store.setFlags([{ folder: "INBOX", uid: 1 }, { folder: "Work", uid: 5 }], { seen: true });
    const s = st(store);
    expect(s.lists[listKey("a1", "INBOX")].items[0].flags.seen).toBe(true);
    expect(s.lists[listKey("a1", "Work")].items[0].flags.seen).toBe(false);
    expect(s.folders.a1.map((f) => f.unread)).toEqual([0, 1]);
    expect(toasts.some((t) => t.intent === "error")).toBe(true);
  });

  it("leaves the unread count alone when marking an unseen message unseen", async () => {
    const { store } = await startedStore({ folders: [folder("INBOX", "inbox", { unread: 1 })], pages: { INBOX: [message(1, { seen: false })] } });
    await store.setFlags([1], { seen: false });
    expect(st(store).folders.a1[0].unread).toBe(1);
  });

  it("refuses pins in a folder that keeps no keywords", async () => {
    const { store, api } = await startedStore({ folders: [folder("INBOX", "inbox", { keywords: false })], pages: { INBOX: [message(1)] } });
    await store.togglePin([1]);
    expect(api.setFlags).not.toHaveBeenCalled();
    expect(toasts[0].intent).toBe("warning");
  });
});

describe("search", () => {
  it("drops the answer of a search that is no longer shown", async () => {
    const { store, api } = await startedStore();
    let first!: (v: MessageSummary[]) => void;
    api.searchQuery.mockImplementationOnce(() => new Promise((r) => (first = r)));
    api.searchQuery.mockResolvedValueOnce([message(9)]);
    const a = store.runSearch("alpha");
    const b = store.runSearch("beta");
    await b;
    first([message(1), message(2)]);
    await a;
    expect(st(store).search!.results.map((m) => m.uid)).toEqual([9]);
    expect(st(store).search!.query).toBe("beta");
  });

  it("refuses a date that is not year-month-day", async () => {
    const { store, api } = await startedStore();
    await store.runSearch({ since: "10/03/2026" });
    expect(api.searchQuery).not.toHaveBeenCalled();
    expect(toasts[0].title).toMatch(/year-month-day/);
  });
});

describe("mail events", () => {
  it("threads a folder once while its list stays the same, and again once it changes", async () => {
    const { store, emit } = await startedStore({ folders: [folder("INBOX", "inbox", { total: 2 })], pages: { INBOX: [message(2), message(1)] } });
    const first = visibleThreads(st(store));
    expect(first.map((t) => t.messages.map((m) => m.uid))).toEqual([[2], [1]]);
    store.setFilter("all");
    expect(visibleThreads(st(store))[0]).toBe(first[0]);
    emit({ type: "newMail", accountId: "a1", folder: "INBOX", messages: [message(3, { inReplyTo: "m1@x", references: ["m1@x"] })] });
    const threads = visibleThreads(st(store)).map((t) => t.messages.map((m) => m.uid).sort());
    expect(threads).toContainEqual([1, 3]);
    expect(threads).toContainEqual([2]);
    expect(threads).toHaveLength(2);
  });

  it("ignores new mail already listed and announces no bulk mail", async () => {
    const { store, emit, api } = await startedStore({ folders: [folder("INBOX", "inbox", { total: 1 })], pages: { INBOX: [message(1)] } });
    const before = st(store);
    emit({ type: "newMail", accountId: "a1", folder: "INBOX", messages: [message(1)] });
    expect(st(store)).toBe(before);
    emit({ type: "newMail", accountId: "a1", folder: "INBOX", messages: [message(2, { isBulk: true, seen: false })] });
    expect(st(store).folders.a1[0]).toMatchObject({ total: 2, unread: 1 });
    expect(inboxOf(store).items.map((m) => m.uid)).toEqual([2, 1]);
    expect(api.setBadge).toHaveBeenLastCalledWith(1);
    expect(toasts).toEqual([]);
  });

  it("moves to the first remaining inbox when the shown account is removed", async () => {
    const { store, emit } = await startedStore({ accounts: [account("a1"), account("a2", "two@example.com")] });
    expect(st(store).current!.accountId).toBe("a1");
    emit({ type: "accountRemoved", accountId: "a1", reason: "blocked" });
    await flush();
    expect(st(store).accounts.map((a) => a.id)).toEqual(["a2"]);
    expect(st(store).current).toEqual({ accountId: "a2", folder: "INBOX" });
    expect(toasts.at(-1)!.title).toBe("This email has been blocked by the administrator.");
  });
});

describe("read receipts", () => {
  it("records a declined request locally even when nothing else is stored", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(1)] } });
    api.setFlags.mockRejectedValueOnce({ code: "protocol", message: "no keywords" });
    expect(await store.answerReadReceipt({ folder: "INBOX", uid: 1 }, false)).toBe(true);
    const answered = JSON.parse(localStorage.getItem("ovelta.receiptsAnswered.v1") ?? "[]");
    expect(JSON.stringify(answered)).toContain("m1@x");
  });
});

vi.setConfig({ testTimeout: 10_000 });

describe("snoozing", () => {
  it("rounds the time up to the quarter hour and takes the messages out of view", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(2), message(1)] } });
    await store.snooze([2], new Date("2026-03-01T10:01:30Z"));
    expect(api.snooze).toHaveBeenCalledWith("a1", "INBOX", [2], "2026-03-01T10:15:00.000Z");
    expect(inboxOf(store).items.map((m) => m.uid)).toEqual([1]);
    expect(toasts.at(-1)!.intent).toBe("success");
  });

  it("explains a full keyword table", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(1)] } });
    api.snooze.mockRejectedValueOnce({ code: "keywordsFull", message: "x" });
    await store.snooze([1], new Date("2026-03-01T10:00:00Z"));
    expect(toasts.at(-1)!.title).toMatch(/another snooze time/);
  });
});

describe("categories", () => {
  it("refuses a name that is taken, by name or shown label", async () => {
    const { store, api } = await startedStore();
    expect(await store.addCategory("a1", { name: " Red ", color: "#0F6CBD" })).toBe(false);
    expect(api.updateAccount).not.toHaveBeenCalled();
    expect(toasts.at(-1)!.title).toContain("Red");
  });

  it("saves the default list before the first tag of an account", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(1)] } });
    await store.setCategory([1], "Red", true);
    expect(api.updateAccount).toHaveBeenCalledWith("a1", { categories: expect.arrayContaining([expect.objectContaining({ name: "Red" })]) });
    expect(api.setFlags).toHaveBeenCalledWith("a1", "INBOX", [1], { addKeywords: ["$cat_KJSWI"] });
  });

  it("takes a category the server had no room for off the messages and says so", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(1)] } });
    (api.setFlags as Mock).mockResolvedValueOnce({ notKept: ["$cat_KJSWI"] });
    await store.setCategory([1], "Red", true);
    expect(inboxOf(store).items[0].flags.keywords).toEqual([]);
    expect(toasts.at(-1)).toMatchObject({ intent: "warning", title: expect.stringMatching(/no room left in this folder/) });
  });

  it("moves the loaded messages of the current folder to the new name", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(2, { keywords: ["$cat_KJSWI"] }), message(1)] } });
    expect(await store.renameCategory("a1", "Red", "Urgent")).toBe(true);
    expect(api.setFlags).toHaveBeenLastCalledWith("a1", "INBOX", [2], { addKeywords: ["$cat_KVZGOZLOOQ"], removeKeywords: ["$cat_KJSWI"] });
  });
});

describe("dialogs and the address book", () => {
  it("reopens the settings after an editor opened from them closes", async () => {
    const { store } = await startedStore();
    store.openSettings(true);
    store.openRules("a1");
    expect(st(store)).toMatchObject({ settingsOpen: false, rulesFor: "a1" });
    store.openRules(null);
    expect(st(store)).toMatchObject({ settingsOpen: true, rulesFor: null, settingsReturn: false });
  });

  it("refuses a book over 5 MiB before saving", async () => {
    const { store, api } = await startedStore();
    const big = "x".repeat(5_242_881 - JSON.stringify({ people: [], groups: [], note: "" }).length);
    const ok = await store.changeAddressBook((b) => ({ ...b, note: big }) as AddressBook);
    expect(ok).toBe(false);
    expect(api.saveAddressBook).not.toHaveBeenCalled();
    expect(toasts.at(-1)!.title).toMatch(/contacts are too large/);
  });
});
