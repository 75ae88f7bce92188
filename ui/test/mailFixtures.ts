import { vi } from "vitest";
import type { MailApi } from "../src/bridge/mailApi";
import type { AccountView, AutoReply, CutOffMailJob, Folder, MailRules, MailRulesResult, MessageSummary } from "../src/bridge/types";
import { defaultPrefs, type Prefs } from "../src/store/prefs";
import { createMailStore } from "../src/store/mailStore";

export const account = (id = "a1", email = "me@example.com"): AccountView => ({
  id,
  email,
  displayName: "Me",
  providerName: "P",
  color: "#0F6CBD",
  signature: "",
  signatures: null,
  templates: null,
  categories: null,
});

export const folder = (path: string, role: Folder["role"] = null, extra: Partial<Folder> = {}): Folder => ({
  path,
  name: path.split(/[/.]/).pop()!,
  delimiter: "/",
  parent: null,
  role,
  selectable: true,
  total: 0,
  unread: 0,
  keywords: true,
  ...extra,
});

export function message(uid: number, extra: Partial<MessageSummary> & { seen?: boolean; keywords?: string[] } = {}): MessageSummary {
  const { seen = true, keywords = [], ...rest } = extra;
  return {
    folder: "INBOX",
    uid,
    messageId: `m${uid}@x`,
    subject: `Subject ${uid}`,
    from: { name: "Ali", email: "ali@example.com" },
    to: [{ name: "Me", email: "me@example.com" }],
    cc: [],
    date: new Date(Date.UTC(2026, 2, 1) + uid * 60_000).toISOString(),
    preview: "",
    flags: { seen, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords },
    hasAttachments: false,
    size: 100,
    isBulk: false,
    sendAt: null,
    importance: "normal",
    inReplyTo: null,
    references: [],
    smime: null,
    ...rest,
  };
}

/** A MailApi whose every operation is a mock; lists answer from `pages` by folder. */
export function fakeApi(setup: { accounts?: AccountView[]; folders?: Folder[]; pages?: Record<string, MessageSummary[]> } = {}) {
  const pages = setup.pages ?? {};
  const events: ((e: unknown) => void)[] = [];
  const composeListeners: ((id: string, event: unknown) => void)[] = [];
  const api = {
    platform: "desktop",
    popOut: {
      closeAll: vi.fn(async () => undefined),
      listen: vi.fn((h: (id: string, event: unknown) => void) => {
        composeListeners.push(h);
        return () => composeListeners.splice(composeListeners.indexOf(h), 1);
      }),
      open: vi.fn(async (_id: string, _title: string, state: () => string | Promise<string>) => {
        await state();
        return true;
      }),
      focus: vi.fn(async (_id: string) => true),
      take: vi.fn(async (_id: string): Promise<string | null> => null),
      notify: vi.fn(async (_event: unknown) => undefined),
      setTitle: vi.fn(async (_title: string) => undefined),
      close: vi.fn(async () => undefined),
      guardClose: vi.fn((_h: unknown) => () => undefined),
    },
    listAccounts: vi.fn(async () => setup.accounts ?? [account()]),
    listFolders: vi.fn(async (_a: string) => setup.folders ?? [folder("INBOX", "inbox")]),
    listMessages: vi.fn(async (_a: string, f: string, o?: { beforeUid?: number | null; limit?: number | null }) => {
      const all = pages[f] ?? [];
      const below = o?.beforeUid ? all.filter((m) => m.uid < o.beforeUid!) : all;
      return below.slice(0, o?.limit ?? 50);
    }),
    getMessage: vi.fn(async (_a: string, f: string, uid: number) => ({
      ...(pages[f]?.find((m) => m.uid === uid) ?? message(uid, { folder: f })),
      replyTo: [],
      bcc: [],
      html: null,
      text: "body",
      attachments: [],
      listUnsubscribe: null,
      readReceiptTo: null,
      readReceiptMatchesSender: false,
      partsNotShown: 0,
    })),
    conversation: vi.fn(async () => [] as MessageSummary[]),
    setFlags: vi.fn(async () => null),
    moveMessages: vi.fn(async () => null),
    deleteMessages: vi.fn(async () => null),
    createFolder: vi.fn(async () => null),
    renameFolder: vi.fn(async () => null),
    deleteFolder: vi.fn(async () => null),
    addAccount: vi.fn(async () => account()),
    removeAccount: vi.fn(async () => null),
    searchQuery: vi.fn(async () => [] as MessageSummary[]),
    sendReadReceipt: vi.fn(async () => ({ mdnStored: true })),
    snooze: vi.fn(async () => null),
    unsnooze: vi.fn(async () => null),
    updateAccount: vi.fn(async (id: string, patch: Record<string, unknown>) => ({ ...account(id), ...patch })),
    getAddressBook: vi.fn(async () => ({ people: [], groups: [] })),
    saveAddressBook: vi.fn(async () => null),
    getMailRules: vi.fn(async (_a: string): Promise<MailRulesResult> => ({ supported: true, rules: { rules: [], autoReply: {} as AutoReply }, reason: null, inForce: true })),
    saveMailRules: vi.fn(async (_a: string, _r: MailRules) => null),
    setBadge: vi.fn(),
    notify: vi.fn(),
    openLink: vi.fn(),
    announcements: vi.fn(async () => []),
    cutOffMailJob: vi.fn(async (): Promise<CutOffMailJob | null> => null),
    onEvent: vi.fn((h: (e: never) => void) => {
      const handler = h as (e: unknown) => void;
      events.push(handler);
      return () => events.splice(events.indexOf(handler), 1);
    }),
    beforeClose: vi.fn(() => () => undefined),
    smtpLimits: vi.fn(async (_a: string) => ({ maxSize: null as number | null })),
    saveDraft: vi.fn(async (_a: string, _m: unknown, _p?: unknown) => ({ folder: "Drafts", uid: 1 })),
    send: vi.fn(async (_a: string, _m: unknown, _d?: unknown) => null),
    listContacts: vi.fn(async (_q?: string | null) => [] as { email: string; name: string | null; count: number; lastUsed: string }[]),
    pickAttachments: vi.fn(async () => [] as { filename: string; mimeType: string; size: number; path: string }[]),
    pickImages: vi.fn(async () => [] as { src: string; width: number | null; height: number | null }[]),
  };
  return {
    api: api as unknown as MailApi & typeof api,
    emit: (e: unknown) => events.forEach((h) => h(e)),
    /** Delivers a compose window's report as the "compose-event" would. */
    emitCompose: (id: string, event: unknown) => composeListeners.forEach((h) => h(id, event)),
  };
}

export const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

export async function startedStore(setup: Parameters<typeof fakeApi>[0] = {}, prefs: Partial<Prefs> = {}, now = () => 1_000_000) {
  const fake = fakeApi(setup);
  const store = createMailStore({ ...defaultPrefs(), lang: "en", ...prefs }, now);
  await store.init(fake.api);
  await flush();
  return { store, ...fake };
}
