// The window's state record, made of what each slice keeps, and the core the
// slices read and change the state through.
import type { MailApi } from "../bridge/mailApi";
import type { Translate } from "../texts/translate";
import type { ComposeFields, PopOutWindow } from "./composeHost";
import type { Prefs } from "./prefs";
import type { FoldersState } from "./foldersSlice";
import type { ListsState } from "./listsSlice";
import type { ReadingState } from "./readingSlice";
import type { DocumentsState } from "./documentsSlice";
import type { DialogsState } from "./dialogsSlice";
import type { MessageRef } from "./views";

/** What the window itself keeps: the bridge and the start, the preferences and their texts, the screen and ribbon tab shown, and the compose window this one may be. */
export interface WindowState {
  api: MailApi | null;
  ready: boolean;
  prefs: Prefs;
  view: "mail" | "people";
  ribbonTab: "home" | "view" | "message" | "insert" | "help";
  popOut: PopOutWindow | null;
  popOutMissing: boolean;
  t: Translate;
}

export interface MailState extends WindowState, FoldersState, ListsState, ReadingState, DocumentsState, DialogsState, ComposeFields {}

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
