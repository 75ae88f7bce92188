import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { createMailStore } from "../../src/store/mailStore";
import { defaultPrefs } from "../../src/store/prefs";
import { askPopOutStart, encodeHandoff } from "../../src/compose/popOut";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import type { ComposeCloseReason } from "../../src/bridge/mailApi";
import { ComposeWindowLayout } from "../../src/compose/ComposeWindow";
import { ComposeFrame } from "../../src/compose/ComposeForm";
import { Ribbon } from "../../src/ribbon/Ribbon";
import { showComposeWindow } from "../../src/compose/ComposeRoot";
import { savePrefs } from "../../src/store/prefs";
import { fakeApi, flush, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const handoff = (extra: Record<string, unknown> = {}) =>
  encodeHandoff({
    id: "win1",
    accountId: "a1",
    mode: "new",
    to: [{ name: null, email: "sara@example.com" }],
    cc: [],
    bcc: [],
    subject: "  Plans ",
    html: "<p>Draft text</p>",
    attachments: [],
    inReplyTo: null,
    references: [],
    showCc: false,
    showBcc: false,
    draft: null,
    source: null,
    importance: "normal",
    requestReadReceipt: false,
    sending: false,
    savedAt: null,
    dirty: false,
    ...extra,
  });

/** A compose window's layout over a store started with the given hand-off. */
async function openWindow(text: string | null, undoSendSeconds: 0 | 10 = 10) {
  const fake = fakeApi();
  fake.api.popOut.take.mockResolvedValue(text);
  let guard: ((reason: ComposeCloseReason) => Promise<boolean>) | null = null;
  fake.api.popOut.guardClose.mockImplementation((h: unknown) => {
    guard = h as typeof guard;
    return () => undefined;
  });
  const store = createMailStore({ ...defaultPrefs(), lang: "en", undoSendSeconds });
  await store.initPopOut(fake.api, "win1");
  withStore(store, <ComposeWindowLayout />);
  await act(flush);
  return { store, ...fake, close: (reason: ComposeCloseReason) => guard!(reason) };
}

const card = () => document.querySelector("[data-compose-window]") as HTMLElement;

describe("the compose window's layout", () => {
  it("shows the form under a ribbon of the writing tabs only, titled by the subject", async () => {
    const { store, api } = await openWindow(handoff());
    expect(card().getAttribute("aria-label")).toBe("Message");
    expect(card().querySelector("[data-compose-form]")).not.toBeNull();
    // A tab that is not selected keeps a hidden bold copy of its label for its width.
    expect(screen.getAllByRole("tab").map((tab) => tab.getAttribute("value"))).toEqual(["message", "insert"]);
    expect(screen.queryByRole("button", { name: "Open in new window" })).toBeNull();
    expect(document.title).toBe("Plans");
    expect(api.popOut.setTitle).toHaveBeenLastCalledWith("Plans");
    act(() => store.updateCompose({ subject: "" }));
    expect(api.popOut.setTitle).toHaveBeenLastCalledWith("New message");
  });

  it("without its message shows the missing view over an inert, dimmed ribbon, and Close closes the window", async () => {
    const { api } = await openWindow(null);
    expect(card().textContent).toContain("There is no message in this window");
    const ribbonBox = screen.getByRole("toolbar", { name: "Ribbon", hidden: true }).parentElement!;
    expect(ribbonBox.hasAttribute("inert")).toBe(true);
    expect(ribbonBox.style.opacity).toBe("0.5");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(api.popOut.close).toHaveBeenCalled();
  });

  it("while the message waits to go shows the sending view, whose Undo brings the form back", async () => {
    const { store } = await openWindow(handoff());
    await act(async () => {
      await store.sendCompose();
      await flush();
    });
    expect(card().querySelector("[data-compose-form]")).toBeNull();
    expect(card().textContent).toContain("Sending your message");
    fireEvent.click(screen.getByRole("button", { name: "Undo send" }));
    await act(flush);
    expect(card().querySelector("[data-compose-form]")).not.toBeNull();
    expect(store.getState().pendingSends).toEqual([]);
  });

  it("shows a spinner until the store is ready", async () => {
    const fake = fakeApi();
    fake.api.listAccounts.mockImplementation(() => new Promise(() => undefined));
    const store = createMailStore({ ...defaultPrefs(), lang: "en" });
    void store.initPopOut(fake.api, "win1");
    withStore(store, <ComposeWindowLayout />);
    expect(card().textContent).toContain("Loading…");
  });

  it("Ctrl+Enter sends from anywhere in the window", async () => {
    const { store, api } = await openWindow(handoff(), 0);
    await act(async () => {
      fireEvent.keyDown(window, { key: "Enter", ctrlKey: true });
      await flush();
    });
    expect(api.send).toHaveBeenCalledTimes(1);
    expect(store.getState().compose).toBeNull();
  });
});

describe("the compose window's page", () => {
  it.each([
    ["ar", "rtl", "الرسالة"],
    ["en", "ltr", "Message"],
  ] as const)("asks for its form before it first draws, then shows it in the saved language (%s)", async (lang, dir, label) => {
    savePrefs({ ...defaultPrefs(), lang });
    const fake = fakeApi();
    fake.api.popOut.take.mockResolvedValue(handoff());
    const element = document.body.appendChild(document.createElement("div"));
    const root = showComposeWindow(element, fake.api, "win1");
    try {
      expect(fake.api.popOut.take).toHaveBeenCalledWith("win1");
      expect(fake.api.listAccounts).toHaveBeenCalled();
      await act(flush);
      expect(card().getAttribute("aria-label")).toBe(label);
      expect(card().querySelector("[data-compose-form] [role=textbox][contenteditable=true]")?.textContent).toBe("Draft text");
      expect(screen.getAllByRole("tab").map((tab) => tab.getAttribute("value"))).toEqual(["message", "insert"]);
      expect(document.documentElement.dir).toBe(dir);
    } finally {
      act(() => root.unmount());
      element.remove();
    }
  });

  it("shows the form from the answers the page asked for before its script was in, taking the form once", async () => {
    const fake = fakeApi();
    // The native side hands a form over once: a second take finds nothing.
    fake.api.popOut.take.mockResolvedValueOnce(handoff()).mockResolvedValue(null);
    const asked = askPopOutStart(fake.api, "win1");
    const element = document.body.appendChild(document.createElement("div"));
    const root = showComposeWindow(element, fake.api, "win1", asked);
    try {
      await act(flush);
      expect(card().querySelector("[data-compose-form] [role=textbox][contenteditable=true]")?.textContent).toBe("Draft text");
      expect(fake.api.popOut.take).toHaveBeenCalledTimes(1);
      expect(fake.api.listAccounts).toHaveBeenCalledTimes(1);
    } finally {
      act(() => root.unmount());
      element.remove();
    }
  });
});

describe("the compose window's close question", () => {
  it.each([
    ["Save draft", true],
    ["Keep editing", false],
  ])("%s on a form with changes", async (button, closes) => {
    // The form's ten-second autosave would count as a save on a slow run.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const { store, api, close } = await openWindow(handoff());
    act(() => store.updateCompose({ html: "<p>More</p>" }));
    let answer: Promise<boolean> = Promise.resolve(false);
    act(() => {
      answer = close("user");
    });
    await act(flush);
    // Text look-ups, not role look-ups: the form and ribbon make the role tree
    // slow to walk on a loaded machine.
    expect(await screen.findByText("Save this message as a draft?", undefined, { timeout: 5000 })).toBeTruthy();
    fireEvent.click((await screen.findByText(button, { selector: "button" }, { timeout: 5000 })) as HTMLElement);
    await act(flush);
    expect(await answer).toBe(closes);
    expect(api.saveDraft).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(store.getState().compose).not.toBeNull();
  });

  it("the main window quitting saves without a question", async () => {
    const { store, api, close } = await openWindow(handoff());
    act(() => store.updateCompose({ html: "<p>More</p>" }));
    let answer: Promise<boolean> = Promise.resolve(false);
    await act(async () => {
      answer = close("app");
      await flush();
    });
    expect(screen.queryByText("Save this message as a draft?")).toBeNull();
    expect(await answer).toBe(true);
    expect(api.saveDraft).toHaveBeenCalledTimes(1);
  });
});

describe("moving a form out of the main window", () => {
  it("the inline form's Open in new window hands it over and leaves the reading pane", async () => {
    const { store, api } = await startedStore();
    await store.startCompose("new");
    withStore(store, <ComposeFrame />);
    await act(flush);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Open in new window" }));
      await flush();
    });
    expect(api.popOut.open).toHaveBeenCalledTimes(1);
    expect(store.getState().compose).toBeNull();
  });

  it("Shift+click on New mail opens the new message in its own window", async () => {
    const { store, api } = await startedStore();
    withStore(store, <Ribbon />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "New mail" }), { shiftKey: true });
      await flush();
    });
    expect(api.popOut.open).toHaveBeenCalledTimes(1);
    expect(store.getState().compose).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "New mail" }));
      await flush();
    });
    expect(api.popOut.open).toHaveBeenCalledTimes(1);
    expect(store.getState().compose).not.toBeNull();
  });
});
