// What the category menu and editor decide without drawing anything: which
// categories the chosen messages share, whether their folders keep keywords,
// how a renamed row is judged, and where the swatch keys move.
import type { MessageSummary } from "../bridge/types";
import {
  categoryLabel,
  categoryNameTaken,
  categoryRoomLeft,
  hasCategory,
  isValidCategoryName,
  type Category,
} from "../mail/keywords";
import type { TextKey } from "../texts/en";
import { baseMessages, folderOf, sameMessage, viewAccountId, type MessageRef, type ViewState } from "../store/views";

/** The loaded records of the references: the visible list or search results first, then the open conversation. */
export function referencedMessages(
  state: ViewState & { conversation: { messages: MessageSummary[] } | null },
  refs: readonly MessageRef[],
): MessageSummary[] {
  const shown = baseMessages(state);
  const out: MessageSummary[] = [];
  for (const r of refs) {
    const m = shown.find((x) => sameMessage(x, r)) ?? state.conversation?.messages.find((x) => sameMessage(x, r));
    if (m) out.push(m);
  }
  return out;
}

/** Names of the categories every found message carries; none when no message was found. */
export function sharedCategories(messages: readonly MessageSummary[], categories: readonly Category[]): string[] {
  if (messages.length === 0) return [];
  return categories.filter((c) => messages.every((m) => hasCategory(m.flags.keywords, c.name))).map((c) => c.name);
}

/** False when a referenced message lies in a folder that cannot keep keywords. */
export function categoriesAllowed(state: Pick<ViewState, "folders" | "search" | "current">, refs: readonly MessageRef[]): boolean {
  const accountId = viewAccountId(state);
  if (!accountId) return true;
  return !refs.some((r) => folderOf(state, accountId, r.folder)?.keywords === false);
}

export type RowCommit =
  | { kind: "restore" }
  | { kind: "error"; key: TextKey; params?: Record<string, unknown> }
  | { kind: "rename"; name: string };

/** How the text typed into a category's name field is taken when the field is left or Enter is pressed. */
export function rowCommit(text: string, category: Category, list: readonly Category[], lang: string): RowCommit {
  const name = text.trim();
  if (name === categoryLabel(category, lang) || name === category.name) return { kind: "restore" };
  if (name === "") return { kind: "error", key: "categoryNameRequired" };
  if (!isValidCategoryName(name)) return { kind: "error", key: "categoryTooLong" };
  const self = list.find((c) => c.name === category.name) ?? category;
  if (categoryNameTaken(list, name, lang, self)) return { kind: "error", key: "categoryExists", params: { name } };
  return { kind: "rename", name };
}

/** The room counter under a name field: shown only while fewer than six bytes are left. */
export function roomCounter(text: string): { key: "categoryRoomLeft" | "categoryRoomOver"; n: number } | null {
  const left = categoryRoomLeft(text.trim());
  if (left >= 6) return null;
  return left < 0 ? { key: "categoryRoomOver", n: -left } : { key: "categoryRoomLeft", n: left };
}

/** The swatch a key moves to, or null for a key the group does not handle. */
export function nextSwatch(index: number, key: string, dir: "ltr" | "rtl", count: number): number | null {
  const forward = key === "ArrowDown" || key === (dir === "rtl" ? "ArrowLeft" : "ArrowRight");
  const back = key === "ArrowUp" || key === (dir === "rtl" ? "ArrowRight" : "ArrowLeft");
  if (forward) return (index + 1) % count;
  if (back) return (index - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}
