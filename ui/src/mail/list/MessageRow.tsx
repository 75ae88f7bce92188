// One row of the message list (a message, a conversation or a message inside
// an unfolded conversation), and the list's placeholders while it loads or
// holds nothing.
import { memo, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { Button, Checkbox, makeStyles, Text, tokens } from "@fluentui/react-components";
import {
  Attach16Regular,
  ArrowDown16Regular,
  ChevronDown16Regular,
  ChevronLeft16Regular,
  ChevronRight16Regular,
  Clock16Regular,
  Delete20Regular,
  Flag16Filled,
  Flag20Regular,
  Important16Filled,
  LockClosed16Regular,
  Mail20Regular,
  MailRead20Regular,
  MoreHorizontal20Regular,
  Pin16Regular,
  Pin20Regular,
  Shield16Regular,
} from "@fluentui/react-icons";
import type { MessageSummary } from "../../bridge/types";
import { addressLabel, addressNames, fullDateTime, listDate, localNumber, subjectLabel } from "../../format/format";
import { accountCategories, categoryChips, isPinned, snoozedUntil } from "../keywords";
import { threadSenders, type Conversation } from "./threading";
import { joinList, type Translate } from "../../texts/translate";
import { useMail, useStore } from "../../store/context";
import type { MessageRef } from "../../store/views";
import { CategoryChips } from "../../categories/CategoryChips";
import { PersonAvatar, startEdge, Tip } from "../../ui/common";
import type { ShownRow } from "./listLogic";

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
});

export interface RowCtx {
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

export const MessageRowView = memo(function MessageRowView({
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
