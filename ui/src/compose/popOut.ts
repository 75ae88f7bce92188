// The records exchanged between the main window and a compose window: the
// hand-off of a form and the notices sent back. Both cross a window boundary,
// so neither is trusted until it has been checked field by field.
import { composeIdOf, type MailApi } from "../bridge/mailApi";
import type { AccountView, Address, DraftRef, Importance, UiAttachment } from "../bridge/types";
import type { ComposeMode, ComposeSource, ComposeState } from "./compose";

export type ComposeNotice =
  | { type: "draftSaved"; accountId: string; draft: DraftRef | null }
  | { type: "draftRemoved"; accountId: string; draft: DraftRef }
  | { type: "sent"; accountId: string; mode: ComposeMode; source: ComposeSource | null; draft: DraftRef | null }
  | { type: "scheduled"; accountId: string; sendAt: string };

const MODES: readonly string[] = ["new", "reply", "replyAll", "forward", "draft"];
const IMPORTANCE: readonly string[] = ["high", "normal", "low"];
const ID = /^[A-Za-z0-9_-]{1,64}$/;

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string";
const isMode = (v: unknown): v is ComposeMode => isText(v) && MODES.includes(v);

export const isComposeId = (v: unknown): v is string => isText(v) && ID.test(v);

function draftRef(v: unknown): DraftRef | null {
  return isRecord(v) && isText(v.folder) && typeof v.uid === "number" && Number.isFinite(v.uid) ? { folder: v.folder, uid: v.uid } : null;
}

function source(v: unknown): ComposeSource | null {
  return isRecord(v) && isText(v.accountId) && isText(v.folder) && typeof v.uid === "number"
    ? { accountId: v.accountId, folder: v.folder, uid: v.uid }
    : null;
}

function addresses(v: unknown): Address[] | null {
  if (!Array.isArray(v)) return null;
  const out: Address[] = [];
  for (const a of v) {
    if (!isRecord(a) || !isText(a.email) || !(a.name === null || isText(a.name))) return null;
    out.push({ name: a.name, email: a.email });
  }
  return out;
}

/** The draft key of the main window's records: account, folder and uid apart by U+0000. */
export function draftKey(accountId: string, draft: DraftRef): string {
  return `${accountId}\u0000${draft.folder}\u0000${draft.uid}`;
}

export function encodeHandoff(compose: ComposeState): string {
  return JSON.stringify({ v: 1, compose });
}

/** The form of a hand-off text, or null when anything in it is not as a form must be. */
export function decodeHandoff(text: unknown): ComposeState | null {
  if (!isText(text)) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(parsed) || parsed.v !== 1 || !isRecord(parsed.compose)) return null;
  const c = parsed.compose;
  if (!isComposeId(c.id) || !isText(c.accountId) || !isText(c.subject) || !isText(c.html) || !isMode(c.mode)) return null;
  const to = addresses(c.to);
  const cc = addresses(c.cc);
  const bcc = addresses(c.bcc);
  if (!to || !cc || !bcc) return null;
  if (!Array.isArray(c.attachments) || !c.attachments.every((a) => isRecord(a) && isText(a.filename) && isText(a.mimeType))) return null;
  if (!Array.isArray(c.references) || !c.references.every(isText)) return null;
  if (!(c.inReplyTo === null || isText(c.inReplyTo))) return null;
  const draft = draftRef(c.draft);
  if (c.draft !== null && !draft) return null;
  const src = source(c.source);
  if (c.source !== null && !src) return null;
  return {
    id: c.id,
    accountId: c.accountId,
    mode: c.mode,
    to,
    cc,
    bcc,
    subject: c.subject,
    html: c.html,
    attachments: c.attachments as UiAttachment[],
    inReplyTo: c.inReplyTo,
    references: c.references as string[],
    showCc: c.showCc === true || cc.length > 0,
    showBcc: c.showBcc === true || bcc.length > 0,
    draft,
    source: src,
    importance: isText(c.importance) && IMPORTANCE.includes(c.importance) ? (c.importance as Importance) : "normal",
    requestReadReceipt: c.requestReadReceipt === true,
    sending: false,
    savedAt: typeof c.savedAt === "number" ? c.savedAt : null,
    dirty: c.dirty === true,
  };
}

/** A notice from a compose window, or null when it is not one. */
export function decodeComposeNotice(value: unknown): ComposeNotice | null {
  if (!isRecord(value) || !isText(value.accountId)) return null;
  const accountId = value.accountId;
  switch (value.type) {
    case "draftSaved":
      return { type: "draftSaved", accountId, draft: draftRef(value.draft) };
    case "draftRemoved": {
      const draft = draftRef(value.draft);
      return draft ? { type: "draftRemoved", accountId, draft } : null;
    }
    case "sent": {
      const draft = draftRef(value.draft);
      if (!isMode(value.mode) || (value.draft !== null && !draft)) return null;
      return { type: "sent", accountId, mode: value.mode, source: source(value.source), draft };
    }
    case "scheduled":
      return isText(value.sendAt) ? { type: "scheduled", accountId, sendAt: value.sendAt } : null;
    default:
      return null;
  }
}

/** What a compose window asks the native side for at its start: the accounts and its form. */
export interface PopOutStartAnswers {
  accounts: Promise<AccountView[]>;
  handoff: Promise<string | null>;
}

/**
 * Asks for both at once, neither waiting for the other; a failure is read where
 * the answers are awaited, so none is reported as unhandled before that.
 */
export function askPopOutStart(api: MailApi, id: string): PopOutStartAnswers {
  const asked = { accounts: api.listAccounts(), handoff: api.popOut.take(id) };
  asked.accounts.catch(() => undefined);
  asked.handoff.catch(() => undefined);
  return asked;
}

/** The compose id of this window's address, or null in the main window. */
export function composeIdOfWindow(search: string = typeof window !== "undefined" ? window.location.search : ""): string | null {
  return composeIdOf(search);
}
