// The main window's dialogs and editors: which is open, for which account, and
// the settings dialog that steps aside while an editor it opened is shown.
import type { MailState, MessageArg, StoreCore } from "./mailState";
import { viewAccountId, type MessageRef } from "./views";

/** What this slice keeps in the state. */
export interface DialogsState {
  settingsOpen: boolean;
  addAccountOpen: boolean;
  templatesOpen: boolean;
  categoriesDialog: { accountId: string; mode: "new" | "manage"; apply: MessageRef[] } | null;
  snoozeDialog: { accountId: string; refs: MessageRef[] } | null;
  signaturesFor: string | null;
  autoReplyFor: string | null;
  rulesFor: string | null;
  settingsReturn: boolean;
}

export function initialDialogsState(): DialogsState {
  return {
    settingsOpen: false,
    addAccountOpen: false,
    templatesOpen: false,
    categoriesDialog: null,
    snoozeDialog: null,
    signaturesFor: null,
    autoReplyFor: null,
    rulesFor: null,
    settingsReturn: false,
  };
}

/** What this slice calls of the others. */
export interface DialogsLinks {
  resolve(messages: readonly MessageArg[]): MessageRef[];
}

export function createDialogsSlice(core: StoreCore, links: DialogsLinks) {
  const { set } = core;

  /** Opening an editor from the settings dialog closes the dialog and brings it back afterwards. */
  function openEditor(field: "signaturesFor" | "autoReplyFor" | "rulesFor", accountId: string | null): void {
    const state = core.state;
    if (accountId !== null) {
      set({ [field]: accountId, ...(state.settingsOpen ? { settingsOpen: false, settingsReturn: true } : {}) } as Partial<MailState>);
    } else {
      set({ [field]: null, ...(state.settingsReturn ? { settingsOpen: true, settingsReturn: false } : {}) } as Partial<MailState>);
    }
  }

  return {
    /** The screens' actions. */
    actions: {
      openAddAccount: (open: boolean) => set({ addAccountOpen: open }),
      openSettings: (open: boolean) => set({ settingsOpen: open }),
      openTemplates: (open: boolean) => set({ templatesOpen: open }),
      openCategories(mode: "new" | "manage", messages: readonly MessageArg[] = []) {
        const accountId = viewAccountId(core.state);
        if (accountId) set({ categoriesDialog: { accountId, mode, apply: links.resolve(messages) } });
      },
      closeCategories: () => set({ categoriesDialog: null }),
      openSnoozeDialog(messages: readonly MessageArg[]) {
        const accountId = viewAccountId(core.state);
        const refs = links.resolve(messages);
        if (accountId && refs.length) set({ snoozeDialog: { accountId, refs } });
      },
      closeSnoozeDialog: () => set({ snoozeDialog: null }),
      openSignatures: (accountId: string | null) => openEditor("signaturesFor", accountId),
      openAutoReply: (accountId: string | null) => openEditor("autoReplyFor", accountId),
      openRules: (accountId: string | null) => openEditor("rulesFor", accountId),
    },
  };
}
