import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { StoreContext } from "../../src/store/context";
import { toastBus, type Notice } from "../../src/format/notices";
import type { AddressBook } from "../../src/people/addressBook";
import { PeopleView } from "../../src/people/PeopleView";
import { flush, startedStore } from "../mailFixtures";

let notices: Notice[] = [];
let unsubscribe = () => {};
beforeEach(() => {
  localStorage.clear();
  notices = [];
  unsubscribe = toastBus.subscribe((n) => notices.push(n));
});
afterEach(() => {
  unsubscribe();
  cleanup();
});

const p = (id: string, name: string, emails: string[] = [], extra = {}) => ({
  id,
  name,
  emails,
  phones: [],
  company: "",
  jobTitle: "",
  notes: "",
  favorite: false,
  ...extra,
});

async function shown(book: AddressBook, lang: "ar" | "en" = "en") {
  const started = await startedStore({}, { lang });
  const api = started.api as typeof started.api & { listContacts: ReturnType<typeof vi.fn>; search: ReturnType<typeof vi.fn> };
  api.getAddressBook.mockResolvedValue(book as never);
  api.listContacts = vi.fn(async () => []);
  api.search = vi.fn(async () => []);
  const store = started.store;
  store.setView("people");
  render(
    <StoreContext.Provider value={store}>
      <FluentProvider theme={webLightTheme}>
        <PeopleView />
      </FluentProvider>
    </StoreContext.Provider>,
  );
  await act(flush);
  return { store, api };
}

const savedBook = (api: { saveAddressBook: ReturnType<typeof vi.fn> }) => api.saveAddressBook.mock.calls.at(-1)![0] as AddressBook;
const headings = () => screen.queryAllByRole("heading", { level: 3 }).map((h) => h.textContent);

describe("the people list", () => {
  const book: AddressBook = {
    people: [p("p-1", "Zeina", ["z@x.example"]), p("p-2", "ليلى", ["l@x.example"]), p("p-3", "Ali", ["a@x.example"]), p("p-4", "", ["9lives@x.example"]), p("p-5", "أحمد")],
    groups: [],
  };

  it.each([
    ["ar", ["ا", "ل", "A", "Z", "#"]],
    ["en", ["A", "Z", "ا", "ل", "#"]],
  ] as const)("cuts all contacts into letter sections in %s", async (lang, letters) => {
    await shown(book, lang);
    expect(headings()).toEqual(letters);
  });

  it("empties the detail while a search hides the selected contact, and brings it back", async () => {
    await shown(book);
    fireEvent.click(screen.getByText("Zeina"));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Zeina");
    const search = screen.getByRole("searchbox", { name: "Search people" });
    fireEvent.change(search, { target: { value: "ali" } });
    expect(screen.queryByRole("heading", { level: 2 })).toBeNull();
    expect(screen.getAllByText("Select a contact").length).toBeGreaterThan(0);
    fireEvent.change(search, { target: { value: "nobody" } });
    expect(screen.getByText("No contacts match your search.")).toBeTruthy();
    fireEvent.change(search, { target: { value: "" } });
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Zeina");
  });
});

describe("loading the book", () => {
  it("shows the failure with Try again, which loads once more", async () => {
    const started = await startedStore({}, { lang: "en" });
    const api = started.api as typeof started.api & { listContacts: ReturnType<typeof vi.fn>; search: ReturnType<typeof vi.fn> };
    api.listContacts = vi.fn(async () => []);
    api.search = vi.fn(async () => []);
    api.getAddressBook.mockRejectedValueOnce({ code: "io", message: "unreadable" });
    render(
      <StoreContext.Provider value={started.store}>
        <FluentProvider theme={webLightTheme}>
          <PeopleView />
        </FluentProvider>
      </StoreContext.Provider>,
    );
    await act(flush);
    expect(screen.getByText("Your contacts could not be read.")).toBeTruthy();
    api.getAddressBook.mockResolvedValueOnce({ people: [p("p-1", "Ali")], groups: [] } as never);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Try again" })));
    expect(screen.getByText("Ali")).toBeTruthy();
    expect(api.getAddressBook).toHaveBeenCalledTimes(2);
  });
});

describe("groups", () => {
  const book: AddressBook = {
    people: [p("p-1", "Ali", ["ali@x.example"]), p("p-2", "Sara", ["sara@x.example"])],
    groups: [{ id: "g-1", name: "Team", members: ["sara@x.example", "omar@x.example", "ali@x.example"] }],
  };

  it("removes a member and puts it back at its position with Undo", async () => {
    const { api } = await shown(book);
    fireEvent.click(screen.getByRole("button", { name: /^Team/ }));
    expect(screen.getByText("3 members")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Remove .*omar@x\.example.* from the group/ })));
    expect(savedBook(api).groups[0].members).toEqual(["sara@x.example", "ali@x.example"]);
    const notice = notices.find((n) => n.action)!;
    expect(notice.title).toMatch(/omar@x\.example.*was removed/);
    await act(async () => notice.action!.run());
    expect(savedBook(api).groups[0].members).toEqual(["sara@x.example", "omar@x.example", "ali@x.example"]);
  });

  describe("the focus after a member is removed from the keyboard", () => {
    const removeButton = (who: string) => screen.getByRole("button", { name: new RegExp(`Remove .*${who}.* from the group`) });
    // The members are shown by name: Ali, omar@x.example, Sara.
    it.each([
      ["a member in the middle", book, "omar@x\\.example", () => removeButton("Sara")],
      ["the last member", book, "Sara", () => removeButton("omar@x\\.example")],
      [
        "the only member",
        { ...book, groups: [{ id: "g-1", name: "Team", members: ["ali@x.example"] }] },
        "Ali",
        () => screen.getByRole("button", { name: "Group options" }),
      ],
    ] as [string, AddressBook, string, () => HTMLElement][])("goes on from %s", async (_, start, who, expected) => {
      await shown(start);
      fireEvent.click(screen.getByRole("button", { name: /^Team/ }));
      const remove = removeButton(who);
      act(() => remove.focus());
      await act(async () => fireEvent.click(remove));
      expect(remove.isConnected).toBe(false);
      await waitFor(() => expect(document.activeElement).toBe(expected()));
    });
  });

  it("writes to the whole group with names, leaving the form clean", async () => {
    const { store } = await shown(book);
    const calls: unknown[] = [];
    Object.assign(store as object, {
      startCompose: vi.fn(async (mode: string) => calls.push(["start", mode])),
      updateCompose: vi.fn((fields: unknown) => calls.push(["update", fields])),
    });
    fireEvent.click(screen.getByRole("button", { name: /^Team/ }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Send email" })));
    expect(store.getState().view).toBe("mail");
    expect(calls).toEqual([
      ["start", "new"],
      [
        "update",
        {
          to: [
            { name: "Sara", email: "sara@x.example" },
            { name: null, email: "omar@x.example" },
            { name: "Ali", email: "ali@x.example" },
          ],
          dirty: false,
        },
      ],
    ]);
  });

  it("deletes a contact after asking, and takes it out of the group", async () => {
    const { api } = await shown(book);
    fireEvent.click(screen.getByText("Ali"));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain("Ali");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Delete" })));
    expect(savedBook(api)).toEqual({ people: [book.people[1]], groups: [{ ...book.groups[0], members: ["sara@x.example", "omar@x.example"] }] });
    expect(notices.map((n) => n.title)).toContain("Contact deleted.");
  });
});

describe("the editors", () => {
  const book: AddressBook = {
    people: [p("p-1", "Ali", ["ali@x.example"]), p("p-2", "Sara", ["sara@x.example"])],
    groups: [{ id: "g-1", name: " team ", members: [] }],
  };

  async function newContact() {
    const env = await shown(book);
    fireEvent.click(screen.getAllByRole("button", { name: "New contact" })[0]);
    const dialog = await screen.findByRole("dialog");
    const save = () => act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    return { ...env, dialog, save };
  }

  it("checks only after the first Save: neither name nor address, a bad address, spaces as empty", async () => {
    const { api, dialog, save } = await newContact();
    const email = within(dialog).getByRole("textbox", { name: "Email address 1" });
    fireEvent.change(email, { target: { value: "   " } });
    expect(within(dialog).queryByText("Enter a name or an email address.")).toBeNull();
    await save();
    expect(within(dialog).getByText("Enter a name or an email address.")).toBeTruthy();
    expect(within(dialog).queryByText("This is not a valid email address.")).toBeNull();
    expect(document.activeElement).toBe(within(dialog).getByRole("textbox", { name: "Name" }));
    fireEvent.change(email, { target: { value: "layla.example" } });
    await save();
    expect(within(dialog).getByText("This is not a valid email address.")).toBeTruthy();
    expect(document.activeElement).toBe(email);
    expect(api.saveAddressBook).not.toHaveBeenCalled();
  });

  it("shows the clash at once, Save only moves to Merge, and Merge joins the two", async () => {
    const { api, dialog, save } = await newContact();
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Name" }), { target: { value: "S" } });
    fireEvent.change(within(dialog).getByRole("textbox", { name: "Email address 1" }), { target: { value: "SARA@x.example" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Add an email address" }));
    const second = within(dialog).getByRole("textbox", { name: "Email address 2" });
    expect(document.activeElement).toBe(second);
    fireEvent.change(second, { target: { value: "s2@x.example" } });
    expect(within(dialog).getByText(/SARA@x\.example.* is already saved for .*Sara/)).toBeTruthy();
    await save();
    const merge = within(dialog).getByRole("button", { name: /Merge with .*Sara/ });
    expect(document.activeElement).toBe(merge);
    expect(api.saveAddressBook).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(merge));
    expect(savedBook(api).people).toEqual([book.people[0], { ...book.people[1], emails: ["sara@x.example", "s2@x.example"] }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(notices.map((n) => n.title)).toContain("The contacts were merged.");
  });

  it("stays open with the draft when the save fails", async () => {
    const { api, dialog, save } = await newContact();
    api.saveAddressBook.mockRejectedValueOnce({ code: "tooLarge", message: "big" });
    const name = within(dialog).getByRole("textbox", { name: "Name" });
    name.focus();
    fireEvent.change(name, { target: { value: "Layla" } });
    await save();
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect((within(dialog).getByRole("textbox", { name: "Name" }) as HTMLInputElement).value).toBe("Layla");
    expect(notices.map((n) => n.title)).toContain("Your contacts are too large to save. Delete some, or shorten the notes.");
  });

  describe("focus after the editor saves", () => {
    const realTimeout = setTimeout;
    afterEach(() => vi.useRealTimers());

    // On a busy machine the look for the focus shortly after closing can come
    // before the closed editor has been taken out of the page: React's render
    // waits in a task of its own (a real one here), the look is a timer (a fake one).
    it.each([
      ["the toolbar's New contact", "it", book, 0, () => screen.getAllByRole("button", { name: "New contact" })[0]],
      ["the empty list's New contact", "Manage contacts, since that button is gone", { people: [], groups: [] } as AddressBook, 1, () => screen.getByRole("button", { name: "Manage contacts" })],
    ] as [string, string, AddressBook, number, () => HTMLElement][])("opened from %s: the focus goes to %s, even when the editor leaves the page late", async (_, __, start, which, expected) => {
      await shown(start);
      const opener = screen.getAllByRole("button", { name: "New contact" })[which];
      act(() => opener.focus());
      fireEvent.click(opener);
      const dialog = await screen.findByRole("dialog");
      fireEvent.change(within(dialog).getByRole("textbox", { name: "Name" }), { target: { value: "Layla" } });
      const save = within(dialog).getByRole("button", { name: "Save" });
      act(() => save.focus());
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      fireEvent.click(save);
      // the save answered and the editor was told to close; nothing rendered since
      for (let i = 0; i < 200 && !notices.some((n) => n.title === "Contact saved."); i++) await Promise.resolve();
      expect(notices.map((n) => n.title)).toContain("Contact saved.");
      vi.advanceTimersByTime(1000);
      expect(dialog.isConnected).toBe(true);
      // a real task at a time, until the render has taken the editor away
      while (dialog.isConnected) await new Promise((r) => realTimeout(r, 0));
      await act(async () => vi.advanceTimersByTime(100));
      expect(document.activeElement).toBe(expected());
    });
  });

  it("refuses a taken group name and an invalid member", async () => {
    const { api } = await shown(book);
    fireEvent.click(screen.getAllByRole("button", { name: "New group" })[0]);
    const dialog = await screen.findByRole("dialog");
    const name = within(dialog).getByRole("textbox", { name: "Group name" });
    fireEvent.change(name, { target: { value: "Team" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    expect(within(dialog).getByText("You already have a group with this name.")).toBeTruthy();
    fireEvent.change(name, { target: { value: "Friends" } });
    const members = within(dialog).getByRole("combobox", { name: "Members" });
    fireEvent.change(members, { target: { value: "ali@x.example, nobody," } });
    expect(within(dialog).getAllByText("nobody")).toHaveLength(1);
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    expect(within(dialog).getByText("Fix or remove the addresses shown in red.")).toBeTruthy();
    expect(api.saveAddressBook).not.toHaveBeenCalled();
    fireEvent.keyDown(members, { key: "Backspace" });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Save" })));
    expect(savedBook(api).groups[1]).toMatchObject({ name: "Friends", members: ["ali@x.example"] });
  });
});
