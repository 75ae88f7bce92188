// Scheduling a form, and cancelling or hurrying a scheduled draft of the list.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { toastBus, type Notice } from "../../src/format/notices";
import { noticeDateTime } from "../../src/format/format";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import { detailKey, listKey } from "../../src/store/views";
import { folder, flush, message, startedStore } from "../mailFixtures";

let toasts: Notice[];
let off: () => void;
beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
  toasts = [];
  off = toastBus.subscribe((n) => toasts.push(n));
});
afterEach(() => off());

const SEND_AT = "2026-12-17T07:00:00.000Z";
const to = [{ name: null, email: "sara@example.com" }];
const folders = [folder("INBOX", "inbox"), folder("Drafts", "drafts"), folder("Sent", "sent")];
const scheduled = (uid: number) =>
  message(uid, { folder: "Drafts", subject: `Later ${uid}`, sendAt: SEND_AT, flags: { seen: true, flagged: false, answered: false, draft: true, forwarded: false, mdnSent: false, keywords: [] } });

async function draftsStore() {
  const started = await startedStore({ folders, pages: { Drafts: [scheduled(7), scheduled(8)] } });
  started.store.selectFolder("a1", "Drafts");
  await flush();
  return started;
}

describe("scheduling the open form", () => {
  it("saves it with the send time over its last draft, closes it and says when it goes", async () => {
    const { store, api } = await startedStore({ folders });
    await store.startCompose("new");
    store.updateCompose({ to, subject: "Later", html: "<p>Hi</p>" });
    await store.saveDraftNow();
    const previous = store.getState().compose!.draft;
    expect(await store.scheduleCompose(SEND_AT)).toBe(true);
    const [accountId, outgoing, prev] = api.saveDraft.mock.calls.at(-1) as unknown as [string, { sendAt: string; text: string }, unknown];
    expect([accountId, outgoing.sendAt, outgoing.text, prev]).toEqual(["a1", SEND_AT, "Hi", previous]);
    expect(store.getState().compose).toBeNull();
    expect(store.getState().ribbonTab).toBe("home");
    expect(toasts.at(-1)).toMatchObject({ intent: "success", title: `Scheduled for ${noticeDateTime(SEND_AT, "en")}` });
  });

  it("keeps the form, unlocked, when the save fails or a check stops it", async () => {
    const { store, api } = await startedStore({ folders });
    await store.startCompose("new");
    expect(await store.scheduleCompose(SEND_AT)).toBe(false);
    expect(toasts.at(-1)?.title).toBe("Add at least one recipient.");
    store.updateCompose({ to });
    api.saveDraft.mockRejectedValueOnce({ code: "network", message: "connection lost" });
    expect(await store.scheduleCompose(SEND_AT)).toBe(false);
    expect(store.getState().compose?.sending).toBe(false);
    expect(toasts.at(-1)).toMatchObject({ intent: "error", title: "Couldn’t schedule the message" });
  });

  it("a compose window reports the schedule to the main window, whose answer is the toast and a Drafts refresh", async () => {
    const { store, api } = await draftsStore();
    api.listMessages.mockClear();
    store.composeScheduledReport("a1", SEND_AT);
    await flush();
    expect(toasts.at(-1)?.title).toBe(`Scheduled for ${noticeDateTime(SEND_AT, "en")}`);
    expect(api.listMessages.mock.calls.some((c) => c[1] === "Drafts")).toBe(true);
  });
});

describe("a scheduled draft in the list", () => {
  it("Cancel scheduling saves it again without the send time in place of the scheduled one", async () => {
    const { store, api } = await draftsStore();
    store.openMessage(7);
    await flush();
    api.getMessage.mockClear();
    await store.cancelScheduling({ folder: "Drafts", uid: 7 });
    expect(api.getMessage).not.toHaveBeenCalled();
    const [, outgoing, previous] = api.saveDraft.mock.calls.at(-1) as unknown as [string, { sendAt: unknown; subject: string; to: unknown }, unknown];
    expect([outgoing.sendAt, outgoing.subject, previous]).toEqual([null, "Later 7", { folder: "Drafts", uid: 7 }]);
    expect(toasts.at(-1)?.title).toBe("Scheduling cancelled. The message is in Drafts.");
    const s = store.getState();
    expect(s.openUid).toBeNull();
    expect(s.details[detailKey("a1", "Drafts", 7)]).toBeUndefined();
  });

  it("Send now always reads the draft afresh and sends it, deleting the scheduled copy", async () => {
    const { store, api } = await draftsStore();
    store.openMessage(8);
    await flush();
    api.listMessages.mockImplementation(async (_a: string, f: string) => (f === "Drafts" ? [scheduled(7)] : []));
    api.getMessage.mockClear();
    await store.sendScheduledNow({ folder: "Drafts", uid: 8 });
    expect(api.getMessage).toHaveBeenCalledTimes(1);
    const [, outgoing, draft] = api.send.mock.calls.at(-1) as unknown as [string, { sendAt: unknown; text: string }, unknown];
    expect([outgoing.sendAt, draft]).toEqual([null, { folder: "Drafts", uid: 8 }]);
    expect(toasts.at(-1)?.title).toBe("Message sent");
    expect(store.getState().lists[listKey("a1", "Drafts")]!.items.map((m) => m.uid)).toEqual([7]);
  });

  it("a draft the scheduler already sent says so and leaves the list without any send", async () => {
    const { store, api } = await draftsStore();
    store.select(8, "single");
    api.listMessages.mockImplementation(async (_a: string, f: string) => (f === "Drafts" ? [scheduled(7)] : []));
    api.getMessage.mockRejectedValueOnce({ code: "notFound", message: "no such message" });
    await store.sendScheduledNow({ folder: "Drafts", uid: 8 });
    expect(api.send).not.toHaveBeenCalled();
    expect(toasts.at(-1)).toMatchObject({ intent: "info", title: "This message has already been sent or removed." });
    const s = store.getState();
    expect(s.selected).toEqual([]);
    expect(s.lists[listKey("a1", "Drafts")]!.items.some((m) => m.uid === 8)).toBe(false);
    await flush();
    expect(api.listMessages.mock.calls.some((c) => c[1] === "Drafts")).toBe(true);
  });

  it("a failed send or save changes nothing and names the failure", async () => {
    const { store, api } = await draftsStore();
    api.send.mockRejectedValueOnce({ code: "smtp", message: "550 relay denied" });
    await store.sendScheduledNow({ folder: "Drafts", uid: 8 });
    expect(toasts.at(-1)).toMatchObject({ intent: "error", title: "Couldn’t send the message" });
    api.saveDraft.mockRejectedValueOnce({ code: "network", message: "gone" });
    await store.cancelScheduling({ folder: "Drafts", uid: 7 });
    expect(toasts.at(-1)?.intent).toBe("error");
    expect(store.getState().lists[listKey("a1", "Drafts")]!.items.map((m) => m.uid).sort()).toEqual([7, 8]);
    expect(api.deleteMessages).not.toHaveBeenCalled();
  });
});
