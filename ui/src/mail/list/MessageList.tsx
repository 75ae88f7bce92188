// The middle pane: the messages of the current folder or of a search, one row
// per message or per conversation, under date headings.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import {
  Button,
  Checkbox,
  makeStyles,
  Menu,
  MenuDivider,
  MenuGroup,
  MenuGroupHeader,
  MenuItem,
  MenuItemCheckbox,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Skeleton,
  SkeletonItem,
  Spinner,
  Tab,
  TabList,
  Tag,
  TagGroup,
  Text,
  ToggleButton,
  tokens,
  useRestoreFocusTarget,
  type PositioningVirtualElement,
} from "@fluentui/react-components";
import {
  Attach16Regular,
  ArrowDown16Regular,
  Archive20Regular,
  ChevronDown16Regular,
  ChevronLeft16Regular,
  ChevronRight16Regular,
  Clock16Regular,
  Clock20Regular,
  Delete20Regular,
  Dismiss20Regular,
  Filter20Regular,
  Flag16Filled,
  Flag20Regular,
  Important16Filled,
  LockClosed16Regular,
  Mail20Regular,
  MailRead20Regular,
  MoreHorizontal20Regular,
  Pin16Regular,
  Pin20Regular,
  Tag20Regular,
  SelectAllOn20Regular,
  Shield16Regular,
  Star20Filled,
  Star20Regular,
  ArrowForward20Regular,
  ArrowReply20Regular,
  ArrowReplyAll20Regular,
} from "@fluentui/react-icons";
import { markLaunchStep } from "../../bridge/mailApi";
import { preloadDeferredParts } from "../../ui/deferred";
import { focusAfterChipRemoved, isMenuKey, menuKeyPoint } from "../../ui/focus";
import type { MessageSummary } from "../../bridge/types";
import { addressLabel, addressNames, folderLabel, fullDateTime, isolateLtr, listDate, localNumber, subjectLabel } from "../../format/format";
import { accountCategories, categoryChips, categoryLabel, isPinned, snoozedUntil } from "../keywords";
import { textOnly, withoutCriterion } from "../search/search";
import { rowsOfThreads, threadSenders, type Conversation, type ListRow } from "./threading";
import { joinList, type Translate } from "../../texts/translate";
import { useMail, useMailShallow, useStore, useT } from "../../store/context";
import type { MailState } from "../../store/mailStore";
import {
  currentFolder,
  filteredMessages,
  focusedSplit,
  listKey,
  messageKey,
  selectionRowIndex,
  selectionSet,
  threadsEnabled,
  viewOf,
  visibleThreads,
  type MessageRef,
} from "../../store/views";
import { AutoReplyBanner } from "../../rules/AutoReplyDialog";
import { CutJobBanner } from "../../files/CutJobBanner";
import { CategoryMenu } from "../../categories/Categories";
import { SnoozeMenu } from "../../schedule/Snooze";
import { CategoryChips } from "../../categories/CategoryChips";
import { PersonAvatar, startEdge, Tip } from "../../ui/common";
import {
  checkboxesShown,
  criteriaChips,
  dragPayload,
  groupKeys,
  headingStarts,
  MESSAGES_DRAG_TYPE,
  nearEnd,
  nextListWidth,
  rowKey,
  type ShownRow,
} from "./listLogic";

const useStyles = makeStyles({
  row: {
    position: "relative",
    display: "flex",
    gap: "10px",
    padding: "10px 12px",
    cursor: "pointer",
    borderBottom: `1px solid ${tokens.colorNeutralStroke3}`,
    outline: "none",
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
    ":hover .pevo-actions": { display: "flex" },
    ":hover .pevo-avatar": { display: "none" },
    ":hover .pevo-check": { display: "flex" },
    ":focus-visible": { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: "-2px" },
  },
  compact: { paddingTop: "6px", paddingBottom: "6px" },
  selected: { backgroundColor: tokens.colorSubtleBackgroundSelected, ":hover": { backgroundColor: tokens.colorSubtleBackgroundSelected } },
  current: { backgroundColor: tokens.colorBrandBackground2, ":hover": { backgroundColor: tokens.colorBrandBackground2 } },
  child: { paddingInlineStart: "78px", backgroundColor: tokens.colorNeutralBackground2 },
  actions: { display: "none", gap: "2px", flexShrink: 0 },
  check: { display: "none", width: "32px", justifyContent: "center", alignItems: "center" },
  checkShown: { display: "flex" },
  // The rows container keeps the focus; the row the keys act on carries the mark, so the
  // mark follows the selection instead of staying on a row that was clicked earlier.
  rows: {
    flex: 1,
    minHeight: 0,
    overflowY: "auto",
    outline: "none",
    ":focus [data-focus-row]": { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: "-2px" },
  },
  rowsUnmarked: { ":focus-visible": { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: "-2px" } },
  heading: {
    padding: "10px 12px 4px",
    fontSize: tokens.fontSizeBase200,
    fontWeight: tokens.fontWeightSemibold,
    color: tokens.colorNeutralForeground3,
  },
});

type Mode = "single" | "toggle" | "range";
const modeOf = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): Mode =>
  e.shiftKey ? "range" : e.ctrlKey || e.metaKey ? "toggle" : "single";

interface RowCtx {
  accountId: string;
  ownEmail: string;
  recipientsMode: boolean;
  compact: boolean;
  senderImages: boolean;
  previewText: boolean;
  checkboxes: boolean;
  snoozedPath: string | null;
  t: Translate;
  lang: "ar" | "en";
  openMenu: (target: { x: number; y: number } | HTMLElement, refs: MessageRef[], viaRow: ShownRow) => void;
}

function recipients(m: MessageSummary, lang: string): string {
  return addressNames(m.to, lang) || "—";
}

function senderText(m: MessageSummary, ctx: RowCtx, me = false): string {
  if (ctx.recipientsMode) return recipients(m, ctx.lang);
  if (me && (m.from?.email ?? "").toLowerCase() === ctx.ownEmail.toLowerCase() && ctx.ownEmail) return ctx.t("convMe");
  return addressLabel(m.from) || "—";
}

function SmimeMark({ kind, t }: { kind: MessageSummary["smime"]; t: Translate }) {
  if (!kind) return null;
  const text = kind === "encrypted" ? t("smimeEncrypted") : kind === "signed" ? t("smimeSigned") : t("smimeOpaqueSigned");
  return (
    <Tip content={text} relationship="label">
      <span data-smime={kind} style={{ display: "inline-flex" }}>
        {kind === "encrypted" ? <LockClosed16Regular /> : <Shield16Regular />}
      </span>
    </Tip>
  );
}

interface Aggregate {
  unread: boolean;
  flagged: boolean;
  pinned: boolean;
  hasAttachments: boolean;
  importance: "normal" | "high" | "low";
  keywords: string[];
}

function Metadata({ m, agg, ctx, child }: { m: MessageSummary; agg: Aggregate; ctx: RowCtx; child?: boolean }) {
  const { t } = ctx;
  return (
    <span style={{ display: "inline-flex", alignItems: "center", gap: 4, flexShrink: 0, color: tokens.colorNeutralForeground3 }}>
      {!child && agg.importance === "high" && (
        <Tip content={t("importanceHigh")} relationship="label">
          <span data-importance="high" style={{ color: tokens.colorPaletteRedForeground1, display: "inline-flex" }}>
            <Important16Filled />
          </span>
        </Tip>
      )}
      {!child && agg.importance === "low" && (
        <Tip content={t("importanceLow")} relationship="label">
          <span data-importance="low" style={{ color: tokens.colorPaletteBlueForeground2, display: "inline-flex" }}>
            <ArrowDown16Regular />
          </span>
        </Tip>
      )}
      <SmimeMark kind={m.smime} t={t} />
      {agg.hasAttachments && <Attach16Regular aria-hidden />}
      {!child && ctx.compact && <CategoryChips accountId={ctx.accountId} keywords={agg.keywords} dots filterable />}
      {agg.pinned && (
        <Tip content={t("pinnedLabel")} relationship="label">
          <span data-pinned="" style={{ display: "inline-flex" }}>
            <Pin16Regular />
          </span>
        </Tip>
      )}
      {agg.flagged && <Flag16Filled style={{ color: tokens.colorPaletteRedForeground1 }} aria-hidden />}
      <span style={{ fontSize: 12, whiteSpace: "nowrap", fontWeight: agg.unread ? 600 : 400 }}>{listDate(m.date, ctx.lang)}</span>
    </span>
  );
}

function accessibleName(parts: (string | false | null | undefined)[], lang: string): string {
  return joinList(parts.filter((p): p is string => !!p), lang);
}

/** Whether a conversation would draw its row as before: its summary and the very same messages. */
function sameConversation(a: Conversation<MessageSummary> | undefined, b: Conversation<MessageSummary> | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return (
    a.id === b.id &&
    a.latest === b.latest &&
    a.count === b.count &&
    a.unread === b.unread &&
    a.flagged === b.flagged &&
    a.pinned === b.pinned &&
    a.hasAttachments === b.hasAttachments &&
    a.importance === b.importance &&
    a.messages.length === b.messages.length &&
    a.messages.every((m, i) => m === b.messages[i])
  );
}

interface RowInputs {
  row: ShownRow;
  message: MessageSummary;
  thread?: Conversation<MessageSummary>;
  ctx: RowCtx;
  selected: boolean;
  current: boolean;
  marked: boolean;
  expanded?: boolean;
  onClick: (e: ReactMouseEvent, row: ShownRow) => void;
  onDragStart: (e: DragEvent, row: ShownRow) => void;
  onToggleThread?: (id: string) => void;
}

// The list's rows and conversations are built anew whenever the list's inputs
// change (a click changes the open message), while what a row shows is its
// message records, which stay the same objects until they change: a row
// compared by those draws again only when it would look different.
function sameRowInputs(a: RowInputs, b: RowInputs): boolean {
  return (
    a.message === b.message &&
    a.row.kind === b.row.kind &&
    (a.row.kind === "flat" || b.row.kind === "flat" || sameConversation(a.row.thread, b.row.thread)) &&
    (a.row.kind !== "message" || b.row.kind !== "message" || a.row.message === b.row.message) &&
    sameConversation(a.thread, b.thread) &&
    a.ctx === b.ctx &&
    a.selected === b.selected &&
    a.current === b.current &&
    a.marked === b.marked &&
    a.expanded === b.expanded &&
    a.onClick === b.onClick &&
    a.onDragStart === b.onDragStart &&
    a.onToggleThread === b.onToggleThread
  );
}

const MessageRowView = memo(function MessageRowView({
  row,
  message: m,
  thread,
  ctx,
  selected,
  current,
  marked,
  expanded,
  onClick,
  onDragStart,
  onToggleThread,
}: RowInputs) {
  const styles = useStyles();
  const store = useStore();
  // The hover actions and the selection box show only under the pointer, so
  // they are built only then: fifty rows of buttons with tooltips were most of
  // the first page's render.
  const [pointed, setPointed] = useState(false);
  const { t, lang } = ctx;
  const child = row.kind === "message";
  const isThread = row.kind === "thread";
  const agg: Aggregate = thread && isThread
    ? {
        unread: thread.unread > 0,
        flagged: thread.flagged,
        pinned: thread.pinned,
        hasAttachments: thread.hasAttachments,
        importance: thread.importance,
        keywords: [...new Set(thread.messages.flatMap((x) => x.flags.keywords))],
      }
    : {
        unread: !m.flags.seen,
        flagged: m.flags.flagged,
        pinned: isPinned(m.flags),
        hasAttachments: m.hasAttachments,
        importance: m.importance,
        keywords: m.flags.keywords,
      };
  const refs: MessageRef[] = isThread ? thread!.messages.map((x) => ({ folder: x.folder, uid: x.uid })) : [{ folder: m.folder, uid: m.uid }];
  const scheduled = !isThread && m.flags.draft && !!m.sendAt;
  const draft = !isThread && m.flags.draft && !m.sendAt;
  const snoozeAt = ctx.snoozedPath && m.folder === ctx.snoozedPath ? snoozedUntil(m.flags) : undefined;
  let sender: string;
  if (isThread && !ctx.recipientsMode) {
    const own = ctx.ownEmail ? [ctx.ownEmail] : [];
    sender = joinList(threadSenders(thread!, own).map((s) => (s.me ? t("convMe") : addressLabel(s.name) || "?")), lang) || "—";
  } else sender = senderText(m, ctx, child);
  const subject = subjectLabel(m, t);
  const date = listDate(m.date, lang);
  const account = accountCategories(useMail((s) => s.accounts.find((a) => a.id === ctx.accountId)));
  const catNames = categoryChips(agg.keywords, account, lang).map((c) => t("categoryOnMessage", { name: c.label }));
  const importanceText = agg.importance === "high" ? t("importanceHigh") : agg.importance === "low" ? t("importanceLow") : null;
  const smimeText = m.smime === "encrypted" ? t("smimeEncrypted") : m.smime === "signed" ? t("smimeSigned") : m.smime === "opaqueSigned" ? t("smimeOpaqueSigned") : null;
  const preview = ctx.previewText && !scheduled && m.preview ? m.preview : null;
  const label = child
    ? accessibleName([agg.unread && t("unread"), sender, subject, date, smimeText, agg.flagged && t("flagged"), agg.hasAttachments && t("hasAttachments"), preview], lang)
    : accessibleName(
        [
          agg.unread && t("unread"),
          isThread && thread!.count > 1 && t("convMessages", { n: thread!.count }),
          draft && t("draftLabel"),
          scheduled && t("scheduledFor", { when: fullDateTime(m.sendAt!, lang) }),
          sender,
          subject,
          date,
          importanceText,
          smimeText,
          agg.flagged && t("flagged"),
          agg.pinned && t("pinnedLabel"),
          snoozeAt !== undefined && t("snoozedLabel", { when: fullDateTime(new Date(snoozeAt), lang) }),
          ...catNames,
          agg.hasAttachments && t("hasAttachments"),
          preview,
        ],
        lang,
      );
  const showAvatar = !child && !ctx.compact && (ctx.senderImages || ctx.checkboxes);
  const avatarAddress = ctx.recipientsMode ? m.to?.[0]?.email : m.from?.email;
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  const anyUnread = isThread ? thread!.unread > 0 : !m.flags.seen;
  const chevron = expanded ? <ChevronDown16Regular /> : lang === "ar" ? <ChevronLeft16Regular /> : <ChevronRight16Regular />;

  return (
    <div
      role="listitem"
      aria-label={label}
      aria-level={isThread ? 1 : child ? 2 : undefined}
      aria-current={current ? "true" : undefined}
      data-selected={selected ? "" : undefined}
      data-focus-row={marked ? "" : undefined}
      data-thread={isThread ? thread!.id : undefined}
      // No focus of its own: a press on a row focuses the list itself at once; a focus
      // handed on while the button is down makes the engine drop the drag it would start.
      draggable
      className={[styles.row, ctx.compact && styles.compact, child && styles.child, selected && styles.selected, current && styles.current].filter(Boolean).join(" ")}
      onClick={(e) => onClick(e, row)}
      onContextMenu={(e) => {
        e.preventDefault();
        ctx.openMenu({ x: e.clientX, y: e.clientY }, refs, row);
      }}
      onDragStart={(e) => onDragStart(e, row)}
      onMouseEnter={() => setPointed(true)}
      onMouseLeave={() => setPointed(false)}
    >
      {agg.unread && !child && (
        <span aria-hidden style={{ position: "absolute", insetInlineStart: 0, top: 0, bottom: 0, width: 3, background: tokens.colorBrandBackground }} />
      )}
      {child && <span aria-hidden style={{ position: "absolute", insetInlineStart: 29, top: 0, bottom: 0, width: 2, background: tokens.colorNeutralStroke1 }} />}
      {showAvatar && (
        <div style={{ width: 32, flexShrink: 0 }}>
          {!ctx.checkboxes && (
            <span className="pevo-avatar" style={{ display: "inline-flex" }}>
              <PersonAvatar name={sender} address={avatarAddress} size={32} />
            </span>
          )}
          {(ctx.checkboxes || pointed) && (
            <span className={`pevo-check ${styles.check} ${ctx.checkboxes ? styles.checkShown : ""}`} onClick={stop}>
              <Checkbox
                checked={selected}
                aria-label={`${t("select")}: ${subject}`}
                onChange={() => (isThread ? store.selectThread(thread!.id, "toggle") : store.select(m.uid, "toggle", m.folder))}
              />
            </span>
          )}
        </div>
      )}
      <div style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", gap: 2 }}>
        <div style={{ display: "flex", alignItems: "center", gap: 4, minWidth: 0 }}>
          {isThread && thread!.count > 1 && (
            <Button
              appearance="transparent"
              size="small"
              icon={chevron}
              aria-expanded={!!expanded}
              aria-label={`${expanded ? t("convCollapse") : t("convExpand")}: ${subject}`}
              style={{ minWidth: 20, width: 20, height: 20, padding: 0 }}
              onClick={(e) => {
                e.stopPropagation();
                onToggleThread?.(thread!.id);
              }}
            />
          )}
          <span dir="auto" style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", textAlign: startEdge(lang), fontWeight: agg.unread ? 600 : 400 }}>
            {sender}
          </span>
          {!child && pointed && (
            <span className={`pevo-actions ${styles.actions}`} onClick={stop}>
              <Tip content={t("delete")} relationship="label">
                <Button appearance="subtle" size="small" icon={<Delete20Regular />} onClick={() => void store.remove(refs)} />
              </Tip>
              <Tip content={anyUnread ? t("markRead") : t("markUnread")} relationship="label">
                <Button appearance="subtle" size="small" icon={anyUnread ? <MailRead20Regular /> : <Mail20Regular />} onClick={() => void store.setFlags(refs, { seen: anyUnread })} />
              </Tip>
              <Tip content={agg.flagged ? t("unflag") : t("flag")} relationship="label">
                <Button appearance="subtle" size="small" icon={<Flag20Regular />} onClick={() => void store.setFlags(refs, { flagged: !agg.flagged })} />
              </Tip>
              <Tip content={agg.pinned ? t("unpin") : t("pin")} relationship="label">
                <Button appearance="subtle" size="small" icon={<Pin20Regular />} onClick={() => void store.togglePin(refs)} />
              </Tip>
              <Tip content={t("moreActions")} relationship="label">
                <Button appearance="subtle" size="small" icon={<MoreHorizontal20Regular />} onClick={(e) => ctx.openMenu(e.currentTarget as HTMLElement, refs, row)} />
              </Tip>
            </span>
          )}
        </div>
        <div style={{ display: "flex", alignItems: "center", gap: 6, minWidth: 0 }}>
          {draft && <span style={{ color: tokens.colorPaletteRedForeground1, fontWeight: 600, flexShrink: 0 }}>{t("draftLabel")}</span>}
          {scheduled && (
            <Tip content={t("scheduledFor", { when: fullDateTime(m.sendAt!, lang) })} relationship="description">
              <span style={{ display: "inline-flex", alignItems: "center", gap: 2, flexShrink: 0, color: tokens.colorBrandForeground1, fontSize: 12 }}>
                <Clock16Regular />
                {t("scheduledBadge")}
              </span>
            </Tip>
          )}
          {isThread && thread!.count > 1 && (
            <span style={{ flexShrink: 0, minWidth: 18, padding: "0 5px", borderRadius: 9, background: tokens.colorBrandBackground, color: tokens.colorNeutralForegroundOnBrand, fontSize: 11, textAlign: "center" }}>
              {localNumber(thread!.count, lang)}
            </span>
          )}
          <span
            dir="auto"
            style={{
              flex: 1,
              minWidth: 0,
              overflow: "hidden",
              textOverflow: "ellipsis",
              whiteSpace: "nowrap",
              textAlign: startEdge(lang),
              fontWeight: agg.unread ? 600 : 400,
              color: agg.unread ? tokens.colorBrandForeground1 : undefined,
            }}
          >
            {subject}
          </span>
          <Metadata m={m} agg={agg} ctx={ctx} child={child} />
        </div>
        {!ctx.compact && !child && <CategoryChips accountId={ctx.accountId} keywords={agg.keywords} filterable />}
        {snoozeAt !== undefined && (
          <Text size={200} data-snoozed-until="" style={{ color: tokens.colorNeutralForeground3 }}>
            {t("snoozedUntil", { when: fullDateTime(new Date(snoozeAt), lang) })}
          </Text>
        )}
        {!ctx.compact && scheduled && (
          <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
            {t("scheduledSendsOn", { when: fullDateTime(m.sendAt!, lang) })}
          </Text>
        )}
        {!ctx.compact && preview && (
          <Text size={200} dir="auto" style={{ color: tokens.colorNeutralForeground3, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", textAlign: startEdge(lang) }}>
            {preview}
          </Text>
        )}
      </div>
    </div>
  );
}, sameRowInputs);

function SkeletonRows({ t }: { t: Translate }) {
  return (
    <Skeleton aria-label="…" style={{ padding: 12, display: "flex", flexDirection: "column", gap: 16 }}>
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} style={{ display: "flex", gap: 10 }} title={t("loading")}>
          <SkeletonItem shape="circle" size={32} />
          <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 6 }}>
            <SkeletonItem size={12} style={{ width: "45%" }} />
            <SkeletonItem size={12} style={{ width: "80%" }} />
            <SkeletonItem size={12} style={{ width: "65%" }} />
          </div>
        </div>
      ))}
    </Skeleton>
  );
}

function SmallEnvelope() {
  return (
    <svg width={112} height={96} viewBox="0 0 112 96" aria-hidden>
      <circle cx="56" cy="48" r="40" fill="#DEECF9" />
      <rect x="26" y="30" width="60" height="40" rx="4" fill="#FFFFFF" stroke="#0F6CBD" strokeWidth="2.5" />
      <path d="M28 33 L56 54 L84 33" fill="none" stroke="#0F6CBD" strokeWidth="2.5" />
    </svg>
  );
}

interface MenuState {
  target: PositioningVirtualElement | HTMLElement;
  refs: MessageRef[];
}

function pointAt(x: number, y: number): PositioningVirtualElement {
  return { getBoundingClientRect: () => ({ x, y, left: x, top: y, right: x, bottom: y, width: 0, height: 0 }) as DOMRect };
}

let firstRowsNoted = false;

// A row is at least this tall (compact density, two lines of text).
const LEAST_ROW_HEIGHT = 48;

/** How many rows the first paint needs to fill the window's height. */
function firstScreenRows(): number {
  const height = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 1080;
  return Math.ceil(height / LEAST_ROW_HEIGHT);
}

export function MessageList() {
  const store = useStore();
  const styles = useStyles();
  const { t, lang } = useT();
  const s = useMailShallow((x) => ({ ...viewOf(x), conversation: x.conversation, sync: x.sync }));
  const rowsBox = useRef<HTMLDivElement>(null);
  // A menu that closes with the focus in it (the rows' context menu, the ribbon's
  // Move to once its messages have gone) gives the focus back to the list.
  const restoreTarget = useRestoreFocusTarget();
  const [menu, setMenu] = useState<MenuState | null>(null);
  const drag = useRef<{ x: number; width: number } | null>(null);
  // The launch's first page: the rows the window can show are drawn first and
  // the rest of the page right after they are painted, so the inbox is on
  // screen sooner (each row is several components of the library).
  const [firstScreen, setFirstScreen] = useState<number | null>(() => (firstRowsNoted ? null : firstScreenRows()));

  const accountId = s.search?.accountId ?? s.current?.accountId ?? "";
  const account = s.accounts.find((a) => a.id === accountId);
  const { lists, search, current, tab, filter, categoryFilter, folders, accounts } = s;
  const focusedInbox = s.prefs.focusedInbox;
  const folder = useMemo(() => currentFolder({ folders, current }), [folders, current]);
  const threaded = threadsEnabled(s);
  const entry = s.current ? s.lists[listKey(s.current.accountId, s.current.folder)] : undefined;
  const searching = !!s.search;
  const role = folder?.role ?? null;
  const recipientsMode = !searching && (role === "sent" || role === "drafts");

  // The open message stays listed while a filter would hide it: only then does
  // opening another message change what is listed.
  const filtering = s.filter !== "all" || s.categoryFilter !== null;
  const openInFilter = filtering ? s.openUid : null;
  const openFolderInFilter = filtering ? s.openFolder : null;
  // The list is worked out again only when what it shows from changes, not on each selection.
  const flat = useMemo(
    () =>
      threaded
        ? []
        : filteredMessages({ lists, search, current, tab, filter, categoryFilter, folders, accounts, openUid: openInFilter, openFolder: openFolderInFilter, prefs: { focusedInbox } }),
    [threaded, lists, search, current, tab, filter, categoryFilter, openInFilter, openFolderInFilter, focusedInbox, folders, accounts],
  );
  const threads = useMemo(
    () =>
      threaded
        ? visibleThreads({ lists, search, current, tab, filter, categoryFilter, folders, accounts, openUid: openInFilter, openFolder: openFolderInFilter, prefs: { focusedInbox } })
        : [],
    [threaded, lists, search, current, tab, filter, categoryFilter, openInFilter, openFolderInFilter, focusedInbox, folders, accounts],
  );
  const rows: ShownRow[] = useMemo(
    () => (threaded ? rowsOfThreads(threads, s.expandedThreads) : flat.map((message) => ({ kind: "flat" as const, message }))),
    [threaded, threads, flat, s.expandedThreads],
  );
  const keys = useMemo(() => groupKeys(rows, searching), [rows, searching]);
  const starts = headingStarts(keys);
  const sel = useMemo(() => selectionSet(s.selected), [s.selected]);
  const isSel = (m: MessageRef) => sel.has(messageKey(m.folder, m.uid));
  const wholeThreads = threaded ? threads.filter((x) => x.messages.every(isSel)).length : 0;
  const checkboxes = checkboxesShown(threaded, s.selected, s.openUid !== null, wholeThreads, !!s.conversation);

  // Row handlers read the store when they run, so they stay the same between
  // renders and a row redraws only when its own inputs change.
  const openMenu = useCallback(
    (target: { x: number; y: number } | HTMLElement, refs: MessageRef[], row: ShownRow) => {
      const selectedNow = selectionSet(store.getState().selected);
      const whole = refs.every((r) => selectedNow.has(messageKey(r.folder, r.uid)));
      if (!whole) {
        if (row.kind === "thread") store.selectThread(row.thread.id, "single");
        else store.select(row.message.uid, "single", row.message.folder);
      }
      const chosen = whole ? store.getState().selected : refs;
      const anchor =
        target instanceof HTMLElement
          ? (() => {
              const r = target.getBoundingClientRect();
              return pointAt(r.left + r.width / 2, r.bottom);
            })()
          : pointAt(target.x, target.y);
      setMenu({ target: anchor, refs: chosen });
    },
    [store],
  );

  const compact = s.prefs.density === "compact";
  const snoozedPath = s.folders[accountId]?.find((f) => f.role === "snoozed")?.path ?? null;
  const ctx: RowCtx = useMemo(
    () => ({
      accountId,
      ownEmail: account?.email ?? "",
      recipientsMode,
      compact,
      senderImages: s.prefs.senderImages,
      previewText: s.prefs.previewText,
      checkboxes,
      snoozedPath,
      t,
      lang,
      openMenu,
    }),
    [accountId, account?.email, recipientsMode, compact, s.prefs.senderImages, s.prefs.previewText, checkboxes, snoozedPath, t, lang, openMenu],
  );

  // The launch's last step: rows on screen (once per page load, after they are painted).
  useEffect(() => {
    if (firstRowsNoted || rows.length === 0) return;
    firstRowsNoted = true;
    requestAnimationFrame(() => {
      markLaunchStep("first rows");
      setTimeout(() => {
        setFirstScreen(null);
        // the rest of the window's scripts, now that the inbox is on screen
        preloadDeferredParts();
      }, 0);
    });
  }, [rows.length]);

  // back to the top when what is listed changes
  useEffect(() => {
    rowsBox.current?.scrollTo?.({ top: 0 });
  }, [s.current?.accountId, s.current?.folder, s.tab, s.search?.query]);

  // The row the arrow keys moved to stays in sight, whichever way they went.
  const keyRow = threaded
    ? selectionRowIndex(s, rows as ListRow<MessageSummary>[])
    : rows.findIndex((r) => r.kind === "flat" && r.message.uid === s.openUid && r.message.folder === s.openFolder);
  const keyRowId = keyRow >= 0 ? rowKey(rows[keyRow]) : null;
  const rowSelected = (row: ShownRow) =>
    row.kind === "thread" ? row.thread.messages.every(isSel) : row.kind === "message" ? s.selected.length === 1 && isSel(row.message) : isSel(row.message);
  // with nothing open (after Select all, say) the first selected row is where the keys are
  const markAt = keyRow >= 0 ? keyRow : rows.findIndex(rowSelected);
  useEffect(() => {
    if (keyRow < 0) return;
    const el = rowsBox.current?.querySelectorAll(':scope > div > [role="listitem"]')[keyRow];
    el?.scrollIntoView?.({ block: "nearest" });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when the row itself changes, not when the list moves around it
  }, [keyRowId]);

  const onScroll = () => {
    const el = rowsBox.current;
    if (!el || searching || !s.current) return;
    if (nearEnd(el.scrollTop, el.clientHeight, el.scrollHeight)) void store.loadList(s.current.accountId, s.current.folder, true);
  };

  const onRowClick = useCallback(
    (e: ReactMouseEvent, row: ShownRow) => {
      const mode = modeOf(e);
      if (row.kind === "thread") store.selectThread(row.thread.id, mode);
      else store.select(row.message.uid, mode, row.message.folder);
    },
    [store],
  );
  const onDragStart = useCallback(
    (e: DragEvent, row: ShownRow) => {
      const now = store.getState();
      const payload = dragPayload(row, now.current, !!now.search, now.selected);
      if (!payload) {
        e.preventDefault();
        return;
      }
      e.dataTransfer.setData(MESSAGES_DRAG_TYPE, JSON.stringify(payload));
      e.dataTransfer.effectAllowed = "move";
    },
    [store],
  );
  const onToggleThread = useCallback((id: string) => store.toggleThread(id), [store]);

  const onRowsKey = (e: React.KeyboardEvent) => {
    if (isMenuKey(e)) {
      e.preventDefault();
      const st = store.getState();
      if (st.selected.length === 0) return;
      const first = rowsBox.current?.querySelector('[data-selected]') as HTMLElement | null;
      if (!first) return;
      const { x, y } = menuKeyPoint(first);
      setMenu({ target: pointAt(x, y), refs: st.selected });
    }
  };

  // the head row
  const favs = s.prefs.favorites ?? store.defaultFavorites();
  const isFavorite = !!s.current && favs.some((f) => f.accountId === s.current!.accountId && f.path === s.current!.folder);
  const categories = accountCategories(account);
  const filters = [
    ["all", "filterAll"],
    ["unread", "filterUnread"],
    ["flagged", "filterFlagged"],
    ["toMe", "filterToMe"],
    ["attachments", "filterAttachments"],
    ["highImportance", "filterHighImportance"],
  ] as const;
  const filterName = filters.find(([k]) => k === s.filter)?.[1];
  const activeCategory = s.categoryFilter ? categories.find((c) => c.name === s.categoryFilter) : undefined;

  const allVisible = () => (threaded ? threads.flatMap((x) => x.messages) : flat).map((m) => ({ folder: m.folder, uid: m.uid }));

  const loading = searching ? s.search!.loading : !!entry?.loading && (entry?.items.length ?? 0) === 0;
  const empty = !loading && rows.length === 0;
  const sync = s.sync[accountId];
  const searchChips = s.search ? criteriaChips(s.search.criteria, t, lang) : [];

  const menuRefs = menu?.refs ?? [];
  const menuMsgs = menuRefs
    .map((r) => (s.search?.results ?? entry?.items ?? []).find((m) => m.uid === r.uid && m.folder === r.folder) ?? s.conversation?.messages.find((m) => m.uid === r.uid && m.folder === r.folder))
    .filter((m): m is MessageSummary => !!m);
  const allRead = menuMsgs.length > 0 && menuMsgs.every((m) => m.flags.seen);
  const allFlagged = menuMsgs.length > 0 && menuMsgs.every((m) => m.flags.flagged);
  const allPinned = menuMsgs.length > 0 && menuMsgs.every((m) => isPinned(m.flags));
  const keywordsOff = menuRefs.some((r) => s.folders[accountId]?.find((f) => f.path === r.folder)?.keywords === false);
  // Reply target: the one chosen message, or the latest of the one conversation chosen.
  const menuThread = threaded && menuRefs.length > 1 ? threads.find((x) => menuRefs.every((r) => x.messages.some((m) => m.uid === r.uid && m.folder === r.folder))) : undefined;
  const replyRef: MessageRef | null = menuRefs.length === 1 ? menuRefs[0] : menuThread ? { folder: menuThread.latest.folder, uid: menuThread.latest.uid } : null;
  const replyMsg = replyRef ? (menuThread?.latest ?? menuMsgs.find((m) => m.uid === replyRef.uid && m.folder === replyRef.folder)) : undefined;
  const replyEncrypted = replyMsg?.smime === "encrypted";

  const widthStyle: React.CSSProperties =
    // beside the reading pane the list gives way first, down to its least width, so the message keeps room to read
    s.prefs.readingPane === "right" ? { width: s.prefs.listWidth, flexShrink: 1 } : { flex: 1, minWidth: 300 };

  return (
    <>
      <section
        aria-label={s.search ? t("searchResults") : folder ? folderLabel(folder, t) : t("folders")}
        style={{
          ...widthStyle,
          minWidth: 300,
          minHeight: 0,
          display: "flex",
          flexDirection: "column",
          background: tokens.colorNeutralBackground1,
          borderRadius: tokens.borderRadiusLarge,
          overflow: "hidden",
        }}
      >
        <div style={{ minHeight: 46, display: "flex", alignItems: "center", gap: 4, padding: "0 8px 0 12px", borderBottom: `1px solid ${tokens.colorNeutralStroke2}` }}>
          <div style={{ flex: 1, minWidth: 0, display: "flex", alignItems: "center", gap: 4 }}>
            {s.search ? (
              <>
                <Text weight="semibold" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                  {t("searchResults")}
                  {s.search.query && (
                    <>
                      {": "}
                      <bdi>{s.search.query}</bdi>
                    </>
                  )}
                </Text>
                <Tip content={t("close")} relationship="label">
                  <Button appearance="subtle" size="small" icon={<Dismiss20Regular />} onClick={() => store.clearSearch()} />
                </Tip>
              </>
            ) : focusedSplit(s) ? (
              <TabList size="small" selectedValue={s.tab} onTabSelect={(_, d) => store.setTab(d.value as "focused" | "other")}>
                <Tab value="focused">{t("focused")}</Tab>
                <Tab value="other">{t("other")}</Tab>
              </TabList>
            ) : folder ? (
              <>
                <Text weight="semibold" size={400} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                  {folderLabel(folder, t)}
                </Text>
                <Tip content={isFavorite ? t("removeFromFavorites") : t("addToFavorites")} relationship="label">
                  <Button
                    appearance="subtle"
                    size="small"
                    icon={isFavorite ? <Star20Filled /> : <Star20Regular />}
                    onClick={() => s.current && store.toggleFavorite(s.current.accountId, s.current.folder)}
                  />
                </Tip>
              </>
            ) : null}
          </div>
          <Tip content={t("selectAll")} relationship="label">
            <Button appearance="subtle" icon={<SelectAllOn20Regular />} onClick={() => store.selectAll(allVisible())} />
          </Tip>
          <Menu
            checkedValues={{ filter: [s.filter], category: s.categoryFilter ? [s.categoryFilter] : [] }}
            onCheckedValueChange={(_, d) => {
              if (d.name === "filter") {
                const v = d.checkedItems[0] as MailState["filter"];
                store.setFilter(v);
                if (v === "all") store.setCategoryFilter(null);
              } else store.setCategoryFilter(d.checkedItems[0] ?? null);
            }}
          >
            <MenuTrigger disableButtonEnhancement>
              <Tip content={t("filter")} relationship="label">
                <Button appearance={s.filter !== "all" || s.categoryFilter ? "primary" : "subtle"} icon={<Filter20Regular />} />
              </Tip>
            </MenuTrigger>
            <MenuPopover>
              <MenuList>
                {filters.map(([value, key]) => (
                  <MenuItemRadio key={value} name="filter" value={value}>
                    {t(key)}
                  </MenuItemRadio>
                ))}
                {categories.length > 0 && (
                  <MenuGroup>
                    <MenuDivider />
                    <MenuGroupHeader>{t("categoriesLabel")}</MenuGroupHeader>
                    {categories.map((c) => (
                      <MenuItemCheckbox
                        key={c.name}
                        name="category"
                        value={c.name}
                        icon={<span style={{ display: "inline-block", width: 14, height: 14, borderRadius: "50%", background: c.color }} />}
                      >
                        {categoryLabel(c, lang)}
                      </MenuItemCheckbox>
                    ))}
                  </MenuGroup>
                )}
              </MenuList>
            </MenuPopover>
          </Menu>
        </div>

        {(s.filter !== "all" || s.categoryFilter) && (
          <div aria-label={t("filterActive")} role="group" data-filter-chips="" style={{ padding: "6px 12px" }}>
            <TagGroup
              onDismiss={(e, d) => {
                focusAfterChipRemoved(e.target, "[data-filter-chips]", () => rowsBox.current);
                if (d.value === "quick") store.setFilter("all");
                else store.setCategoryFilter(null);
              }}
              style={{ flexWrap: "wrap", gap: 4 }}
            >
              {s.filter !== "all" && filterName && (
                <Tag size="small" value="quick" dismissible dismissIcon={{ "aria-label": t("filterRemove", { name: t(filterName) }) }}>
                  {t(filterName)}
                </Tag>
              )}
              {s.categoryFilter && (
                <Tag
                  size="small"
                  value="category"
                  dismissible
                  dismissIcon={{ "aria-label": t("filterRemove", { name: t("filterCategoryChip", { name: activeCategory ? categoryLabel(activeCategory, lang) : s.categoryFilter }) }) }}
                  media={<span style={{ display: "inline-block", width: 10, height: 10, borderRadius: "50%", background: activeCategory?.color ?? "#8A8886" }} />}
                >
                  {activeCategory ? categoryLabel(activeCategory, lang) : s.categoryFilter}
                </Tag>
              )}
            </TagGroup>
          </div>
        )}

        {s.search && (
          <div style={{ padding: "6px 12px", display: "flex", flexDirection: "column", gap: 6, borderBottom: `1px solid ${tokens.colorNeutralStroke3}` }}>
            {s.search.results.length > 0 && (
              <Button
                size="small"
                className="pevo-skip"
                style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}
                onFocus={(e) => Object.assign(e.currentTarget.style, { position: "static", width: "auto", height: "auto", clip: "auto" })}
                onBlur={(e) => Object.assign(e.currentTarget.style, { position: "absolute", width: "1px", height: "1px", clip: "rect(0 0 0 0)" })}
                onClick={() => rowsBox.current?.focus()}
              >
                {t("searchSkipFilters")}
              </Button>
            )}
            <div role="group" aria-label={t("advScope")} style={{ display: "flex", gap: 4 }}>
              {(["all", "folder"] as const).map((scope) => (
                <ToggleButton
                  key={scope}
                  size="small"
                  checked={s.search!.scope === scope}
                  disabled={scope === "folder" && !s.current}
                  onClick={() => s.search!.scope !== scope && void store.runSearch(s.search!.criteria, scope)}
                >
                  {scope === "all" ? t("advScopeAll") : t("advScopeFolder")}
                </ToggleButton>
              ))}
            </div>
            {searchChips.length > 0 && (
              <div role="group" aria-label={t("advActiveFilters")} data-filter-chips="">
                <TagGroup
                  onDismiss={(e, d) => {
                    focusAfterChipRemoved(e.target, "[data-filter-chips]", () => rowsBox.current);
                    void store.runSearch(withoutCriterion(s.search!.criteria, d.value as never), s.search!.scope);
                  }}
                  style={{ flexWrap: "wrap", gap: 4 }}
                >
                  {searchChips.map((c) => (
                    <Tag key={c.name} size="small" value={c.name} dismissible dismissIcon={{ "aria-label": t("advRemoveFilter", { name: c.text }) }}>
                      {c.text}
                    </Tag>
                  ))}
                </TagGroup>
              </div>
            )}
            {s.search.unknown.length > 0 && (
              <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
                {t("searchUnknownFilter", { name: joinList(s.search.unknown.map(isolateLtr), lang) })}
              </Text>
            )}
          </div>
        )}

        <AutoReplyBanner />
        <CutJobBanner />

        <div
          ref={rowsBox}
          {...restoreTarget}
          data-message-list=""
          role="list"
          tabIndex={0}
          aria-busy={loading}
          onScroll={onScroll}
          onKeyDown={onRowsKey}
          className={[styles.rows, markAt < 0 && styles.rowsUnmarked].filter(Boolean).join(" ")}
        >
          {sync === "offline" && (
            <MessageBar intent="warning" style={{ margin: 8 }}>
              <MessageBarBody>{t("offline")}</MessageBarBody>
            </MessageBar>
          )}
          {sync === "error" && (
            <MessageBar intent="error" style={{ margin: 8 }}>
              <MessageBarBody>{t("err_auth")}</MessageBarBody>
              <MessageBarActions>
                <Button size="small" onClick={() => store.openAddAccount(true)}>
                  {t("signIn")}
                </Button>
              </MessageBarActions>
            </MessageBar>
          )}
          {!searching && entry?.error && (
            <MessageBar intent="error" style={{ margin: 8 }}>
              <MessageBarBody>{entry.error}</MessageBarBody>
            </MessageBar>
          )}
          {loading ? (
            <SkeletonRows t={t} />
          ) : empty ? (
            <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 8, padding: "48px 16px", textAlign: "center" }}>
              <SmallEnvelope />
              <Text weight="semibold">{searching ? t("noResults") : t("emptyFolderTitle")}</Text>
              {!searching && <Text style={{ color: tokens.colorNeutralForeground3 }}>{t("emptyFolderText")}</Text>}
              {searching && searchChips.length > 0 && (
                <>
                  <Text size={200}>{t("searchFiltersOn", { list: joinList(searchChips.map((c) => c.text), lang) })}</Text>
                  <Button size="small" onClick={() => void store.runSearch(textOnly(s.search!.criteria), s.search!.scope)}>
                    {t("searchClearFilters")}
                  </Button>
                </>
              )}
            </div>
          ) : (
            (firstScreen === null ? rows : rows.slice(0, firstScreen)).map((row, i) => {
              const m = row.kind === "thread" ? row.thread.latest : row.message;
              const key = rowKey(row);
              const selected = rowSelected(row);
              const current =
                row.kind === "thread"
                  ? s.conversation?.id === row.thread.id
                  : s.openUid === row.message.uid && s.openFolder === row.message.folder;
              return (
                <div key={key}>
                  {starts[i] && (
                    <div className={styles.heading} aria-hidden>
                      {t(keys[i])}
                    </div>
                  )}
                  <MessageRowView
                    row={row}
                    message={m}
                    thread={row.kind === "flat" ? undefined : row.thread}
                    ctx={ctx}
                    selected={selected}
                    current={current}
                    marked={i === markAt}
                    expanded={row.kind === "thread" && s.expandedThreads.includes(row.thread.id)}
                    onClick={onRowClick}
                    onDragStart={onDragStart}
                    onToggleThread={onToggleThread}
                  />
                </div>
              );
            })
          )}
          {!searching && entry?.loading && entry.items.length > 0 && (
            <div style={{ padding: 8, display: "flex", justifyContent: "center" }}>
              <Spinner size="tiny" label={t("loading")} />
            </div>
          )}
        </div>
      </section>
      {s.prefs.readingPane === "right" && (
        <div
          role="separator"
          aria-orientation="vertical"
          style={{ width: 8, margin: "0 -8px", cursor: "col-resize", flexShrink: 0, zIndex: 1 }}
          onPointerDown={(e) => {
            drag.current = { x: e.clientX, width: s.prefs.listWidth };
            (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (!drag.current) return;
            const dir = document.documentElement.dir === "rtl" ? "rtl" : "ltr";
            store.setPrefs({ listWidth: nextListWidth(drag.current.width, drag.current.x, e.clientX, dir) });
          }}
          onPointerUp={() => (drag.current = null)}
        />
      )}
      <Menu
        open={!!menu}
        onOpenChange={(_, d) => {
          if (!d.open) {
            setMenu(null);
            if (!document.activeElement || document.activeElement === document.body) rowsBox.current?.focus({ preventScroll: true });
          }
        }}
        positioning={{ target: menu?.target as never, position: "below", align: "start" }}
      >
        <MenuPopover>
          <MenuList>
            {([
              ["reply", <ArrowReply20Regular key="r" />],
              ["replyAll", <ArrowReplyAll20Regular key="ra" />],
              ["forward", <ArrowForward20Regular key="f" />],
            ] as const).map(([mode, icon]) => (
              <Tip key={mode} content={t("smimeNoReply")} relationship="description" visible={replyRef && replyEncrypted ? undefined : false}>
                <MenuItem icon={icon} disabled={!replyRef || replyEncrypted} onClick={() => replyRef && void store.startCompose(mode, replyRef)}>
                  {t(mode)}
                </MenuItem>
              </Tip>
            ))}
            <MenuDivider />
            <MenuItem icon={allRead ? <Mail20Regular /> : <MailRead20Regular />} onClick={() => void store.setFlags(menuRefs, { seen: !allRead })}>
              {allRead ? t("markUnread") : t("markRead")}
            </MenuItem>
            <MenuItem icon={<Flag20Regular />} onClick={() => void store.setFlags(menuRefs, { flagged: !allFlagged })}>
              {allFlagged ? t("unflag") : t("flag")}
            </MenuItem>
            <Tip content={t("keywordsUnsupported")} relationship="description" visible={keywordsOff ? undefined : false}>
              <MenuItem icon={<Pin20Regular />} disabled={keywordsOff} onClick={() => void store.togglePin(menuRefs)}>
                {allPinned ? t("unpin") : t("pin")}
              </MenuItem>
            </Tip>
            {keywordsOff ? (
              <Tip content={t("keywordsUnsupported")} relationship="description">
                <MenuItem icon={<Tag20Regular />} disabled>
                  {t("categorize")}
                </MenuItem>
              </Tip>
            ) : (
              <CategoryMenu refs={menuRefs} accountId={accountId} trigger={<MenuItem icon={<Tag20Regular />}>{t("categorize")}</MenuItem>} />
            )}
            {keywordsOff ? (
              <Tip content={t("keywordsUnsupported")} relationship="description">
                <MenuItem icon={<Clock20Regular />} disabled>
                  {t("snooze")}
                </MenuItem>
              </Tip>
            ) : (
              <SnoozeMenu
                refs={menuRefs}
                inSnoozed={!!snoozedPath && menuRefs.length > 0 && menuRefs.every((r) => r.folder === snoozedPath)}
                trigger={<MenuItem icon={<Clock20Regular />}>{t("snooze")}</MenuItem>}
              />
            )}
            <MenuDivider />
            <MenuItem icon={<Archive20Regular />} onClick={() => void store.archive(menuRefs)}>
              {t("archive")}
            </MenuItem>
            <MenuItem icon={<Delete20Regular />} onClick={() => void store.remove(menuRefs)}>
              {t("delete")}
            </MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
    </>
  );
}
