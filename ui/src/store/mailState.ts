// The window's state record, and what the store's slices share: the core they
// read and change the state through, and the actions they call of one another.
import type { MailApi } from "../bridge/mailApi";
import type { AccountView, FlagChange, MailRulesResult, MessageDetail, MessageSummary, SyncState } from "../bridge/types";
import type { AddressBook } from "../people/addressBook";
import type { Conversation } from "../mail/list/threading";
import type { Translate } from "../texts/translate";
import type { ComposeFields, PopOutWindow, createComposeActions } from "./composeStore";
import type { Prefs } from "./prefs";
import type { ConversationState, MessageRef, ViewState } from "./views";

export interface MailState extends ViewState, ComposeFields {
  api: MailApi | null;
  ready: boolean;
  view: "mail" | "people";
  conversation: ConversationState | null;
  details: Record<string, MessageDetail>;
  detailError: string | null;
  allowRemote: Record<string, true>;
  settingsOpen: boolean;
  addAccountOpen: boolean;
  templatesOpen: boolean;
  categoriesDialog: { accountId: string; mode: "new" | "manage"; apply: MessageRef[] } | null;
  snoozeDialog: { accountId: string; refs: MessageRef[] } | null;
  signaturesFor: string | null;
  autoReplyFor: string | null;
  rulesFor: string | null;
  settingsReturn: boolean;
  mailRules: Record<string, MailRulesResult>;
  addressBook: AddressBook | null;
  addressBookFailed: boolean;
  sync: Record<string, SyncState>;
  ribbonTab: "home" | "view" | "message" | "insert" | "help";
  popOut: PopOutWindow | null;
  popOutMissing: boolean;
  t: Translate;
}

/** A message given to an action: a reference, a whole record, or a bare UID. */
export type MessageArg = MessageRef | number;

/** The one state and its change, with what every slice uses beside them. */
export interface StoreCore {
  /** The state as it is now: read anew each time, never kept, since every change replaces it. */
  readonly state: MailState;
  set(patch: Partial<MailState>): void;
  /** The bridge; fails before the store is started. */
  api(): MailApi;
  t: Translate;
  now(): number;
  errorToast(failure: unknown, title?: string): void;
  setPrefs(fields: Partial<Prefs>): void;
}

type ComposeActions = ReturnType<typeof createComposeActions>;

/**
 * What a slice calls of the others. The store fills it once every slice
 * exists, so a slice calls through it and never keeps a part of it.
 */
export interface StorePeers {
  setFolderCounts(accountId: string, path: string, dTotal: number, dUnread: number): void;
  updateBadge(): void;
  refreshFolders(accountId: string): Promise<void>;
  createFolder(accountId: string, name: string, parent?: string): Promise<string | null>;
  updateAccountInPlace(account: AccountView): void;
  closeOpen(): Partial<MailState>;
  selectFolder(accountId: string, path: string, keepView?: boolean): void;
  loadList(accountId: string, path: string, more?: boolean): Promise<void>;
  refreshList(accountId: string, path: string): Promise<void>;
  resolve(messages: readonly MessageArg[]): MessageRef[];
  findMessage(accountId: string, ref: MessageRef): MessageSummary | undefined;
  openMessage(uid: number | null, path?: string): void;
  openConversation(thread: Conversation<MessageSummary>, msg: MessageSummary, selectAllOfThread: boolean): void;
  replaceRecords(accountId: string, folder: string, update: (m: MessageSummary) => MessageSummary | undefined): void;
  setFlags(messages: readonly MessageArg[], change: FlagChange): Promise<void>;
  keywordsAllowed(accountId: string, refs: readonly MessageRef[]): boolean;
  startCompose: ComposeActions["startCompose"];
  forgetComposeAccount: ComposeActions["forgetComposeAccount"];
}
