// The documents kept whole beside the mail: the address book, loaded once per
// bridge and saved one change after the other, and each account's mail rules,
// where only the answer to the latest load or save is kept.
import type { MailApi } from "../bridge/mailApi";
import type { MailRules, MailRulesResult } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { normalizeAddressBook, type AddressBook } from "../people/addressBook";
import type { StoreCore } from "./mailState";

/** What this slice keeps in the state: the address book and each account's mail rules. */
export interface DocumentsState {
  addressBook: AddressBook | null;
  addressBookFailed: boolean;
  mailRules: Record<string, MailRulesResult>;
}

export function initialDocumentsState(): DocumentsState {
  return { addressBook: null, addressBookFailed: false, mailRules: {} };
}

export function createDocumentsSlice(core: StoreCore) {
  const { set, api, t, errorToast } = core;

  const accountOf = (id: string) => core.state.accounts.find((a) => a.id === id);
  // ---- address book ------------------------------------------------------------------

  let bookLoad: { api: MailApi; promise: Promise<void> } | null = null;
  let bookSaves: Promise<unknown> = Promise.resolve();
  const BOOK_LIMIT = 5_242_880;

  async function loadAddressBook(): Promise<void> {
    const bridge = core.state.api;
    if (!bridge || core.state.addressBook) return;
    if (!bookLoad || bookLoad.api !== bridge) {
      const promise = bridge.getAddressBook().then(
        (book) => {
          if (core.state.api === bridge && !core.state.addressBook) set({ addressBook: normalizeAddressBook(book), addressBookFailed: false });
        },
        (failure) => {
          if (core.state.api === bridge) {
            set({ addressBookFailed: true });
            errorToast(failure);
          }
        },
      );
      bookLoad = { api: bridge, promise };
      void promise.finally(() => {
        if (bookLoad?.promise === promise) bookLoad = null;
      });
    }
    await bookLoad.promise;
  }

  async function changeAddressBook(change: (book: AddressBook) => AddressBook): Promise<boolean> {
    await loadAddressBook();
    const bridge = core.state.api;
    const old = core.state.addressBook;
    if (!bridge || !old) return false;
    const next = change(old);
    if (new TextEncoder().encode(JSON.stringify(next)).length > BOOK_LIMIT) {
      showToast({ intent: "error", title: t("ctTooLarge") });
      return false;
    }
    set({ addressBook: next });
    const run = bookSaves.then(() => bridge.saveAddressBook(next));
    bookSaves = run.catch(() => undefined);
    try {
      await run;
      return true;
    } catch (failure) {
      if (core.state.addressBook === next) set({ addressBook: old });
      showToast({ intent: "error", title: errorText(failure, t, { tooLarge: "ctTooLarge" }) });
      return false;
    }
  }

  // ---- mail rules -------------------------------------------------------------------------

  const rulesGeneration = new Map<string, number>();
  const bump = (id: string) => {
    const n = (rulesGeneration.get(id) ?? 0) + 1;
    rulesGeneration.set(id, n);
    return n;
  };

  async function loadMailRules(accountId: string): Promise<MailRulesResult> {
    const n = bump(accountId);
    const answer = await api().getMailRules(accountId);
    if (rulesGeneration.get(accountId) === n && accountOf(accountId)) set({ mailRules: { ...core.state.mailRules, [accountId]: answer } });
    return answer;
  }

  async function saveMailRules(accountId: string, rules: MailRules): Promise<void> {
    const n = bump(accountId);
    await api().saveMailRules(accountId, rules);
    if (rulesGeneration.get(accountId) === n && accountOf(accountId)) {
      set({ mailRules: { ...core.state.mailRules, [accountId]: { supported: true, rules, reason: null, inForce: true } } });
    }
  }

  return {
    /** The screens' actions. */
    actions: {
      loadAddressBook,
      changeAddressBook,
      loadMailRules,
      saveMailRules,
    },
  };
}
