// The one object through which a window reaches the native side: each
// operation is one named command with one argument object; the answer and the
// failure come back unchanged.
import { shell } from "./shell";
import { pickPictures } from "./pictures";
import type { Picture } from "../format/pictureFile";
import type {
  AccountPatch,
  AccountView,
  Address,
  Announcement,
  Attachment,
  Contact,
  CutOffMailJob,
  DraftRef,
  FlagChange,
  Folder,
  ImportResult,
  MailEvent,
  MailJobProgress,
  MailRules,
  MailRulesResult,
  MessageDetail,
  MessageSummary,
  PickedAttachment,
  ReadReceiptResult,
  SearchQuery,
  SmtpLimits,
  StoredAddressBook,
  UiOutgoing,
} from "./types";

export interface MailJobOptions {
  signal?: AbortSignal;
  onProgress?: (done: number) => void;
}

export interface ListOptions {
  beforeUid?: number | null;
  limit?: number | null;
}

export interface ComposeEventHandler {
  (id: string, event: unknown): void;
}

/** Why a compose window is asked to close: its own close button, or the main window quitting. */
export type ComposeCloseReason = "user" | "app";

export interface PopOutBridge {
  /** The state function is called once, and may wait (for the compose chain) before answering. */
  open(id: string, title: string, state: () => string | Promise<string>): Promise<boolean>;
  focus(id: string): Promise<boolean>;
  take(id: string): Promise<string | null>;
  notify(event: unknown): Promise<void>;
  listen(handler: ComposeEventHandler): () => void;
  closeAll(): Promise<void>;
  setTitle(title: string): Promise<void>;
  close(): Promise<void>;
  /** The compose window's close guard: the handler answering false keeps the window open. */
  guardClose(handler: (reason: ComposeCloseReason) => Promise<boolean>): () => void;
}

export interface MailApi {
  readonly platform: "desktop";
  readonly popOut: PopOutBridge;
  listAccounts(): Promise<AccountView[]>;
  addAccount(email: string, password: string): Promise<AccountView>;
  removeAccount(accountId: string): Promise<null>;
  updateAccount(accountId: string, patch: AccountPatch): Promise<AccountView>;
  listFolders(accountId: string): Promise<Folder[]>;
  createFolder(accountId: string, path: string): Promise<null>;
  renameFolder(accountId: string, from: string, to: string): Promise<null>;
  deleteFolder(accountId: string, path: string): Promise<null>;
  listMessages(accountId: string, folder: string, options?: ListOptions): Promise<MessageSummary[]>;
  getMessage(accountId: string, folder: string, uid: number): Promise<MessageDetail>;
  conversation(accountId: string, folder: string, uid: number): Promise<MessageSummary[]>;
  openAttachment(accountId: string, folder: string, uid: number, attachment: Attachment): Promise<null>;
  saveAttachment(accountId: string, folder: string, uid: number, attachment: Attachment): Promise<null>;
  /** null when the file was written, {cancelled: true} when the user closed the save dialog. */
  saveMessageAs(accountId: string, folder: string, uid: number): Promise<null | { cancelled: true }>;
  printMessage(html: string, title: string): Promise<null>;
  /** `notKept`: added keywords the folder had no room for. */
  setFlags(accountId: string, folder: string, uids: number[], change: FlagChange): Promise<{ notKept: string[] } | null>;
  /** `notKept`: keywords the destination dropped from the moved messages. */
  moveMessages(accountId: string, folder: string, uids: number[], dest: string): Promise<{ notKept: string[] } | null>;
  snooze(accountId: string, folder: string, uids: number[], until: string): Promise<null>;
  unsnooze(accountId: string, uids: number[]): Promise<null>;
  deleteMessages(accountId: string, folder: string, uids: number[]): Promise<null>;
  search(accountId: string, query: string, folder?: string | null): Promise<MessageSummary[]>;
  searchQuery(accountId: string, query: SearchQuery, folder?: string | null): Promise<MessageSummary[]>;
  smtpLimits(accountId: string): Promise<SmtpLimits>;
  send(accountId: string, message: UiOutgoing, draft?: DraftRef | null): Promise<null>;
  saveDraft(accountId: string, message: UiOutgoing, previous?: DraftRef | null): Promise<DraftRef | null>;
  sendReadReceipt(
    accountId: string,
    folder: string,
    uid: number,
    confirmedAddress?: string | null,
  ): Promise<ReadReceiptResult>;
  pickAttachments(): Promise<PickedAttachment[]>;
  /** The pictures chosen in the picture dialog, read and prepared, in pick order. */
  pickImages(): Promise<Picture[]>;
  listContacts(query?: string | null): Promise<Contact[]>;
  getAddressBook(): Promise<StoredAddressBook>;
  saveAddressBook(book: unknown): Promise<null>;
  /** null when the file was written, {cancelled: true} when the user dismissed the save dialog. */
  saveTextFile(name: string, content: string): Promise<null | { cancelled: true }>;
  announcements(locale: "ar" | "en"): Promise<Announcement[]>;
  getMailRules(accountId: string): Promise<MailRulesResult>;
  saveMailRules(accountId: string, rules: MailRules): Promise<null>;
  onEvent(handler: (event: MailEvent) => void): () => void;
  /** Guards the window's close with the work; the work answering false keeps the window open. */
  beforeClose(work: () => Promise<unknown>, question?: () => Promise<boolean>): () => void;
  openLink(url: string): void;
  notify(title: string, body: string): void;
  setBadge(count: number): void;
  importMail(accountId: string, folder: string, options?: MailJobOptions): Promise<ImportResult>;
  /** `leftOut`: the messages the server gave no bytes for, which the file lacks. */
  exportFolder(accountId: string, folder: string, format: "mbox", options?: MailJobOptions): Promise<{ leftOut: string[] } | null>;
  /** The job the last run was cut off in, once; null when it ended as jobs do. */
  cutOffMailJob(): Promise<CutOffMailJob | null>;
}

export const WAIT_PERIOD_MS = 15_000;
export const CLOSE_ALL_TIMEOUT_MS = 20_000;

/** Notes a launch step in the native log; never fails the page. */
export function markLaunchStep(step: string): void {
  try {
    const s = shell();
    if (s.mark) s.mark(step).catch(() => undefined);
  } catch {
    // outside the application there is no log to note it in
  }
}

function invoke<T>(cmd: string, args?: object): Promise<T> {
  return shell().invoke(cmd, args) as Promise<T>;
}

interface Subscription {
  /** Settles once the shell has registered the listener (or failed to). */
  ready: Promise<void>;
  /** Removes the listener; called before registration it removes it as soon as it is. */
  off: () => void;
}

export function subscribe(event: string, handler: (payload: unknown) => void): Subscription {
  let unregister: (() => void) | null = null;
  let cancelled = false;
  const ready = Promise.resolve()
    .then(() => shell().listen(event, handler))
    .then(
      (u) => {
        if (cancelled) u();
        else unregister = u;
      },
      () => undefined,
    );
  return {
    ready,
    off: () => {
      cancelled = true;
      if (unregister) {
        const u = unregister;
        unregister = null;
        u();
      }
    },
  };
}

const delay = (ms: number) => new Promise<"timeout">((resolve) => setTimeout(() => resolve("timeout"), ms));

/**
 * Runs the work and waits for it at most one period; with a question, asks it
 * after each period and keeps waiting on a no. A failed question counts as yes.
 */
export async function waitOrAsk(
  work: () => Promise<unknown>,
  question?: () => Promise<boolean>,
  periodMs = WAIT_PERIOD_MS,
): Promise<void> {
  let done = false;
  const finished = Promise.resolve()
    .then(work)
    .then(
      () => undefined,
      () => undefined,
    )
    .then(() => {
      done = true;
      return "done" as const;
    });
  for (;;) {
    const first = await Promise.race([finished, delay(periodMs)]);
    if (first === "done" || done || !question) return;
    const answer = await Promise.race([
      finished,
      question().then(
        (yes) => (yes ? "yes" : "no"),
        () => "yes",
      ),
    ]);
    if (answer !== "no") return;
  }
}

/** Runs an import or export with its progress and cancel wiring. */
export async function runMailJob<T>(
  job: "import" | "export",
  options: MailJobOptions | undefined,
  command: () => Promise<T>,
): Promise<T> {
  let progress: Subscription | null = null;
  const onProgress = options?.onProgress;
  if (onProgress) {
    progress = subscribe("mail-job-progress", (payload) => {
      const p = payload as MailJobProgress | null;
      if (p && p.job === job) onProgress(p.done);
    });
    await progress.ready;
  }
  const signal = options?.signal;
  const onAbort = () => {
    invoke("cancel_mail_job").catch(() => undefined);
  };
  signal?.addEventListener("abort", onAbort);
  try {
    return await command();
  } finally {
    signal?.removeEventListener("abort", onAbort);
    progress?.off();
  }
}

function makePopOut(): PopOutBridge {
  const openIds = new Set<string>();
  let closedSub: Subscription | null = null;
  let waiter: (() => void) | null = null;

  const ensureClosedSubscription = () => {
    if (closedSub) return closedSub.ready;
    closedSub = subscribe("compose-closed", (payload) => {
      openIds.delete(String(payload));
      if (openIds.size === 0 && waiter) {
        const w = waiter;
        waiter = null;
        w();
      }
    });
    return closedSub.ready;
  };

  return {
    async open(id, title, state) {
      try {
        await ensureClosedSubscription();
        const handoff = await state();
        await invoke("compose_open", { id, title, state: handoff });
        openIds.add(id);
        return true;
      } catch {
        return false;
      }
    },
    async focus(id) {
      try {
        await invoke("compose_focus", { id });
        return true;
      } catch {
        return false;
      }
    },
    take: (id) => invoke<string | null>("compose_take", { id }),
    notify: async (event) => {
      await invoke("compose_notify", { event });
    },
    listen(handler) {
      // The window that hears compose windows also follows their closing from
      // now on: the first Shift+click then has no listener to register before
      // its window is asked for, a round trip that a busy page would delay.
      void ensureClosedSubscription();
      return subscribe("compose-event", (payload) => {
        const p = payload as { id?: unknown; event?: unknown } | null;
        if (p && typeof p.id === "string") handler(p.id, p.event);
      }).off;
    },
    async closeAll() {
      if (openIds.size === 0) return;
      await invoke("compose_request_close");
      if (openIds.size === 0) return;
      await new Promise<void>((resolve) => {
        const timer = setTimeout(() => {
          if (waiter === finish) waiter = null;
          resolve();
        }, CLOSE_ALL_TIMEOUT_MS);
        const finish = () => {
          clearTimeout(timer);
          resolve();
        };
        waiter = finish;
      });
    },
    async setTitle(title) {
      await invoke("compose_set_title", { title }).catch(() => undefined);
    },
    async close() {
      await invoke("compose_close").catch(() => undefined);
    },
    guardClose(handler) {
      let userRun = false;
      let removed = false;
      let unregister: (() => void) | null = null;
      const run = async (reason: ComposeCloseReason) => {
        if (await handler(reason)) await invoke("compose_close").catch(() => undefined);
      };
      const request = subscribe("compose-close-request", () => {
        void run("app").catch(() => undefined);
      });
      shell()
        .window.onCloseRequested(async (event) => {
          event.preventDefault();
          if (userRun) return;
          userRun = true;
          try {
            await run("user");
          } catch {
            // a failing guard leaves the window open; the user may close again
          } finally {
            userRun = false;
          }
        })
        .then(
          (u) => {
            if (removed) u();
            else unregister = u;
          },
          () => undefined,
        );
      return () => {
        removed = true;
        request.off();
        unregister?.();
        unregister = null;
      };
    },
  };
}

type NotificationPermissionState = "unknown" | "granted" | "refused";

function webViewPermission(): NotificationPermission | undefined {
  try {
    return typeof Notification !== "undefined" ? Notification.permission : undefined;
  } catch {
    return undefined;
  }
}

export function desktopMailApi(): MailApi {
  let permission: NotificationPermissionState = "unknown";
  let deciding: Promise<boolean> | null = null;

  const decidePermission = async (): Promise<boolean> => {
    const n = shell().notification;
    const web = webViewPermission();
    let granted = web === undefined || web === "default" ? await n.isPermissionGranted() : web === "granted";
    if (!granted) granted = (await n.requestPermission()) === "granted";
    return granted;
  };

  return {
    platform: "desktop",
    popOut: makePopOut(),
    listAccounts: () => invoke("list_accounts"),
    addAccount: (email, password) => invoke("add_account", { email, password }),
    removeAccount: (accountId) => invoke("remove_account", { accountId }),
    updateAccount: (accountId, patch) => invoke("update_account", { accountId, patch }),
    listFolders: (accountId) => invoke("list_folders", { accountId }),
    createFolder: (accountId, path) => invoke("create_folder", { accountId, path }),
    renameFolder: (accountId, from, to) => invoke("rename_folder", { accountId, from, to }),
    deleteFolder: (accountId, path) => invoke("delete_folder", { accountId, path }),
    listMessages: (accountId, folder, options) =>
      invoke("list_messages", {
        accountId,
        folder,
        beforeUid: options?.beforeUid ?? null,
        limit: options?.limit ?? 50,
      }),
    getMessage: (accountId, folder, uid) => invoke("get_message", { accountId, folder, uid }),
    conversation: (accountId, folder, uid) => invoke("conversation", { accountId, folder, uid }),
    openAttachment: (accountId, folder, uid, attachment) =>
      invoke("open_attachment", { accountId, folder, uid, attachment }),
    saveAttachment: (accountId, folder, uid, attachment) =>
      invoke("save_attachment", { accountId, folder, uid, attachment }),
    saveMessageAs: (accountId, folder, uid) => invoke("save_message_eml", { accountId, folder, uid }),
    printMessage: (html, title) => invoke("print_document", { html, title }),
    setFlags: (accountId, folder, uids, change) => invoke("set_flags", { accountId, folder, uids, change }),
    moveMessages: (accountId, folder, uids, dest) => invoke("move_messages", { accountId, folder, uids, dest }),
    snooze: (accountId, folder, uids, until) => invoke("snooze_messages", { accountId, folder, uids, until }),
    unsnooze: (accountId, uids) => invoke("unsnooze_messages", { accountId, uids }),
    deleteMessages: (accountId, folder, uids) => invoke("delete_messages", { accountId, folder, uids }),
    search: (accountId, query, folder) => invoke("search", { accountId, query, folder: folder ?? null }),
    searchQuery: (accountId, query, folder) =>
      invoke("search_query", { accountId, query, folder: folder ?? null }),
    smtpLimits: (accountId) => invoke("smtp_limits", { accountId }),
    send: (accountId, message, draft) => invoke("send_message", { accountId, message, draft: draft ?? null }),
    saveDraft: (accountId, message, previous) =>
      invoke("save_draft", { accountId, message, previous: previous ?? null }),
    sendReadReceipt: (accountId, folder, uid, confirmedAddress) =>
      invoke("send_read_receipt", { accountId, folder, uid, confirmedAddress: confirmedAddress ?? null }),
    pickAttachments: () => invoke("pick_attachments"),
    pickImages: () => pickPictures(invoke),
    listContacts: (query) => invoke("list_contacts", { query: query ?? null }),
    getAddressBook: () => invoke("get_address_book"),
    saveAddressBook: (book) => invoke("save_address_book", { book }),
    saveTextFile: (name, content) => invoke("save_text_file", { name, content }),
    announcements: (locale) => invoke("announcements", { locale }),
    getMailRules: (accountId) => invoke("get_mail_rules", { accountId }),
    saveMailRules: (accountId, rules) => invoke("save_mail_rules", { accountId, rules }),

    onEvent(handler) {
      return subscribe("mail-event", (payload) => handler(payload as MailEvent)).off;
    },

    beforeClose(work, question) {
      let underWay = false;
      let removed = false;
      let unregister: (() => void) | null = null;
      shell()
        .window.onCloseRequested(async (event) => {
          event.preventDefault();
          if (underWay) return;
          underWay = true;
          try {
            // Work that answers false keeps the window open (an unsaved form
            // that could not be saved); a failure of the work still closes.
            let keepOpen = false;
            await waitOrAsk(async () => {
              if ((await work()) === false) keepOpen = true;
            }, question);
            if (!keepOpen) await shell().window.destroy();
          } finally {
            underWay = false;
          }
        })
        .then(
          (u) => {
            if (removed) u();
            else unregister = u;
          },
          () => undefined,
        );
      return () => {
        removed = true;
        unregister?.();
        unregister = null;
      };
    },

    openLink(url) {
      Promise.resolve()
        .then(() => shell().opener.openUrl(url))
        .catch(() => undefined);
    },

    notify(title, body) {
      void (async () => {
        try {
          if (permission === "unknown") {
            deciding ??= decidePermission();
            permission = (await deciding) ? "granted" : "refused";
          }
          if (permission === "granted") shell().notification.sendNotification({ title, body });
        } catch {
          // a notification is a courtesy: its failure is not the caller's
          if (permission === "unknown") permission = "refused";
        }
      })();
    },

    setBadge(count) {
      Promise.resolve()
        .then(() => shell().window.setBadgeCount(count > 0 ? count : undefined))
        .catch(() => undefined);
    },

    async importMail(accountId, folder, options) {
      const paths = await invoke<string[]>("pick_mail_files");
      // A Stop pressed while the file dialog was open came before any job could
      // hear it: nothing is imported then.
      if (!Array.isArray(paths) || paths.length === 0 || options?.signal?.aborted) return { imported: 0, skipped: 0, errors: [] };
      return runMailJob("import", options, () => invoke<ImportResult>("import_mail", { accountId, folder, paths }));
    },

    exportFolder(accountId, folder, format, options) {
      return runMailJob("export", options, () => invoke<{ leftOut: string[] } | null>("export_folder", { accountId, folder, format }));
    },

    cutOffMailJob() {
      return invoke<CutOffMailJob | null>("cut_off_mail_job");
    },
  };
}

/** The drag region of the header: a press starts moving the window, a double click maximises it. */
export function startWindowDrag(): void {
  Promise.resolve()
    .then(() => shell().window.startDragging())
    .catch(() => undefined);
}

export function toggleWindowMaximize(): void {
  Promise.resolve()
    .then(() => shell().window.toggleMaximize())
    .catch(() => undefined);
}

/** Marks the document for the overlay title bar of the Mac window buttons. */
export function markTitlebar(doc: Document = document, userAgent = navigator.userAgent): void {
  if (userAgent.includes("Mac")) doc.documentElement.dataset.titlebar = "mac-overlay";
}

/** The compose id of a page address: 1 to 64 letters, digits, "_" or "-". */
export function composeIdOf(search: string): string | null {
  const id = new URLSearchParams(search).get("compose");
  return id !== null && /^[A-Za-z0-9_-]{1,64}$/.test(id) ? id : null;
}

export type { Address };
