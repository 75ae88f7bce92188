import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { Button } from "@fluentui/react-components";
import { accountCategories, categoryKeyword, type Category } from "../../src/mail/keywords";
import { toastBus, type Notice } from "../../src/format/notices";
import { CategoriesDialog, CategoryMenu, CategoryRow, ColorSwatches } from "../../src/categories/Categories";
import { chipColors, contrast } from "../../src/categories/CategoryChips";
import { categoriesAllowed, rowCommit } from "../../src/categories/categoryLogic";
import { MessageList } from "../../src/mail/list/MessageList";
import { Ribbon } from "../../src/ribbon/Ribbon";
import { account, flush, folder, message, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";
import { keepFocusInModals } from "../../src/ui/focus";

const RED = categoryKeyword("Red");
let toasts: Notice[];
let off: () => void;
beforeEach(() => {
  localStorage.clear();
  toasts = [];
  off = toastBus.subscribe((n) => toasts.push(n));
});
afterEach(() => {
  off();
  cleanup();
});

const turn = () => act(flush);
const refs = (...uids: number[]) => uids.map((uid) => ({ folder: "INBOX", uid }));

describe("category menu", () => {
  async function openMenu(keywords: string[][], stored: Category[] | null = null) {
    const pages = { INBOX: keywords.map((k, i) => message(i + 1, { keywords: k })) };
    const setup = await startedStore({ accounts: [{ ...account(), categories: stored }], pages }, { conversationView: false });
    const selection = refs(...keywords.map((_, i) => i + 1));
    withStore(setup.store, <CategoryMenu refs={selection} accountId="a1" trigger={<Button>Categorize</Button>} />);
    fireEvent.click(screen.getByRole("button", { name: "Categorize" }));
    await turn();
    return { ...setup, selection };
  }
  const item = (name: string) => screen.getByRole("menuitemcheckbox", { name });

  it.each([
    ["two of three carry it: unchecked, checking tags all three", [[RED], [RED], []], false, { addKeywords: [RED] }],
    ["all three carry it: checked, unchecking takes it off all three", [[RED], [RED.toLowerCase()], [RED]], true, { removeKeywords: [RED] }],
  ])("%s", async (_, keywords, checked, change) => {
    const { api } = await openMenu(keywords);
    expect(item("Red").getAttribute("aria-checked")).toBe(String(checked));
    expect(item("Blue").getAttribute("aria-checked")).toBe("false");
    fireEvent.click(item("Red"));
    await turn();
    expect(api.setFlags).toHaveBeenCalledWith("a1", "INBOX", [1, 2, 3], change);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("has no divider without categories and opens the dialog with the references", async () => {
    const { store } = await openMenu([[], []], []);
    expect(screen.queryAllByRole("menuitemcheckbox")).toHaveLength(0);
    expect(screen.queryByRole("separator")).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "New category…" }));
    expect(store.getState().categoriesDialog).toEqual({ accountId: "a1", mode: "new", apply: refs(1, 2) });
  });

  it("is disabled but focusable in a folder that keeps no keywords, with the reason", async () => {
    const folders = [folder("INBOX", "inbox"), folder("NoKeywords", null, { keywords: false })];
    const { store } = await startedStore({ folders, pages: { NoKeywords: [message(7, { folder: "NoKeywords" })] } });
    store.selectFolder("a1", "NoKeywords");
    await turn();
    store.select(7, "single");
    expect(categoriesAllowed(store.getState(), [{ folder: "NoKeywords", uid: 7 }])).toBe(false);
    expect(categoriesAllowed(store.getState(), refs(1))).toBe(true);
    withStore(store, <Ribbon />);
    const button = screen.getByRole("button", { name: "Categorize" });
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.hasAttribute("disabled")).toBe(false);
    fireEvent.focus(button);
    await act(() => new Promise((r) => setTimeout(r, 300)));
    expect(screen.getByRole("tooltip").textContent).toMatch(/can’t keep categories/);
    fireEvent.click(button);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the list's context menu", () => {
  it.each([
    ["a folder that keeps keywords", true],
    ["NoKeywords", false],
  ])("in %s offers Categorize as a submenu: %s", async (_, keeps) => {
    const path = keeps ? "INBOX" : "NoKeywords";
    const folders = [folder("INBOX", "inbox"), folder("NoKeywords", null, { keywords: false })];
    const { store, api } = await startedStore({ folders, pages: { [path]: [message(3, { folder: path, keywords: [RED] })] } }, { conversationView: false });
    if (!keeps) store.selectFolder("a1", "NoKeywords");
    await turn();
    withStore(store, <MessageList />);
    fireEvent.contextMenu(screen.getByRole("listitem"));
    await turn();
    const item = screen.getByRole("menuitem", { name: "Categorize" });
    expect(item.getAttribute("aria-disabled")).toBe(keeps ? null : "true");
    fireEvent.click(item);
    await turn();
    if (!keeps) return expect(screen.queryByRole("menuitemcheckbox")).toBeNull();
    const red = screen.getByRole("menuitemcheckbox", { name: "Red" });
    expect(red.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(red);
    await turn();
    expect(api.setFlags).toHaveBeenCalledWith("a1", "INBOX", [3], { removeKeywords: [RED] });
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("colour swatches", () => {
  function Swatches({ start, onChange }: { start: string; onChange: (c: string) => void }) {
    const [value, setValue] = useState(start);
    return <ColorSwatches value={value} onChange={(c) => (setValue(c), onChange(c))} label="Color" />;
  }

  it.each([
    ["en", "#C50F1F", "ArrowRight", "#CA5010"],
    ["en", "#C50F1F", "ArrowLeft", "#242424"],
    ["ar", "#C50F1F", "ArrowLeft", "#CA5010"],
    ["ar", "#C50F1F", "ArrowRight", "#242424"],
    ["ar", "#242424", "ArrowDown", "#C50F1F"],
    ["en", "#0F6CBD", "ArrowUp", "#107C10"],
    ["en", "#0F6CBD", "Home", "#C50F1F"],
    ["ar", "#0F6CBD", "End", "#242424"],
  ])("in %s from %s, %s selects and focuses %s", async (lang, start, key, to) => {
    const { store } = await startedStore({}, { lang: lang as "ar" | "en" });
    const changed = vi.fn();
    withStore(store, <Swatches start={start} onChange={changed} />);
    const radios = screen.getAllByRole("radio");
    expect(radios.filter((r) => r.tabIndex === 0).map((r) => r.dataset.color)).toEqual([start]);
    fireEvent.keyDown(radios.find((r) => r.dataset.color === start)!, { key });
    expect(changed).toHaveBeenCalledWith(to);
    const now = document.activeElement as HTMLElement;
    expect([now.dataset.color, now.getAttribute("aria-checked"), now.tabIndex]).toEqual([to, "true", 0]);
  });

  it("puts the first swatch in the tab order when the value matches none, ignoring letter case otherwise", async () => {
    const { store } = await startedStore();
    withStore(store, <ColorSwatches value="#8a8886" onChange={() => undefined} label="Color" />);
    expect(screen.getByRole("radio", { name: "Gray" }).getAttribute("aria-checked")).toBe("true");
    cleanup();
    withStore(store, <ColorSwatches value="red" onChange={() => undefined} label="Color" />);
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([0, -1, -1, -1, -1, -1, -1, -1]);
    expect(screen.queryAllByRole("radio", { checked: true })).toHaveLength(0);
  });
});

describe("a category row", () => {
  const list: Category[] = [
    { name: "Red", color: "#C50F1F", nameKey: "red" },
    { name: "Work", color: "#0F6CBD" },
    { name: "عمل", color: "#107C10" },
  ];

  it.each([
    ["ar", "Red", " أحمر ", { kind: "restore" }],
    ["en", "Red", "Red", { kind: "restore" }],
    ["ar", "Red", "Red", { kind: "restore" }],
    ["en", "Work", "   ", { kind: "error", key: "categoryNameRequired" }],
    ["en", "Work", "a".repeat(29), { kind: "error", key: "categoryTooLong" }],
    ["ar", "Work", "ب".repeat(15), { kind: "error", key: "categoryTooLong" }],
    ["en", "Work", "a".repeat(28), { kind: "rename", name: "a".repeat(28) }],
    ["en", "Work", " عمل ", { kind: "error", key: "categoryExists", params: { name: "عمل" } }],
    ["ar", "Work", "Red", { kind: "error", key: "categoryExists", params: { name: "Red" } }],
    ["ar", "Work", "أحمر", { kind: "error", key: "categoryExists", params: { name: "أحمر" } }],
    ["en", "Work", "أحمر", { kind: "rename", name: "أحمر" }],
    ["en", "Work", "work", { kind: "rename", name: "work" }],
  ])("in %s, renaming %s to %j gives %j", (lang, name, text, verdict) => {
    expect(rowCommit(text, list.find((c) => c.name === name)!, list, lang)).toEqual(verdict);
  });

  async function row(lang: "ar" | "en", name: string, stored: Category[] = list) {
    const setup = await startedStore({ accounts: [{ ...account(), categories: stored }] }, { lang });
    const categories = accountCategories(setup.store.getState().accounts[0]);
    withStore(setup.store, <CategoryRow accountId="a1" category={categories.find((c) => c.name === name)!} list={categories} />);
    return { ...setup, field: screen.getByRole("textbox") as HTMLInputElement };
  }

  it.each([
    ["en", "a".repeat(26), "2 left", false],
    ["en", "a".repeat(30), "2 too many", true],
    ["ar", "ب".repeat(13), "متبقٍ ٢", false],
    ["ar", "ب".repeat(15), "زائد ٢", true],
  ])("in %s shows the room counter for %s as %s", async (lang, text, shown, over) => {
    const { field, api } = await row(lang as "ar" | "en", "Work");
    expect(document.querySelector("[data-category-room]")).toBeNull();
    fireEvent.change(field, { target: { value: text } });
    const counter = document.querySelector("[data-category-room]") as HTMLElement;
    expect(counter.textContent).toBe(shown);
    expect(counter.style.color !== "").toBe(over);
    if (over) {
      fireEvent.blur(field);
      await turn();
      expect(screen.getByText(lang === "ar" ? /الاسم طويل جدًا/ : /That name is too long/)).toBeTruthy();
      expect(api.updateAccount).not.toHaveBeenCalled();
    }
  });

  it("leaves the built-in red category alone when it is renamed to its own Arabic label", async () => {
    const { field, api } = await row("ar", "Red", null as unknown as Category[]);
    expect(field.value).toBe("أحمر");
    fireEvent.change(field, { target: { value: " أحمر " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await turn();
    expect(field.value).toBe("أحمر");
    expect(api.updateAccount).not.toHaveBeenCalled();
    expect(api.setFlags).not.toHaveBeenCalled();
  });

  it("renames on Enter once, even when the field is left right after", async () => {
    const { field, api, store } = await row("en", "Work");
    fireEvent.change(field, { target: { value: "Office" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    await turn();
    expect(api.updateAccount).toHaveBeenCalledTimes(1);
    expect(store.getState().accounts[0].categories).toEqual([list[0], { name: "Office", color: "#0F6CBD" }, list[2]]);
  });

  it("says so under the field when the store cannot save the rename", async () => {
    const { field, api } = await row("en", "Work");
    api.updateAccount.mockRejectedValueOnce({ code: "tooLarge", message: "The categories are too large" });
    fireEvent.change(field, { target: { value: "Desk" } });
    fireEvent.blur(field);
    await turn();
    expect(screen.getByText("The categories could not be saved: one of them is not valid.")).toBeTruthy();
    // the failure's own message, not the signatures' text
    expect(toasts.at(-1)!.title).toBe("Something went wrong: The categories are too large");
  });

  it("saves a new colour from the popover and deletes without asking", async () => {
    const { api } = await row("en", "Work");
    fireEvent.click(screen.getByRole("button", { name: "Color of Work" }));
    fireEvent.click(await screen.findByRole("radio", { name: "Purple" }));
    await turn();
    expect(api.updateAccount).toHaveBeenLastCalledWith("a1", { categories: [list[0], { name: "Work", color: "#8764B8" }, list[2]] });
    fireEvent.click(screen.getByRole("button", { name: "Delete the category Work" }));
    await turn();
    expect(api.updateAccount).toHaveBeenLastCalledWith("a1", { categories: [list[0], { name: "Work", color: "#8764B8" }, list[2]].filter((c) => c.name !== "Work") });
  });
});

describe("categories dialog", () => {
  it("creates a category, tags the references after the list is saved, and closes", async () => {
    const { store, api } = await startedStore({ pages: { INBOX: [message(1), message(2)] } });
    const order: string[] = [];
    api.updateAccount.mockImplementation(async (id: string, patch: Record<string, unknown>) => (order.push("save"), { ...account(id), ...patch }));
    api.setFlags.mockImplementation(async () => (order.push("tag"), null));
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("new", refs(1, 2)));
    await turn();
    const name = screen.getByRole("textbox", { name: "Name" });
    const create = screen.getByRole("button", { name: "Create" });
    for (const [text, error] of [
      ["   ", "Give the category a name."],
      ["x".repeat(29), /That name is too long/],
      ["ج".repeat(15), /That name is too long/],
    ] as const) {
      fireEvent.change(name, { target: { value: text } });
      fireEvent.click(create);
      expect(screen.getByText(error)).toBeTruthy();
    }
    fireEvent.change(name, { target: { value: "ج" } });
    expect(screen.queryByText(/That name is too long/)).toBeNull();
    fireEvent.change(name, { target: { value: " مشاريع " } });
    fireEvent.click(screen.getByRole("radio", { name: "Orange" }));
    fireEvent.click(create);
    fireEvent.click(create);
    await turn();
    expect(api.updateAccount).toHaveBeenCalledTimes(1);
    expect((api.updateAccount.mock.calls[0][1].categories as Category[]).at(-1)).toEqual({ name: "مشاريع", color: "#CA5010" });
    expect(api.setFlags).toHaveBeenCalledWith("a1", "INBOX", [1, 2], { addKeywords: [categoryKeyword("مشاريع")] });
    expect(order).toEqual(["save", "tag"]);
    expect(store.getState().categoriesDialog).toBeNull();
  });

  it.each([
    ["with the current folder", true, /messages in “Inbox” only/],
    ["without a folder", false, /in the folder you have open only/],
  ])("manage mode %s: hints, rows by keyword, the add row and Close", async (_, hasFolder, hint) => {
    const { store } = await startedStore();
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    if (!hasFolder) {
      store.getState().current = null;
      act(() => store.setPrefs({}));
    }
    await turn();
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.getByText(/Messages keep it until you change them/)).toBeTruthy();
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((r) => r.getAttribute("data-category-row"))).toEqual(["Red", "Orange", "Yellow", "Green", "Blue", "Purple"]);
    expect(screen.getByRole("heading", { name: "Add a category" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(store.getState().categoriesDialog).toBeNull();
  });

  it.each([
    ["a text instead of a list", "Red,Blue", ["Red", "Orange", "Yellow", "Green", "Blue", "Purple"], "#C50F1F"],
    ["entries of the wrong kind and a colour name", [5, null, { name: "  " }, { name: "Ops", color: "red" }, { name: "Ops", color: "#107C10" }], ["Ops"], "#8A8886"],
  ])("reads a stored value of %s without failing", async (_, stored, rows, firstColor) => {
    const { store } = await startedStore({ accounts: [{ ...account(), categories: stored as never }] });
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    await turn();
    expect(screen.getAllByRole("listitem").map((r) => r.getAttribute("data-category-row"))).toEqual(rows);
    fireEvent.click(screen.getByRole("button", { name: `Color of ${rows[0]}` }));
    const group = await waitFor(() => {
      const g = document.querySelector(".fui-PopoverSurface [role=radiogroup]");
      if (!g) throw new Error("the colour popover is not open yet");
      return g;
    });
    const radios = group.querySelectorAll("[role=radio]");
    expect([...radios].filter((r) => r.getAttribute("aria-checked") === "true").map((r) => (r as HTMLElement).dataset.color)).toEqual([firstColor]);
  });

  it("keeps the focus in the dialog when a row's Delete takes the row away", async () => {
    const { store } = await startedStore();
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    await turn();
    const red = screen.getByRole("button", { name: "Delete the category Red" });
    red.focus();
    fireEvent.click(red);
    await turn();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete the category Orange" }));
    expect(store.getState().accounts[0].categories).toHaveLength(5);
  });

  it("keeps the focus in a row's field when Enter renames it, and the row stays the same element", async () => {
    const { store } = await startedStore();
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    await turn();
    const field = document.querySelector('[data-category-row="Red"] input') as HTMLInputElement;
    const row = field.closest("[data-category-row]");
    field.focus();
    fireEvent.change(field, { target: { value: "Urgent" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await turn();
    expect((store.getState().accounts[0].categories as Category[])[0]).toMatchObject({ name: "Urgent" });
    expect(row!.getAttribute("data-category-row")).toBe("Urgent");
    expect(row!.isConnected).toBe(true);
    expect(document.activeElement).toBe(field);
  });

  it("gives the focus back to a row's colour button when Escape closes its swatches", async () => {
    // as the application installs it at start
    keepFocusInModals();
    const { store } = await startedStore();
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    await turn();
    const button = screen.getByRole("button", { name: "Color of Orange" });
    button.focus();
    fireEvent.click(button);
    const swatch = await waitFor(() => {
      const s = document.querySelector<HTMLElement>(".fui-PopoverSurface [role=radio][tabindex='0']");
      if (!s) throw new Error("the colour popover is not open yet");
      return s;
    });
    act(() => swatch.focus());
    fireEvent.keyDown(swatch, { key: "Escape" });
    await waitFor(() => expect(document.querySelector(".fui-PopoverSurface")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Color of Orange" })));
    expect(store.getState().categoriesDialog).not.toBeNull();
  });

  it("shows the empty text for an account without categories, and the add row adds one", async () => {
    const { store, api } = await startedStore({ accounts: [{ ...account(), categories: [] }] });
    withStore(store, <CategoriesDialog />);
    act(() => store.openCategories("manage"));
    await turn();
    expect(screen.getByText("There are no categories yet. Add one below.")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Travel" } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await turn();
    expect(api.updateAccount).toHaveBeenCalledWith("a1", { categories: [{ name: "Travel", color: "#0F6CBD" }] });
    expect(screen.getAllByRole("listitem").map((r) => r.getAttribute("data-category-row"))).toEqual(["Travel"]);
    expect((screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement).value).toBe("");
  });
});

describe("chip colours in the dark theme", () => {
  const rgb = (h: string) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
  const mix = (a: string, b: string, share: number) =>
    "#" + rgb(a).map((v, i) => Math.round(v * share + rgb(b)[i] * (1 - share)).toString(16).padStart(2, "0")).join("");

  it.each(["#C50F1F", "#F2B600", "#242424", "#8764B8", "not a colour"])("%s: a 16 %% tint over #292929, text the first step that reads at 4.5:1", (color) => {
    const c = chipColors(color, true);
    const base = /^#[0-9A-F]{6}$/i.test(color) ? color : "#8A8886";
    expect(c.background).toBe(mix(base, "#292929", 0.16));
    expect(c.border).toBe(mix(base, "#292929", 0.6));
    const steps = Array.from({ length: 21 }, (_, i) => mix("#ffffff", base, i / 20));
    const first = steps.findIndex((s) => contrast(rgb(s), rgb(c.background)) >= 4.5);
    expect(c.text).toBe(steps[first]);
  });
});
