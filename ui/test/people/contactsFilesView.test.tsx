import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, within } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { StoreContext } from "../../src/store/context";
import { toastBus, type Notice } from "../../src/format/notices";
import type { AddressBook, Person } from "../../src/people/addressBook";
import { writeContactsCsv } from "../../src/people/contactsCsv";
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

const p = (id: string, name: string, emails: string[] = [], extra: Partial<Person> = {}): Person => ({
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

async function shown(book: AddressBook) {
  const started = await startedStore({}, { lang: "en" });
  const api = started.api as typeof started.api & Record<string, ReturnType<typeof vi.fn>>;
  api.getAddressBook.mockResolvedValue(book as never);
  api.listContacts = vi.fn(async () => []);
  api.search = vi.fn(async () => []);
  api.saveTextFile = vi.fn(async () => null);
  render(
    <StoreContext.Provider value={started.store}>
      <FluentProvider theme={webLightTheme}>
        <PeopleView />
      </FluentProvider>
    </StoreContext.Provider>,
  );
  await act(flush);
  return { store: started.store, api };
}

async function pick(text: string | Uint8Array, name = "contacts.vcf") {
  const input = document.querySelector<HTMLInputElement>("[data-pevo-contacts-picker]")!;
  const file = new File([text as BlobPart], name);
  await act(async () => {
    fireEvent.change(input, { target: { files: [file] } });
    await flush();
  });
  await act(flush);
}

// The focus trap of the test document may mark an open dialog aria-hidden when
// focus is restored behind it late; role queries look past that.
configure({ defaultHidden: true });
const dialog = () => document.querySelector<HTMLElement>("[role=dialog]")!;
const count = (key: string) => dialog().querySelector(`[data-pevo-count=${key}] dd`)!.textContent;
const vcard = (...cards: string[][]) => cards.map((lines) => ["BEGIN:VCARD", ...lines, "END:VCARD"].join("\r\n")).join("\r\n");

describe("importing contacts", () => {
  const book: AddressBook = { people: [p("p-1", "Ali", ["ali@x.example"], { favorite: true })], groups: [] };

  it("previews new, merged and skipped, then imports against the book of that moment", async () => {
    const { api, store } = await shown(book);
    await pick(vcard(["FN:Ali A.", "EMAIL:ALI@x.example", "TEL:555"], ["FN:Sara", "EMAIL:sara@x.example"], ["TEL:777"]));
    expect(dialog().textContent).toContain("Import “\u2068contacts.vcf\u2069”");
    expect([count("new"), count("merged"), count("skipped")]).toEqual(["1", "1", "1"]);
    expect(dialog().textContent).toContain("Ali A., Sara");
    expect(api.saveAddressBook).not.toHaveBeenCalled();

    // Someone saves Sara before the import runs: the run merges her instead.
    await act(async () => void (await store.changeAddressBook((b) => ({ ...b, people: [...b.people, p("p-2", "Sara S.", ["sara@x.example"])] }))));
    await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: "Import" })));
    const saved = (api.saveAddressBook.mock.calls.at(-1) as unknown[])[0] as AddressBook;
    expect(saved.people).toEqual([
      p("p-1", "Ali", ["ali@x.example"], { phones: ["555"], favorite: true }),
      p("p-2", "Sara S.", ["sara@x.example"]),
    ]);
    expect(notices.at(-1)?.title).toBe("Contacts imported: 0 new, 2 merged.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keeps Import disabled when nothing would be added or merged", async () => {
    await shown(book);
    await pick("Name,Phone\r\n,555\r\n", "x.csv");
    expect(within(dialog()).getByText("This file has no contacts to import.")).toBeTruthy();
    expect(within(dialog()).getByRole("button", { name: "Import" }).hasAttribute("disabled")).toBe(true);
  });

  it.each([
    ["an unknown file", "just,some\r\ncells,here\r\n", "This is not a vCard (.vcf) or a contacts CSV file."],
    ["a file over 5 MB", new Uint8Array(5_242_881), "This file is larger than 5 MB."],
  ])("refuses %s with a notice and no preview", async (_, content, text) => {
    await shown(book);
    await pick(content, "f.csv");
    expect(notices.at(-1)).toMatchObject({ intent: "error", title: text });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers Import beside New contact when the book is empty", async () => {
    await shown({ people: [], groups: [] });
    const input = document.querySelector<HTMLInputElement>("[data-pevo-contacts-picker]")!;
    const clicked = vi.spyOn(input, "click").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Import contacts" }));
    expect(clicked).toHaveBeenCalled();
  });
});

describe("exporting contacts", () => {
  const people = [p("p-1", "Ali Omar", ["ali@x.example"]), p("p-2", "Sara", ["sara@x.example"], { notes: "=1+1" }), p("p-3", "Zed", ["z@x.example"])];

  async function openExport(answer: () => Promise<unknown>) {
    const view = await shown({ people, groups: [] });
    view.api.saveTextFile = vi.fn(answer) as never;
    fireEvent.click(screen.getByRole("button", { name: "Manage contacts" }));
    await act(flush);
    await act(async () => fireEvent.click(screen.getByRole("menuitem", { name: "Export contacts" })));
    fireEvent.click(within(dialog()).getByRole("checkbox", { name: "Zed" }));
    fireEvent.click(within(dialog()).getByRole("radio", { name: /CSV/ }));
    return view;
  }
  const selectAll = () => within(dialog()).getByRole("checkbox", { name: "Select all (3)" }) as HTMLInputElement;

  it("shows a mixed Select all, then hands the chosen people's CSV to the save operation", async () => {
    const { api } = await openExport(async () => null);
    expect(selectAll().indeterminate).toBe(true);
    await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: "Export 2" })));
    expect(api.saveTextFile).toHaveBeenCalledWith("contacts.csv", writeContactsCsv(people.slice(0, 2)));
    expect(notices.at(-1)).toMatchObject({ intent: "success", title: "Contacts exported." });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["a dismissed save dialog", async () => ({ cancelled: true }), null],
    ["a refusal", async () => Promise.reject({ code: "tooLarge", message: "The file is too large" }), "The file is too large"],
  ])("keeps the dialog and its choices after %s, never saying it exported", async (_, answer, error) => {
    await openExport(answer);
    await act(async () => fireEvent.click(within(dialog()).getByRole("button", { name: "Export 2" })));
    expect(notices.some((n) => n.title === "Contacts exported.")).toBe(false);
    if (error) expect(notices.at(-1)?.title).toContain(error);
    else expect(notices).toEqual([]);
    expect(selectAll().indeterminate).toBe(true);
    expect((within(dialog()).getByRole("radio", { name: /CSV/ }) as HTMLInputElement).checked).toBe(true);
    expect(within(dialog()).getByRole("button", { name: "Export 2" }).hasAttribute("disabled")).toBe(false);
  });

  it("selects none from all and all from none, disabling Export at none", async () => {
    await openExport(async () => null);
    fireEvent.click(selectAll());
    expect(selectAll().checked).toBe(true);
    fireEvent.click(selectAll());
    expect(selectAll().checked).toBe(false);
    expect(within(dialog()).getByRole("button", { name: "Export 0" }).hasAttribute("disabled")).toBe(true);
  });
});
