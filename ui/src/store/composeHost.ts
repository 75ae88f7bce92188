// What the compose side reads and writes of the window's store, what the store
// gives it to work with, and the helpers every part of it shares.
import type { AccountView, MessageDetail, MessageSummary, UiOutgoing } from "../bridge/types";
import type { MailApi, PopOutBridge } from "../bridge/mailApi";
import type { ComposeState } from "../compose/compose";
import { unparkPictures } from "../format/sanitize";
import { directedHtml, directedText } from "../compose/outgoing";
import { uiDir, type Translate } from "../texts/translate";
import type { Prefs } from "./prefs";
import type { ConversationState, MessageRef } from "./views";

export interface PendingSend {
  id: string;
  compose: ComposeState;
  deadline: number;
}

/** Set in a compose window: its compose id and the bridge to the main window. */
export interface PopOutWindow {
  id: string;
  host: PopOutBridge;
}

/** A hand-over's outcome: whether the window opened, and the form as it was handed (or given). */
export interface HandOverResult {
  opened: boolean;
  form: ComposeState;
}

export interface SizeDialogState {
  size: number;
  max: number;
  known: boolean;
  hasAttachments: boolean;
}

/** What the compose side reads and writes of the window's store. */
export interface ComposeFields {
  compose: ComposeState | null;
  pendingSends: PendingSend[];
  sizeDialog: SizeDialogState | null;
  limits: Record<string, number | null>;
}

interface ComposeHostState extends ComposeFields {
  api: MailApi | null;
  accounts: AccountView[];
  prefs: Prefs;
  details: Record<string, MessageDetail>;
  conversation: ConversationState | null;
  lists: Record<string, { items: MessageSummary[] } | undefined>;
  folders: Record<string, { path: string; role: string | null }[] | undefined>;
  current: { accountId: string; folder: string } | null;
  search: { accountId: string } | null;
  ribbonTab: string;
  view: string;
  popOut: PopOutWindow | null;
  /** The messages whose remote pictures the user allowed (absent in a compose window). */
  allowRemote?: Record<string, true>;
}

export interface ComposeHost {
  get(): ComposeHostState;
  set(patch: Partial<ComposeHostState>): void;
  t: Translate;
  now(): number;
  refreshFolders(accountId: string): Promise<void>;
  refreshList(accountId: string, path: string): Promise<void>;
  fetchConversation(c: ConversationState): Promise<void>;
  /** Puts new records of messages of one folder everywhere they are shown. */
  replaceRecords(accountId: string, folder: string, update: (m: MessageSummary) => MessageSummary | undefined): void;
  /** Takes one message out of its folder's list. */
  dropFromList(accountId: string, folder: string, uid: number): void;
  /** Takes one message out of its list, the details, the search results and the selection, closing it when open. */
  dropFromView(accountId: string, ref: MessageRef): void;
  /**
   * In a compose window: tells the main window that the form was scheduled
   * and closes the window, answering true; the main window answers false.
   */
  reportScheduled?(accountId: string, sendAt: string): boolean;
}

export type ComposeArg = MessageRef | number;

/** A compose id: letters and digits, base 36, unique enough among the windows. */
export function newComposeId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => (b % 36).toString(36)).join("");
}

/** The form as the message that leaves the client; `lang` is the interface's, whose direction the editor's area took. */
export function outgoingOf(form: ComposeState, lang: string): UiOutgoing {
  const html = directedHtml(form.html, uiDir(lang));
  return {
    to: form.to,
    cc: form.cc,
    bcc: form.bcc,
    subject: form.subject,
    html: unparkPictures(html),
    text: directedText(html),
    attachments: form.attachments,
    inReplyTo: form.inReplyTo,
    references: form.references,
    importance: form.importance,
    requestReadReceipt: form.requestReadReceipt,
  };
}

export function initialComposeFields(): ComposeFields {
  return { compose: null, pendingSends: [], sizeDialog: null, limits: {} };
}
