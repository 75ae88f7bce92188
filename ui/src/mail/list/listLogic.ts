// What the message list decides without drawing: headings, drag payloads,
// check boxes, the width handle and the search chips.
import type { MessageSummary } from "../../bridge/types";
import { dateGroup, type DateGroupKey } from "../../format/format";
import { formatDateShort } from "../../format/dateTime";
import { isolateLtr } from "../../format/format";
import { isPinned } from "../keywords";
import { activeCriteria, isSearchDate, type Criterion } from "../search/search";
import type { ListRow } from "./threading";
import type { Translate } from "../../texts/translate";
import { LIST_WIDTH_MAX, LIST_WIDTH_MIN } from "../../store/prefs";
import type { MessageRef } from "../../store/views";
import type { SearchQuery } from "../../bridge/types";
import type { TextKey } from "../../texts/en";

export const MESSAGES_DRAG_TYPE = "application/x-ovelta-messages";
export const PAGING_MARGIN = 400;

export type GroupKey = DateGroupKey | "groupPinned";

export type ShownRow =
  | { kind: "flat"; message: MessageSummary }
  | ListRow<MessageSummary>;

/** The key of a shown row, the same across renders. */
export function rowKey(row: ShownRow): string {
  return row.kind === "thread" ? `t:${row.thread.id}` : `m:${row.message.folder}\u0001${row.message.uid}`;
}

/** The heading key of every row; a heading starts wherever the key changes. */
export function groupKeys(rows: readonly ShownRow[], searching: boolean, now: Date = new Date()): GroupKey[] {
  const keys: GroupKey[] = [];
  let last: GroupKey = "groupOlder";
  for (const row of rows) {
    let key: GroupKey;
    if (row.kind === "flat") key = !searching && isPinned(row.message.flags) ? "groupPinned" : dateGroup(row.message.date, now);
    else if (row.kind === "thread") key = row.thread.pinned ? "groupPinned" : dateGroup(row.thread.latest.date, now);
    else key = last;
    keys.push(key);
    last = key;
  }
  return keys;
}

export function headingStarts(keys: readonly GroupKey[]): boolean[] {
  return keys.map((k, i) => i === 0 || keys[i - 1] !== k);
}

export interface DragPayload {
  accountId: string;
  folder: string;
  uids: number[];
}

/** What a row drags, or null when dragging is refused. */
export function dragPayload(
  row: ShownRow,
  current: { accountId: string; folder: string } | null,
  searching: boolean,
  selected: readonly MessageRef[],
): DragPayload | null {
  if (!current || searching) return null;
  const inFolder = (refs: readonly MessageRef[]) => refs.filter((r) => r.folder === current.folder).map((r) => r.uid);
  const isSel = (m: MessageRef) => selected.some((s) => s.uid === m.uid && s.folder === m.folder);
  let uids: number[];
  if (row.kind === "flat" || row.kind === "message") {
    uids = isSel(row.message) ? inFolder(selected) : [row.message.uid];
  } else {
    const whole = row.thread.messages.every(isSel);
    uids = whole ? inFolder(selected) : row.thread.messages.map((m) => m.uid);
  }
  return { accountId: current.accountId, folder: current.folder, uids };
}

/** Whether every row shows its check box instead of the avatar. */
export function checkboxesShown(
  threaded: boolean,
  selected: readonly MessageRef[],
  open: boolean,
  wholeThreadsSelected: number,
  conversationOpen: boolean,
): boolean {
  if (!threaded) return selected.length > 1 || (selected.length === 1 && !open);
  return wholeThreadsSelected > 1 || (selected.length > 0 && !conversationOpen);
}

export function nextListWidth(startWidth: number, startX: number, x: number, dir: "rtl" | "ltr"): number {
  const moved = dir === "rtl" ? startX - x : x - startX;
  return Math.min(LIST_WIDTH_MAX, Math.max(LIST_WIDTH_MIN, Math.round(startWidth + moved)));
}

export function nearEnd(scrollTop: number, clientHeight: number, scrollHeight: number): boolean {
  return scrollTop + clientHeight > scrollHeight - PAGING_MARGIN;
}

const CHIP_KEYS: Record<Criterion, TextKey> = {
  from: "advChipFrom",
  to: "advChipTo",
  subject: "advChipSubject",
  body: "advChipBody",
  since: "advChipSince",
  before: "advChipBefore",
  hasAttachments: "hasAttachments",
  unread: "unread",
  flagged: "flagged",
};

const ARABIC = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;

/** The chips of a search's active criteria, each with its text. */
export function criteriaChips(criteria: SearchQuery, t: Translate, lang: string): { name: Criterion; text: string }[] {
  return activeCriteria(criteria).map((name) => {
    if (name === "hasAttachments" || name === "unread" || name === "flagged") return { name, text: t(CHIP_KEYS[name]) };
    let value = String((criteria as Record<string, unknown>)[name] ?? "");
    if ((name === "since" || name === "before") && isSearchDate(value)) value = formatDateShort(value, lang);
    else if (lang === "ar" && !ARABIC.test(value)) value = isolateLtr(value);
    return { name, text: t(CHIP_KEYS[name], { value }) };
  });
}
