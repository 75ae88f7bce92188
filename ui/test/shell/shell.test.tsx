import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { createMailStore } from "../../src/store/mailStore";
import { defaultPrefs } from "../../src/store/prefs";
import { SignInForm } from "../../src/shell/SignIn";
import { AppRoot } from "../../src/shell/AppRoot";
import { AppHeader } from "../../src/shell/Header";
import { resetThreadIdMemory } from "../../src/mail/list/threading";
import { account, fakeApi, flush, message, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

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

describe("where the keyboard starts", () => {
  it("after sign-in the focus is on the message list", async () => {
    const fake = fakeApi({ accounts: [] });
    const store = createMailStore({ ...defaultPrefs(), lang: "en" });
    render(<AppRoot api={fake.api} store={store} />);
    await act(flush);
    fake.api.listAccounts.mockImplementation(async () => [account()]);
    fireEvent.change(screen.getByLabelText(/Email address/), { target: { value: "me@example.com" } });
    fireEvent.change(screen.getByLabelText(/^Password/), { target: { value: "x" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
      await flush();
    });
    await waitFor(() => expect(document.activeElement?.hasAttribute("data-message-list")).toBe(true), { timeout: 5000 });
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
