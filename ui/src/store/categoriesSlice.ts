// The account's categories: checking and saving the list, adding and renaming
// one (renamed on the loaded messages too), and putting one on messages.
import {
  accountCategories,
  categoryKeyword,
  categoryNameTaken,
  hasKeyword,
  isCategoryColor,
  isValidCategoryName,
  type Category,
} from "../mail/keywords";
import { showToast } from "../format/notices";
import type { AccountView, FlagChange } from "../bridge/types";
import type { MessageArg, StoreCore } from "./mailState";
import { listKey, refOf, viewAccountId, type MessageRef } from "./views";

/** What this slice calls of the others. */
export interface CategoriesLinks {
  keywordsAllowed(accountId: string, refs: readonly MessageRef[]): boolean;
  loadList(accountId: string, path: string, more?: boolean): Promise<void>;
  resolve(messages: readonly MessageArg[]): MessageRef[];
  setFlags(messages: readonly MessageArg[], change: FlagChange): Promise<void>;
  updateAccountInPlace(account: AccountView): void;
}

export function createCategoriesSlice(core: StoreCore, links: CategoriesLinks) {
  const { api, t, errorToast } = core;

  const accountOf = (id: string) => core.state.accounts.find((a) => a.id === id);

  async function saveCategories(accountId: string, list: Category[] | null): Promise<boolean> {
    if (list) {
      const keys = new Set<string>();
      for (const c of list) {
        const name = c.name;
        const key = categoryKeyword(typeof name === "string" ? name : "");
        const ok =
          typeof name === "string" &&
          name.trim() !== "" &&
          name === name.trim() &&
          isValidCategoryName(name) &&
          !keys.has(key) &&
          isCategoryColor(c.color) &&
          /^#[0-9a-fA-F]{6}$/.test(c.color);
        if (!ok) {
          showToast({ intent: "error", title: t("categoryInvalid") });
          return false;
        }
        keys.add(key);
      }
    }
    try {
      const account = await api().updateAccount(accountId, { categories: list });
      links.updateAccountInPlace(account);
      return true;
    } catch (failure) {
      errorToast(failure);
      return false;
    }
  }

  function checkNewName(accountId: string, name: string, except?: Category): boolean {
    if (name === "") {
      showToast({ intent: "error", title: t("categoryNameRequired") });
      return false;
    }
    if (!isValidCategoryName(name)) {
      showToast({ intent: "error", title: t("categoryTooLong") });
      return false;
    }
    if (categoryNameTaken(accountCategories(accountOf(accountId)), name, core.state.prefs.lang, except ?? null)) {
      showToast({ intent: "error", title: t("categoryExists", { name }) });
      return false;
    }
    return true;
  }

  async function addCategory(accountId: string, category: { name: string; color: string }): Promise<boolean> {
    const name = category.name.trim();
    if (!checkNewName(accountId, name)) return false;
    return saveCategories(accountId, [...accountCategories(accountOf(accountId)), { name, color: category.color }]);
  }

  async function renameCategory(accountId: string, oldName: string, newName: string): Promise<boolean> {
    const name = newName.trim();
    if (name === oldName) return true;
    const list = accountCategories(accountOf(accountId));
    const old = list.find((c) => c.name === oldName);
    if (!checkNewName(accountId, name, old)) return false;
    if (!old) return false;
    const renamed = list.map((c) => (c === old ? { name, color: c.color } : c));
    if (!(await saveCategories(accountId, renamed))) return false;
    const here = core.state.current;
    if (here && here.accountId === accountId) {
      const key = listKey(accountId, here.folder);
      for (let i = 0; i < 40; i++) {
        const entry = core.state.lists[key];
        if (!entry || entry.done || entry.error) break;
        const before = entry.items.length;
        await links.loadList(accountId, here.folder, true);
        if ((core.state.lists[key]?.items.length ?? 0) <= before) break;
      }
      const oldKey = categoryKeyword(oldName);
      const tagged = (core.state.lists[key]?.items ?? []).filter((m) => hasKeyword(m.flags.keywords, oldKey));
      if (tagged.length) await links.setFlags(tagged.map(refOf), { addKeywords: [categoryKeyword(name)], removeKeywords: [oldKey] });
    }
    return true;
  }

  async function setCategory(messages: readonly MessageArg[], name: string, on: boolean): Promise<void> {
    const accountId = viewAccountId(core.state);
    if (!accountId) return;
    const refs = links.resolve(messages);
    if (refs.length === 0 || !links.keywordsAllowed(accountId, refs)) return;
    if (!isValidCategoryName(name)) {
      showToast({ intent: "error", title: t("categoryTooLong") });
      return;
    }
    const account = accountOf(accountId);
    if (on && account && !Array.isArray(account.categories)) {
      if (!(await saveCategories(accountId, accountCategories(account)))) return;
    }
    const keyword = categoryKeyword(name);
    await links.setFlags(refs, on ? { addKeywords: [keyword] } : { removeKeywords: [keyword] });
  }

  return {
    /** The screens' actions. */
    actions: {
      saveCategories,
      addCategory,
      renameCategory,
      setCategory,
    },
  };
}
