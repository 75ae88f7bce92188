// Grouping the loaded messages of a folder into conversations on the
// interface side: threading headers first, a guarded subject match second.
import type { Address, MessageSummary } from "../../bridge/types";
import { isPinned } from "../keywords";

export type ThreadInput = Pick<
  MessageSummary,
  | "folder"
  | "uid"
  | "messageId"
  | "subject"
  | "from"
  | "to"
  | "cc"
  | "date"
  | "flags"
  | "hasAttachments"
  | "importance"
  | "inReplyTo"
  | "references"
>;

export interface Conversation<M extends ThreadInput = ThreadInput> {
  id: string;
  messages: M[];
  latest: M;
  count: number;
  unread: number;
  flagged: boolean;
  pinned: boolean;
  hasAttachments: boolean;
  importance: "normal" | "high" | "low";
}

export type ListRow<M extends ThreadInput = ThreadInput> =
  | { kind: "thread"; thread: Conversation<M> }
  | { kind: "message"; thread: Conversation<M>; message: M };

export const SUBJECT_MATCH_WINDOW_MS = 2_592_000_000;
export const ID_MEMORY_LIMIT = 5000;

export function normalizeMessageId(value: string | null | undefined): string {
  return (value ?? "").trim().replace(/^<+/, "").replace(/>+$/, "").trim().toLowerCase();
}

const keyOf = (m: ThreadInput) => normalizeMessageId(m.messageId) || `#${m.folder}\u0001${m.uid}`;

function timeOf(m: ThreadInput): number {
  const t = Date.parse(m.date);
  return Number.isNaN(t) ? 0 : t;
}

const newestFirst = (a: ThreadInput, b: ThreadInput) => timeOf(b) - timeOf(a) || b.uid - a.uid;
const oldestFirst = (a: ThreadInput, b: ThreadInput) => timeOf(a) - timeOf(b) || a.uid - b.uid;

const DIRECTION_MARKS = /[\u200E\u200F\u202A-\u202E\u2066-\u2069\u061C]/g;
const PREFIX =
  /^\s*(?:re|fw|fwd|aw|sv|رد على|الرد|ردا|رد|إعادة التوجيه|اعادة التوجيه|إعادة توجيه|اعادة توجيه|توجيه|إع|اع)\s*(?:\[\d+\]|\(\d+\))?\s*[:：]\s*/i;

/** The grouping key of a subject: prefixes, marks and letter variants removed. */
export function subjectKey(subject: string | null | undefined): string {
  let s = (subject ?? "").normalize("NFKC").replace(DIRECTION_MARKS, "").replace(/\u0640/g, "");
  for (let i = 0; i < 12; i++) {
    const next = s.replace(PREFIX, "");
    if (next === s) break;
    s = next;
  }
  return s
    .replace(/[\u064B-\u0670]/g, "")
    .replace(/[أإآ]/g, "ا")
    .replace(/ى/g, "ي")
    .toLowerCase()
    .replace(/\s+/g, " ")
    .trim();
}

/** The subject of a conversation's header: without reply and forward prefixes. */
export function displaySubject(subject: string | null | undefined): string {
  const original = (subject ?? "").trim();
  let s = original;
  for (let i = 0; i < 12; i++) {
    const next = s.replace(/^[\u200E\u200F\u202A-\u202E\u2066-\u2069\u061C]+/, "").replace(PREFIX, "");
    if (next === s) break;
    s = next;
  }
  s = s.trim();
  return s === "" ? original : s;
}

const participants = (m: ThreadInput) =>
  new Set(
    [m.from, ...m.to, ...m.cc]
      .filter((a): a is Address => Boolean(a && a.email))
      .map((a) => a.email.toLowerCase()),
  );

/** Message-ID → conversation id, kept for the window so ids survive list changes. */
const idMemory = new Map<string, string>();

function remember(messageId: string, id: string): void {
  idMemory.delete(messageId);
  idMemory.set(messageId, id);
  while (idMemory.size > ID_MEMORY_LIMIT) idMemory.delete(idMemory.keys().next().value!);
}

/** Forgets every remembered conversation id (tests start clean with it). */
export function resetThreadIdMemory(): void {
  idMemory.clear();
}

export function threadMessages<M extends ThreadInput>(messages: readonly M[]): Conversation<M>[] {
  if (messages.length === 0) return [];
  const parent = new Map<string, string>();
  const find = (k: string): string => {
    let root = k;
    while (parent.has(root) && parent.get(root) !== root) root = parent.get(root)!;
    let cur = k;
    while (cur !== root) {
      const next = parent.get(cur)!;
      parent.set(cur, root);
      cur = next;
    }
    if (!parent.has(root)) parent.set(root, root);
    return root;
  };
  const join = (a: string, b: string) => {
    const ra = find(a);
    const rb = find(b);
    if (ra !== rb) parent.set(ra, rb);
  };

  for (const m of messages) {
    const k = keyOf(m);
    find(k);
    for (const r of m.references ?? []) {
      const n = normalizeMessageId(r);
      if (n) join(k, n);
    }
    const irt = normalizeMessageId(m.inReplyTo);
    if (irt) join(k, irt);
  }

  // Subject fallback, only for messages without threading headers of their own.
  const order = new Map<M, number>();
  messages.forEach((m, i) => order.set(m, i));
  const bySubject = new Map<string, M[]>();
  for (const m of messages) {
    const sk = subjectKey(m.subject);
    if (!sk) continue;
    if (!bySubject.has(sk)) bySubject.set(sk, []);
    bySubject.get(sk)!.push(m);
  }
  for (const m of [...messages].sort(oldestFirst)) {
    const sk = subjectKey(m.subject);
    const hasHeaders = (m.references ?? []).some((r) => normalizeMessageId(r)) || normalizeMessageId(m.inReplyTo);
    if (!sk || hasHeaders) continue;
    const mine = participants(m);
    let best: M | undefined;
    let bestDistance = Infinity;
    for (const other of bySubject.get(sk) ?? []) {
      if (other === m || find(keyOf(other)) === find(keyOf(m))) continue;
      const distance = Math.abs(timeOf(other) - timeOf(m));
      if (distance > SUBJECT_MATCH_WINDOW_MS) continue;
      if (![...participants(other)].some((p) => mine.has(p))) continue;
      if (distance < bestDistance || (distance === bestDistance && best && order.get(other)! < order.get(best)!)) {
        best = other;
        bestDistance = distance;
      }
    }
    if (best) join(keyOf(m), keyOf(best));
  }

  const groups = new Map<string, M[]>();
  for (const m of messages) {
    const root = find(keyOf(m));
    if (!groups.has(root)) groups.set(root, []);
    groups.get(root)!.push(m);
  }

  const given = new Set<string>();
  const conversations: Conversation<M>[] = [];
  for (const group of groups.values()) {
    const sorted = [...group].sort(newestFirst);
    const oldestToNewest = [...sorted].reverse();
    const oldest = oldestToNewest[0];
    const sk = subjectKey(oldest.subject);
    const baseId =
      (oldest.references ?? []).map(normalizeMessageId).find((r) => r) ||
      normalizeMessageId(oldest.inReplyTo) ||
      normalizeMessageId(oldest.messageId) ||
      (sk ? `subj:${sk}#${oldest.uid}` : `msg:${oldest.folder}:${oldest.uid}`);
    let id: string | undefined;
    for (const m of oldestToNewest) {
      const remembered = idMemory.get(normalizeMessageId(m.messageId));
      if (normalizeMessageId(m.messageId) && remembered && !given.has(remembered)) {
        id = remembered;
        break;
      }
    }
    id ??= baseId;
    for (let n = 2; given.has(id); n++) id = `${baseId}~${n}`;
    given.add(id);
    for (const m of sorted) {
      const mid = normalizeMessageId(m.messageId);
      if (mid) remember(mid, id);
    }
    const importances = sorted.map((m) => m.importance ?? "normal");
    conversations.push({
      id,
      messages: sorted,
      latest: sorted[0],
      count: sorted.length,
      unread: sorted.filter((m) => !m.flags.seen).length,
      flagged: sorted.some((m) => m.flags.flagged),
      pinned: sorted.some((m) => isPinned(m.flags)),
      hasAttachments: sorted.some((m) => m.hasAttachments),
      importance: importances.includes("high") ? "high" : importances.every((i) => i === "low") ? "low" : "normal",
    });
  }
  return conversations.sort((a, b) => newestFirst(a.latest, b.latest));
}

export function rowsOfThreads<M extends ThreadInput>(
  conversations: readonly Conversation<M>[],
  expanded: ReadonlySet<string> | readonly string[],
): ListRow<M>[] {
  const isOpen = (id: string) => (expanded instanceof Set ? expanded.has(id) : (expanded as readonly string[]).includes(id));
  const rows: ListRow<M>[] = [];
  for (const thread of conversations) {
    rows.push({ kind: "thread", thread });
    if (thread.count > 1 && isOpen(thread.id)) {
      for (const message of thread.messages) rows.push({ kind: "message", thread, message });
    }
  }
  return rows;
}

export function rowKey(row: ListRow): string {
  return row.kind === "thread" ? `t:${row.thread.id}` : `m:${row.message.folder}:${row.message.uid}`;
}

export function messageToOpen<M extends ThreadInput>(conversation: Conversation<M>): M {
  const unread = conversation.messages.filter((m) => !m.flags.seen);
  return unread.length > 0 ? unread[unread.length - 1] : conversation.latest;
}

export interface ThreadSender {
  name: Address;
  email: string;
  me: boolean;
}

export function threadSenders(
  conversation: Conversation,
  ownAddresses: readonly string[],
  limit = 3,
): ThreadSender[] {
  const own = new Set(ownAddresses.map((a) => a.toLowerCase()));
  const seen = new Set<string>();
  const out: ThreadSender[] = [];
  for (const m of conversation.messages) {
    if (out.length >= limit) break;
    const from = m.from;
    if (!from) continue;
    const email = (from.email ?? "").toLowerCase();
    const identity = email || (from.name ?? "").trim();
    if (!identity || seen.has(identity)) continue;
    seen.add(identity);
    out.push({ name: from, email, me: email !== "" && own.has(email) });
  }
  return out;
}
