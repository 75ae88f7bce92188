import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { ComposeFrame, cleanPastedHtml } from "../../src/compose/ComposeForm";
import { Ribbon } from "../../src/ribbon/Ribbon";
import { SizeLimitDialog, largestAttachments } from "../../src/compose/SizeLimitDialog";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import { account, flush, message, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
});
afterEach(cleanup);

describe("compose form", () => {
  it("a reply opens with the sender as a chip, no From row for one account, and the quote in the body", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(4)] } });
    await store.startCompose("reply", 4);
    withStore(store, <ComposeFrame />);
    await act(flush);
    const to = screen.getAllByRole("listbox", { name: "To" })[0];
    expect(within(to).getByText("Ali")).toBeTruthy();
    expect(screen.queryByRole("combobox", { name: "From" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "Subject" }) as HTMLInputElement).value).toBe("RE: Subject 4");
    expect(screen.getByRole("textbox", { name: "Message" }).textContent).toContain("body");
    expect(screen.getByRole("status").textContent).toBe("");
  });

  it("shows From with two accounts and removes an option tag with its button", async () => {
    const { store } = await startedStore({ accounts: [account("a1"), account("a2", "two@example.com")] });
    await store.startCompose("new");
    store.updateCompose({ importance: "high", requestReadReceipt: true });
    withStore(store, <ComposeFrame />);
    await act(flush);
    expect(screen.getByRole("combobox", { name: "From" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove “High importance”" }));
    expect(store.getState().compose?.importance).toBe("normal");
    fireEvent.click(screen.getByRole("button", { name: "Remove “Read receipt requested”" }));
    expect(store.getState().compose?.requestReadReceipt).toBe(false);
    expect(screen.queryByRole("group", { name: "Sent with this message" })).toBeNull();
  });

  it("asks before discarding a form with changes; a clean form goes at once", async () => {
    const { store } = await startedStore();
    await store.startCompose("new");
    withStore(store, <ComposeFrame />);
    await act(flush);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Discard" })));
    expect(store.getState().compose).toBeNull();

    await act(() => store.startCompose("new"));
    act(() => store.updateCompose({ subject: "x" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Discard" })));
    const dialog = await screen.findByRole("alertdialog");
    expect(within(dialog).getByText("Discard this message?")).toBeTruthy();
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Keep editing" })));
    expect(store.getState().compose).not.toBeNull();
  });

  it("typing an address and a comma makes a chip, an address without a dot in its domain a red one", async () => {
    const { store } = await startedStore();
    await store.startCompose("new");
    withStore(store, <ComposeFrame />);
    await act(flush);
    const input = screen.getAllByRole("combobox", { name: "To" })[0];
    await act(async () => fireEvent.change(input, { target: { value: "sara@localhost," } }));
    expect(store.getState().compose?.to).toEqual([{ name: null, email: "sara@localhost" }]);
    expect(document.querySelector("[data-invalid]")?.textContent).toContain("sara@localhost");
  });

  it("cleans pasted HTML of scripts, handlers and signature marks", () => {
    const out = cleanPastedHtml('<p onclick="x()">hi</p><script>bad()</script><div data-signature="s"><p>sig</p></div>');
    expect(out).toBe("<p>hi</p><div><p>sig</p></div>");
  });
});

describe("ribbon while composing", () => {
  it.each([
    ["High twice leaves normal", ["High importance", "High importance"], "normal"],
    ["Low while high sets low", ["High importance", "Low importance"], "low"],
  ])("%s", async (_name, clicks, want) => {
    const { store } = await startedStore();
    await store.startCompose("new");
    withStore(store, <Ribbon />);
    for (const name of clicks) fireEvent.click(screen.getByRole("button", { name }));
    expect(store.getState().compose?.importance).toBe(want);
  });

  it("shows the Message tab only while composing and falls back to Home after", async () => {
    const { store } = await startedStore();
    withStore(store, <Ribbon />);
    expect(screen.queryByRole("tab", { name: "Message" })).toBeNull();
    await act(() => store.startCompose("new"));
    expect(screen.getByRole("tab", { name: "Message" }).getAttribute("aria-selected")).toBe("true");
    await act(() => store.discardCompose());
    expect(screen.getByRole("tab", { name: "Home" }).getAttribute("aria-selected")).toBe("true");
  });

  it("disables Reply without a single target and enables it for the open message", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(2), message(1)] } }, { conversationView: false });
    withStore(store, <Ribbon />);
    expect((screen.getByRole("button", { name: "Reply" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => store.openMessage(2));
    fireEvent.click(screen.getByRole("button", { name: "Reply all" }));
    await act(flush);
    expect(store.getState().compose).toMatchObject({ mode: "replyAll", source: { uid: 2 } });
  });
});

describe("size-limit alert", () => {
  it("lists the five largest attachments and counts the rest", async () => {
    const { store } = await startedStore();
    await store.startCompose("new");
    const attachments = [1, 7, 3, 9, 5, 2, 8].map((n) => ({ filename: `f${n}.bin`, mimeType: "x/y", size: n * 1000 }));
    expect(largestAttachments(attachments).map((a) => a.attachment.filename)).toEqual(["f9.bin", "f8.bin", "f7.bin", "f5.bin", "f3.bin"]);
    store.updateCompose({ to: [{ name: null, email: "sara@example.com" }], attachments: attachments.map((a) => ({ ...a, size: a.size * 4000 })) });
    await store.sendCompose();
    withStore(store, <SizeLimitDialog />);
    const alert = await screen.findByRole("alertdialog");
    expect(within(alert).getByText("This message is too large to send")).toBeTruthy();
    expect(within(alert).getAllByRole("listitem")).toHaveLength(5);
    expect(within(alert).getByText("2 more attachments")).toBeTruthy();
    await act(async () => fireEvent.click(within(alert).getByRole("button", { name: "Remove f9.bin from the message" })));
    expect(store.getState().compose?.attachments).toHaveLength(6);
    expect(store.getState().sizeDialog).not.toBeNull();
  });
});
