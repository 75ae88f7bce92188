// The preferences record: read once per window, checked field by field,
// written whole whenever it changes.
import { OLD_PREFS_KEY, PREFS_KEY, readWithMigration, writeKey } from "./storage";
import { cleanFolderOrder, type FolderOrder } from "../format/folderTree";

export interface Favorite {
  accountId: string;
  path: string;
}

export interface Prefs {
  lang: "ar" | "en";
  theme: "light" | "dark" | "system";
  density: "roomy" | "compact";
  readingPane: "right" | "bottom" | "off";
  focusedInbox: boolean;
  senderImages: boolean;
  previewText: boolean;
  markReadOnOpen: boolean;
  blockExternalImages: boolean;
  desktopNotifications: boolean;
  undoSendSeconds: 0 | 5 | 10 | 30;
  readReceipts: "ask" | "always" | "never";
  conversationView: boolean;
  conversationOrder: "newestOnTop" | "oldestOnTop";
  folderPaneOpen: boolean;
  listWidth: number;
  favorites: Favorite[] | null;
  collapsed: string[];
  folderOrder: FolderOrder;
}

export const UNDO_SEND_CHOICES = [0, 5, 10, 30] as const;
export const LIST_WIDTH_MIN = 300;
export const LIST_WIDTH_MAX = 720;

export function defaultPrefs(): Prefs {
  return {
    lang: "ar",
    theme: "light",
    density: "roomy",
    readingPane: "right",
    focusedInbox: true,
    senderImages: true,
    previewText: true,
    markReadOnOpen: true,
    blockExternalImages: true,
    desktopNotifications: true,
    undoSendSeconds: 10,
    readReceipts: "ask",
    conversationView: true,
    conversationOrder: "newestOnTop",
    folderPaneOpen: true,
    listWidth: 400,
    favorites: null,
    collapsed: [],
    folderOrder: {},
  };
}

const oneOf = <T extends string | number>(value: unknown, allowed: readonly T[], fallback: T): T =>
  (allowed as readonly unknown[]).includes(value) ? (value as T) : fallback;
const bool = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

/** A record of allowed values from anything read back from storage. */
export function cleanPrefs(value: unknown): Prefs {
  const d = defaultPrefs();
  if (typeof value !== "object" || value === null || Array.isArray(value)) return d;
  const v = value as Record<string, unknown>;
  const width = v.listWidth;
  return {
    lang: oneOf(v.lang, ["ar", "en"] as const, d.lang),
    theme: oneOf(v.theme, ["light", "dark", "system"] as const, d.theme),
    density: oneOf(v.density, ["roomy", "compact"] as const, d.density),
    readingPane: oneOf(v.readingPane, ["right", "bottom", "off"] as const, d.readingPane),
    focusedInbox: bool(v.focusedInbox, d.focusedInbox),
    senderImages: bool(v.senderImages, d.senderImages),
    previewText: bool(v.previewText, d.previewText),
    markReadOnOpen: bool(v.markReadOnOpen, d.markReadOnOpen),
    blockExternalImages: bool(v.blockExternalImages, d.blockExternalImages),
    desktopNotifications: bool(v.desktopNotifications, d.desktopNotifications),
    undoSendSeconds: oneOf(v.undoSendSeconds, UNDO_SEND_CHOICES, d.undoSendSeconds),
    readReceipts: oneOf(v.readReceipts, ["ask", "always", "never"] as const, d.readReceipts),
    conversationView: bool(v.conversationView, d.conversationView),
    conversationOrder: oneOf(v.conversationOrder, ["newestOnTop", "oldestOnTop"] as const, d.conversationOrder),
    folderPaneOpen: bool(v.folderPaneOpen, d.folderPaneOpen),
    listWidth:
      typeof width === "number" && Number.isFinite(width)
        ? Math.min(LIST_WIDTH_MAX, Math.max(LIST_WIDTH_MIN, width))
        : d.listWidth,
    favorites: Array.isArray(v.favorites)
      ? v.favorites
          .filter(
            (f): f is Favorite =>
              typeof f === "object" &&
              f !== null &&
              typeof (f as Favorite).accountId === "string" &&
              typeof (f as Favorite).path === "string",
          )
          .map((f) => ({ accountId: f.accountId, path: f.path }))
      : null,
    collapsed: Array.isArray(v.collapsed) ? v.collapsed.filter((x): x is string => typeof x === "string") : [],
    folderOrder: cleanFolderOrder(v.folderOrder),
  };
}

export function loadPrefs(): Prefs {
  const text = readWithMigration(PREFS_KEY, OLD_PREFS_KEY);
  if (text === null) return defaultPrefs();
  try {
    return cleanPrefs(JSON.parse(text));
  } catch {
    return defaultPrefs();
  }
}

export function savePrefs(prefs: Prefs): void {
  writeKey(PREFS_KEY, JSON.stringify(prefs));
}

/** Merges a patch over the current record and saves the whole record. */
export function mergePrefs(current: Prefs, patch: Partial<Prefs>): Prefs {
  const next = { ...current, ...patch };
  savePrefs(next);
  return next;
}
