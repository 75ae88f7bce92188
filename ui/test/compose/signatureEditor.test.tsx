import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { StoreContext } from "../../src/store/context";
import type { MailStore } from "../../src/store/mailStore";
import type { AccountView } from "../../src/bridge/types";
import { SignatureEditorHost } from "../../src/compose/SignatureEditor";
import { toastBus, type Notice } from "../../src/format/notices";
import { SIGNATURE_SET_LIMIT, requestSignature } from "../../src/compose/signatures";
import { account, flush, startedStore } from "../mailFixtures";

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

function withStore(store: MailStore) {
  return render(
    <StoreContext.Provider value={store}>
      <FluentProvider theme={webLightTheme}>
        <SignatureEditorHost />
      </FluentProvider>
    </StoreContext.Provider>,
  );
}

async function opened(signatures: unknown, extra: Partial<AccountView> = {}) {
  const started = await startedStore({ accounts: [{ ...account(), signatures, ...extra }] });
  act(() => started.store.openSignatures("a1"));
  withStore(started.store);
  await act(flush);
  return started;
}

const set = (items: { id: string; name?: string; html: string }[], defaultNew: string | null = null, defaultReply: string | null = null) => ({
  items: items.map((i) => ({ name: "", ...i })),
  defaultNew,
  defaultReply,
});

const dialog = () => screen.getAllByRole("dialog", { hidden: true })[0];
const options = () => within(screen.getByRole("listbox", { name: "Your signatures" })).getAllByRole("option");
const answer = async (label: string) => {
  // the question stands over a modal dialog, which marks the rest of the page hidden in jsdom
  const question = await screen.findByRole("alertdialog", { hidden: true });
  fireEvent.click(within(question).getByRole("button", { name: label, hidden: true }));
  await act(flush);
};

describe("signatures dialog", () => {
  it("shows an old text signature as one signature, default for both", async () => {
    await opened(null, { signature: "Ali\nBaghdad" });
    expect(options().map((o) => o.textContent)).toEqual(["Signature 1Default"]);
    const area = within(dialog()).getByRole("textbox", { name: "Email signature" });
    expect(area.innerHTML).toBe("<p>Ali<br>Baghdad</p>");
  });

  it("asks about blank signatures, drops them with their defaults, and saves only the set", async () => {
    const { store, api } = await opened(set([{ id: "a", html: "<p>Kept</p>" }, { id: "b", html: "<p> </p>" }], "b", "a"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await act(flush);
    expect(screen.getByRole("alertdialog", { hidden: true }).textContent).toContain("(1)");
    await answer("Remove and save");
    expect(api.updateAccount).toHaveBeenCalledWith("a1", {
      signatures: { items: [{ id: "a", name: "", html: "<p>Kept</p>" }], defaultNew: null, defaultReply: "a" },
    });
    expect(notices.at(-1)).toMatchObject({ intent: "success", title: "Signatures saved" });
    expect(store.getState().signaturesFor).toBeNull();
  });

  it("declining the blank question saves nothing and keeps the dialog", async () => {
    const { api } = await opened(set([{ id: "b", html: "<p></p>" }], "b", "b"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await answer("Cancel");
    expect(api.updateAccount).not.toHaveBeenCalled();
    expect(dialog()).toBeTruthy();
  });

  it.each([
    ["the interface's own limit", SIGNATURE_SET_LIMIT, false],
    ["the native tooLarge", 10, true],
  ])("a set too large for %s shows err_tooLarge and the dialog stays", async (_, size, native) => {
    const { api } = await opened(set([{ id: "a", html: `<p>${"x".repeat(size)}</p>` }], "a", "a"));
    if (native) api.updateAccount.mockRejectedValueOnce({ code: "tooLarge", message: "The signatures are too large" });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await act(flush);
    expect(api.updateAccount).toHaveBeenCalledTimes(native ? 1 : 0);
    expect(notices.at(-1)).toMatchObject({ intent: "error", title: "Your signatures are too large to save. Use smaller pictures or fewer signatures." });
    expect(within(dialog()).getByRole("button", { name: "Save" })).toHaveProperty("disabled", false);
  });

  it("opens on the signature the signature bar asked for, once", async () => {
    requestSignature("a1", "b");
    const { store } = await opened(set([{ id: "a", name: "One", html: "<p>1</p>" }, { id: "b", name: "Two", html: "<p>2</p>" }], "a", "a"));
    expect(options()[1].getAttribute("aria-selected")).toBe("true");
    act(() => store.openSignatures(null));
    act(() => store.openSignatures("a1"));
    await act(flush);
    expect(options()[0].getAttribute("aria-selected")).toBe("true");
  });

  it("a custom layout opens as HTML with its bar; going back to the visual editor asks first", async () => {
    await opened(set([{ id: "a", html: "<table><tbody><tr><td>cell</td></tr></tbody></table>" }], "a", "a"));
    expect(screen.getByText(/has its own layout/)).toBeTruthy();
    expect((within(dialog()).getByRole("textbox", { name: "HTML" }) as HTMLTextAreaElement).value).toContain("<table>");
    fireEvent.click(within(dialog()).getByRole("button", { name: "HTML" }));
    await act(flush);
    expect(screen.getByRole("alertdialog", { hidden: true }).textContent).toContain("Switch to the visual editor?");
    await answer("Cancel");
    expect(within(dialog()).getByRole("textbox", { name: "HTML" })).toBeTruthy();
  });

  it("edits in the source keep a shortened picture and update the preview, which is cleaned", async () => {
    const png = "data:image/png;base64," + "A".repeat(200);
    const { api } = await opened(set([{ id: "a", html: `<p><img src="${png}" width="100"></p>` }], "a", "a"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "HTML" }));
    await act(flush);
    const source = within(dialog()).getByRole("textbox", { name: "HTML" }) as HTMLTextAreaElement;
    expect(source.value).toBe('<p><img src="data:image/png;base64,… (150 B)" width="100"></p>');
    fireEvent.change(source, { target: { value: source.value + '<p onclick="x()">Hi<script>bad()</script></p>' } });
    await act(flush);
    const preview = within(dialog()).getByRole("region");
    expect(preview.innerHTML).toBe(`<p><img src="${png}" width="100"></p><p>Hi</p>`);
    fireEvent.click(within(dialog()).getByRole("button", { name: "Save" }));
    await act(flush);
    expect(api.updateAccount.mock.calls[0][1]).toEqual({ signatures: set([{ id: "a", html: `<p><img src="${png}" width="100"></p><p>Hi</p>` }], "a", "a") });
  });

  it("New signature on an empty set becomes both defaults; deleting it asks and empties them", async () => {
    await opened(null);
    expect(screen.getByText("No signatures yet")).toBeTruthy();
    fireEvent.click(within(dialog()).getByRole("button", { name: "New signature" }));
    await act(flush);
    expect(options()[0].textContent).toBe("Signature 1Default");
    fireEvent.click(within(dialog()).getByRole("button", { name: "Delete signature" }));
    await act(flush);
    expect(screen.getByRole("alertdialog", { hidden: true }).textContent).toContain("Delete the signature “\u2068Signature 1\u2069”?");
    await answer("Delete");
    expect(screen.getByText("No signatures yet")).toBeTruthy();
  });

  it("closing with changes asks to discard; without changes it closes at once", async () => {
    const { store } = await opened(set([{ id: "a", name: "One", html: "<p>1</p>" }], "a", "a"));
    fireEvent.change(within(dialog()).getByRole("textbox", { name: "Signature name" }), { target: { value: "Changed" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(screen.getByRole("alertdialog", { hidden: true }).textContent).toContain("Discard your changes to the signatures?");
    await answer("Keep editing");
    expect(store.getState().signaturesFor).toBe("a1");
    fireEvent.change(within(dialog()).getByRole("textbox", { name: "Signature name" }), { target: { value: "One" } });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(screen.queryByRole("alertdialog", { hidden: true })).toBeNull();
    expect(store.getState().signaturesFor).toBeNull();
  });

  it("Picture from link takes only https addresses", async () => {
    await opened(set([{ id: "a", html: "<p>x</p>" }], "a", "a"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "Picture from link" }));
    await act(flush);
    const field = screen.getByRole("textbox", { name: "Picture address (https://…)", hidden: true });
    fireEvent.change(field, { target: { value: "http://example.com/logo.png" } });
    fireEvent.click(screen.getByRole("button", { name: "OK", hidden: true }));
    await act(flush);
    expect(screen.getByText("Enter a picture address that starts with https://.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "HTTPS://example.com/logo.png" } });
    fireEvent.click(screen.getByRole("button", { name: "OK", hidden: true }));
    await act(flush);
    expect(within(dialog()).getByRole("textbox", { name: "Email signature" }).innerHTML).toContain('src="HTTPS://example.com/logo.png"');
  });
});

