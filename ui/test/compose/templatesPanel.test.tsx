import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { StoreContext } from "../../src/store/context";
import type { MailStore } from "../../src/store/mailStore";
import type { AccountView } from "../../src/bridge/types";
import { ComposeFrame } from "../../src/compose/ComposeForm";
import { saveTemplates } from "../../src/compose/Templates";
import { SignatureEditorHost } from "../../src/compose/SignatureEditor";
import { TEMPLATE_LIST_LIMIT, type MessageTemplate } from "../../src/compose/templates";
import { toastBus, type Notice } from "../../src/format/notices";
import { textsFor } from "../../src/texts/translate";
import { account, flush, message, startedStore } from "../mailFixtures";
import { trackFocus } from "../../src/ui/focus";

// jsdom lays nothing out: the editor's scroll to the caret asks a range for its boxes
Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

let notices: Notice[] = [];
let unsubscribe: () => void = () => undefined;
beforeEach(() => {
  localStorage.clear();
  notices = [];
  unsubscribe = toastBus.subscribe((n) => notices.push(n));
});
afterEach(() => {
  unsubscribe();
  cleanup();
});

const tpl = (id: string, name: string, html: string, subject = ""): MessageTemplate => ({ id, name, subject, html });

async function composing(templates: MessageTemplate[] | null, extra: Partial<AccountView> = {}, mode: "new" | "reply" = "new") {
  const started = await startedStore({ accounts: [{ ...account(), templates, ...extra }], pages: { INBOX: [message(4)] } });
  // the fake update hands back the patched record, as the native side does
  started.api.updateAccount.mockImplementation(async (id: string, patch: Record<string, unknown>) => ({
    ...started.store.getState().accounts.find((a) => a.id === id)!,
    ...patch,
  }));
  await started.store.startCompose(mode, mode === "reply" ? 4 : undefined);
  act(() => started.store.openTemplates(true));
  render(
    <StoreContext.Provider value={started.store}>
      <FluentProvider theme={webLightTheme}>
        <ComposeFrame />
      </FluentProvider>
    </StoreContext.Provider>,
  );
  await act(flush);
  return started;
}

const panel = () => screen.getByRole("region", { name: "My templates", hidden: true });
const answer = async (label: string) => {
  const question = await screen.findByRole("alertdialog", { hidden: true });
  fireEvent.click(within(question).getByRole("button", { name: label, hidden: true }));
  await act(flush);
};

describe("My templates", () => {
  it("rows show the name and the preview line; a picture-only template says so", async () => {
    await composing([tpl("t1", "", "<p>Hello there</p><p>second</p>"), tpl("t2", "Logo", '<p><img src="data:image/png;base64,AAAA"></p>')]);
    const rows = within(panel()).getAllByRole("listitem");
    expect(rows.map((r) => within(r).getAllByRole("button")[0].textContent)).toEqual(["Untitled templateHello there", "Logo(picture)"]);
  });

  it("a click inserts the template and fills only a blank subject", async () => {
    const { store } = await composing([tpl("t1", "Prices", "<p>Our prices</p>", "Price list")]);
    fireEvent.click(within(panel()).getByRole("button", { name: /^Prices/ }));
    await act(flush);
    expect(store.getState().compose?.subject).toBe("Price list");
    expect(store.getState().compose?.html).toContain("Our prices");
    act(() => store.updateCompose({ subject: "Mine" }));
    fireEvent.click(within(panel()).getByRole("button", { name: /^Prices/ }));
    await act(flush);
    expect(store.getState().compose?.subject).toBe("Mine");
  });

  it("deleting the last template saves null and shows the empty state", async () => {
    const { api } = await composing([tpl("t1", "Only", "<p>x</p>")]);
    fireEvent.click(within(panel()).getByRole("button", { name: "Delete template: \u2068Only\u2069" }));
    await act(flush);
    expect(screen.getByRole("alertdialog", { hidden: true }).textContent).toContain("will be deleted for good");
    await answer("Delete");
    expect(api.updateAccount).toHaveBeenCalledWith("a1", { templates: null });
    expect(within(panel()).getByText("No templates yet")).toBeTruthy();
    expect(notices.at(-1)).toMatchObject({ intent: "info", title: "Template deleted." });
  });

  it("Save this message as a template on a reply keeps the text above the quote, without the signature", async () => {
    const sigs = { items: [{ id: "s1", name: "", html: "<p>Sig words</p>" }], defaultNew: "s1", defaultReply: "s1" };
    const { store, api } = await composing(null, { signatures: sigs }, "reply");
    const html = store.getState().compose!.html;
    act(() => store.updateCompose({ html: html.replace("<p></p>", "<p>Thanks a lot</p>"), subject: "  RE: Subject 4  " }));
    fireEvent.click(within(panel()).getByRole("button", { name: "Save this message as a template" }));
    await act(flush);
    const name = screen.getByRole("textbox", { name: "Template name", hidden: true }) as HTMLInputElement;
    expect(name.value).toBe("RE: Subject 4");
    fireEvent.click(screen.getByRole("button", { name: "Save", hidden: true }));
    await act(flush);
    const saved = api.updateAccount.mock.calls[0][1].templates as MessageTemplate[];
    expect(saved).toHaveLength(1);
    expect(saved[0]).toMatchObject({ name: "RE: Subject 4", subject: "RE: Subject 4" });
    expect(saved[0].id).toMatch(/^tpl-[0-9a-z]{8}$/);
    expect(saved[0].html).toContain("Thanks a lot");
    expect(saved[0].html).not.toMatch(/Sig words|data-signature|<hr|body/);
    expect(notices.at(-1)).toMatchObject({ intent: "success", title: "Template saved." });
  });

  it("an empty message is not saved as a template", async () => {
    const { api } = await composing(null);
    fireEvent.click(within(panel()).getByRole("button", { name: "Save this message as a template" }));
    await act(flush);
    expect(notices.at(-1)).toMatchObject({ intent: "warning" });
    expect(api.updateAccount).not.toHaveBeenCalled();
  });

  it("Escape in the panel closes it", async () => {
    const { store } = await composing(null);
    fireEvent.keyDown(panel(), { key: "Escape" });
    expect(store.getState().templatesOpen).toBe(false);
  });
});

describe("the template editor", () => {
  it("gives the focus back to the button that opened it when it closes", async () => {
    await composing(null);
    const opener = within(panel()).getByRole("button", { name: "Template" });
    trackFocus();
    act(() => opener.focus());
    fireEvent.click(opener);
    await act(flush);
    const editor = screen.getAllByRole("dialog", { hidden: true }).at(-1)!;
    await act(async () => {
      fireEvent.click(within(editor).getByRole("button", { name: "Cancel", hidden: true }));
      await flush();
    });
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it("refuses a blank name and a blank body, and sends nothing", async () => {
    const { api } = await composing(null);
    fireEvent.click(within(panel()).getByRole("button", { name: "Template" }));
    await act(flush);
    const editor = screen.getAllByRole("dialog", { hidden: true }).at(-1)!;
    fireEvent.click(within(editor).getByRole("button", { name: "Save", hidden: true }));
    await act(flush);
    expect(within(editor).getByText("Give the template a name.")).toBeTruthy();
    expect(within(editor).getByText("The template is empty. Write its text or add a picture.")).toBeTruthy();
    expect(api.updateAccount).not.toHaveBeenCalled();
  });
});

describe("Ctrl+Enter in the template and signature editors", () => {
  it.each(["template", "signature"])("in the %s editor neither breaks a line nor sends the message behind", async (which) => {
    const { store } = await composing(null);
    const sendCompose = vi.spyOn(store, "sendCompose").mockResolvedValue(true);
    // the main window's keys, as the shell listens for them
    const { handleShortcut } = await import("../../src/shell/shortcuts");
    const onKey = (e: KeyboardEvent) => handleShortcut(store as MailStore, e, "ltr");
    window.addEventListener("keydown", onKey);
    try {
      // with no dialog open the key sends
      fireEvent.keyDown(document.body, { key: "Enter", ctrlKey: true });
      expect(sendCompose).toHaveBeenCalledTimes(1);
      if (which === "template") {
        fireEvent.click(within(panel()).getByRole("button", { name: "Template" }));
      } else {
        render(
          <StoreContext.Provider value={store}>
            <FluentProvider theme={webLightTheme}>
              <SignatureEditorHost />
            </FluentProvider>
          </StoreContext.Provider>,
        );
        act(() => store.openSignatures("a1"));
        await act(flush);
        fireEvent.click(screen.getByRole("button", { name: "New signature", hidden: true }));
      }
      await act(flush);
      const surface = screen.getAllByRole("dialog", { hidden: true }).at(-1)!;
      const editable = surface.querySelector<HTMLElement>(".ProseMirror")!;
      expect(editable).toBeTruthy();
      const before = editable.innerHTML;
      for (const mod of [{ ctrlKey: true }, { metaKey: true }]) fireEvent.keyDown(editable, { key: "Enter", ...mod });
      await act(flush);
      expect(editable.innerHTML).toBe(before);
      expect(editable.querySelector("br:not(.ProseMirror-trailingBreak)")).toBeNull();
      expect(sendCompose).toHaveBeenCalledTimes(1);
      expect(store.getState().compose).not.toBeNull();
    } finally {
      window.removeEventListener("keydown", onKey);
    }
  });
});

describe("saving the list", () => {
  it.each([
    ["at the limit", 0, 1],
    ["one byte past", 1, 0],
  ])("a list %s", async (_, over, calls) => {
    const { store, api } = await startedStore();
    const empty = JSON.stringify([tpl("a", "", "")]).length;
    const list = [tpl("a", "", "x".repeat(TEMPLATE_LIST_LIMIT + over - empty))];
    const ok = await saveTemplates(store as MailStore, "a1", list, textsFor("en"));
    expect(ok).toBe(calls === 1);
    expect(api.updateAccount).toHaveBeenCalledTimes(calls);
    if (!calls) expect(notices.at(-1)?.title).toBe("Your templates are too large to save. Use smaller pictures or fewer templates.");
  });

  it("the native tooLarge shows the templates' own text", async () => {
    const { store, api } = await startedStore();
    api.updateAccount.mockRejectedValueOnce({ code: "tooLarge", message: "The templates are too large" });
    expect(await saveTemplates(store, "a1", [tpl("a", "", "<p>x</p>")], textsFor("en"))).toBe(false);
    expect(notices.at(-1)?.title).toBe("Your templates are too large to save. Use smaller pictures or fewer templates.");
  });
});

