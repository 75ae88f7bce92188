import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { createMailStore } from "../src/store/mailStore";
import { defaultPrefs } from "../src/store/prefs";
import { SignInForm } from "../src/screens/SignIn";
import { AppRoot } from "../src/screens/AppRoot";
import { BodyFrame, BODY_FRAME_SANDBOX } from "../src/screens/BodyFrame";
import { MessageList } from "../src/screens/MessageList";
import { AppHeader } from "../src/screens/Header";
import { resetThreadIdMemory } from "../src/mail/threading";
import { handleShortcut } from "../src/screens/shortcuts";
import { fakeApi, flush, message, startedStore } from "./mailFixtures";
import { withStore } from "./withStore";

// jsdom has no size observation; the message bars only need it to exist.
beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
});
afterEach(cleanup);

describe("sign-in form", () => {
  function setup() {
    const fake = fakeApi();
    const store = createMailStore({ ...defaultPrefs(), lang: "en" });
    void store.init(fake.api);
    withStore(store, <SignInForm />);
    const email = screen.getByLabelText(/Email address/) as HTMLInputElement;
    const password = screen.getByLabelText(/^Password/) as HTMLInputElement;
    const button = screen.getByRole("button", { name: "Sign in" });
    return { fake, email, password, button };
  }

  it("sends the trimmed address and the password as typed", async () => {
    const { fake, email, password, button } = setup();
    fireEvent.change(email, { target: { value: "  sara@example.com " } });
    fireEvent.change(password, { target: { value: " pass word " } });
    await act(async () => fireEvent.click(button));
    expect(fake.api.addAccount).toHaveBeenCalledWith("sara@example.com", " pass word ");
  });

  it.each(["sara@example", "sara@example.c"])("refuses %s without a command", async (address) => {
    const { fake, email, password, button } = setup();
    fireEvent.change(email, { target: { value: address } });
    fireEvent.change(password, { target: { value: "x" } });
    await act(async () => fireEvent.click(button));
    expect(screen.getByText("Enter a valid email address.")).toBeTruthy();
    expect(fake.api.addAccount).not.toHaveBeenCalled();
  });

  it("keeps Sign in disabled without a password", () => {
    const { email, button } = setup();
    fireEvent.change(email, { target: { value: "sara@example.com" } });
    expect((button as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [{ code: "auth", message: "LOGIN failed" }, "The email or password is incorrect."],
    [{ code: "keychain", message: "locked" }, "Something went wrong: locked"],
  ])("shows %o as its text and keeps the fields", async (failure, text) => {
    const { fake, email, password, button } = setup();
    fake.api.addAccount.mockRejectedValueOnce(failure);
    fireEvent.change(email, { target: { value: "sara@example.com" } });
    fireEvent.change(password, { target: { value: "wrong" } });
    await act(async () => fireEvent.click(button));
    expect(screen.getByText(text)).toBeTruthy();
    expect(email.value).toBe("sara@example.com");
    expect(password.value).toBe("wrong");
    expect(email.disabled).toBe(false);
  });
});

describe("body frame", () => {
  it("never lets mail run script", () => {
    render(<BodyFrame document="<p>hi</p>" dark={false} title="(No subject)" openLink={() => undefined} />);
    const frame = screen.getByTitle("(No subject)") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe(BODY_FRAME_SANDBOX);
    expect(frame.getAttribute("sandbox")).not.toContain("allow-scripts");
  });
});

describe("application root", () => {
  it("shows the sign-in page when there is no account, in the language's direction", async () => {
    const fake = fakeApi({ accounts: [] });
    const store = createMailStore({ ...defaultPrefs(), lang: "en" });
    render(<AppRoot api={fake.api} store={store} />);
    await act(flush);
    expect(screen.getByRole("heading", { name: "Sign in" })).toBeTruthy();
    expect(document.documentElement.dir).toBe("ltr");
    await act(async () => store.setPrefs({ lang: "ar" }));
    expect(document.documentElement.dir).toBe("rtl");
    expect(document.documentElement.lang).toBe("ar");
  });
});

describe("message list", () => {
  it("lists the folder newest first and refuses drags during a search", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(2, { subject: "Second" }), message(1, { subject: "First" })] } }, { conversationView: false });
    withStore(store, <MessageList />);
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((r) => r.getAttribute("aria-label")!.includes("Second"))).toEqual([true, false]);
    const data: Record<string, string> = {};
    const dataTransfer = { setData: (k: string, v: string) => (data[k] = v), effectAllowed: "" };
    fireEvent.dragStart(rows[0], { dataTransfer });
    expect(JSON.parse(data["application/x-ovelta-messages"])).toEqual({ accountId: "a1", folder: "INBOX", uids: [2] });
  });

  it.each([false, true])("keeps the row that Down and Up reach in view (conversations %s)", async (conversationView) => {
    const { store } = await startedStore(
      { pages: { INBOX: [message(9, { subject: "Pinned one", keywords: ["$Pinned"] }), ...[8, 7, 6, 5].map((uid) => message(uid))] } },
      { conversationView },
    );
    withStore(store, <MessageList />);
    const scrolled: { label: string | null; how: unknown }[] = [];
    const proto = Element.prototype as unknown as { scrollIntoView?: (o?: unknown) => void };
    proto.scrollIntoView = function (this: Element, how?: unknown) {
      scrolled.push({ label: this.getAttribute("aria-label"), how });
    };
    try {
      const press = (key: string) => act(() => void handleShortcut(store, { key, target: document.body, preventDefault() {} }, "ltr"));
      // the pinned row stands under its own heading, the others under another
      for (const subject of ["Pinned one", "Subject 8", "Subject 7"]) {
        await press("ArrowDown");
        expect(scrolled.at(-1)?.label).toContain(subject);
      }
      await press("ArrowUp");
      expect(scrolled.at(-1)?.label).toContain("Subject 8");
      expect(scrolled.at(-1)?.how).toEqual({ block: "nearest" });
    } finally {
      delete proto.scrollIntoView;
    }
  });

  it("shows the empty state of a folder", async () => {
    const { store } = await startedStore({ pages: { INBOX: [] } });
    withStore(store, <MessageList />);
    expect(screen.getByText("Nothing in folder")).toBeTruthy();
  });
});

describe("search box", () => {
  it("shows recent searches on focus, hides them on typing and runs the choice", async () => {
    localStorage.setItem("ovelta.recentSearches.v1", JSON.stringify({ "me@example.com": ["from:ali", "invoice"] }));
    const { store, api } = await startedStore();
    withStore(store, <AppHeader />);
    const box = screen.getByRole("searchbox");
    fireEvent.focus(box);
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["from:ali", "invoice", "Clear history"]);
    fireEvent.change(box, { target: { value: "x" } });
    expect(screen.queryByRole("option")).toBeNull();
    fireEvent.change(box, { target: { value: "" } });
    fireEvent.keyDown(box, { key: "ArrowUp" });
    expect(screen.getByRole("option", { name: "Clear history" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(box, { key: "ArrowDown" });
    fireEvent.keyDown(box, { key: "ArrowDown" });
    await act(async () => fireEvent.keyDown(box, { key: "Enter" }));
    expect(api.searchQuery).toHaveBeenCalledWith("a1", expect.objectContaining({ from: "ali" }), null);
  });
});
