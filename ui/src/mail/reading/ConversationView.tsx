// The whole conversation of the opened message: collapsed rows and full cards.
import { useEffect, useRef } from "react";
import { Badge, Spinner, Text, tokens } from "@fluentui/react-components";
import type { MessageSummary } from "../../bridge/types";
import { addressLabel, listDate, localNumber } from "../../format/format";
import { displaySubject } from "../list/threading";
import { joinList } from "../../texts/translate";
import { useMail, useStore, useT } from "../../store/context";
import { detailKey, messageKey, type ConversationState } from "../../store/views";
import { CategoryChips } from "../../categories/CategoryChips";
import { PersonAvatar, startEdge } from "../../ui/common";
import { MessageCard } from "./MessageCard";

export function senderLabel(m: Pick<MessageSummary, "from">, ownEmail: string, me: string): string {
  const email = (m.from?.email ?? "").toLowerCase();
  if (email && email === ownEmail.toLowerCase()) return me;
  return addressLabel(m.from) || "?";
}

/** The messages in display order for the reading-order preference. */
export function displayOrder<T>(messages: readonly T[], order: "newestOnTop" | "oldestOnTop"): T[] {
  return order === "newestOnTop" ? [...messages].reverse() : [...messages];
}

function CollapsedMessageRow({ message, mine, sent, onOpen }: { message: MessageSummary; mine: string; sent: boolean; onOpen: () => void }) {
  const { t, lang } = useT();
  const date = listDate(message.date, lang);
  const unread = !message.flags.seen;
  const label = `${t("convExpandMessage")}: ${joinList([unread ? t("unread") : "", mine, date, message.preview ?? ""].filter((x) => x), lang)}`;
  return (
    <button
      type="button"
      aria-expanded={false}
      aria-label={label}
      onClick={onOpen}
      style={{
        width: "100%",
        minHeight: 44,
        display: "flex",
        alignItems: "center",
        gap: 10,
        padding: "6px 12px",
        border: `1px solid ${tokens.colorNeutralStroke2}`,
        borderRadius: tokens.borderRadiusLarge,
        background: tokens.colorNeutralBackground1,
        color: tokens.colorNeutralForeground1,
        cursor: "pointer",
        font: "inherit",
        textAlign: "start",
      }}
    >
      <PersonAvatar name={message.from?.name || message.from?.email || "?"} address={message.from?.email} size={28} />
      <span dir="auto" style={{ fontWeight: unread ? 700 : 400, whiteSpace: "nowrap", minWidth: 0, maxWidth: "45%", overflow: "hidden", textOverflow: "ellipsis" }}>
        {mine}
      </span>
      {sent && (
        <Badge appearance="outline" size="small">
          {t("convSent")}
        </Badge>
      )}
      <span dir="auto" style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", textAlign: startEdge(lang), color: tokens.colorNeutralForeground3 }}>
        {message.preview}
      </span>
      <span style={{ whiteSpace: "nowrap", color: tokens.colorNeutralForeground3, fontSize: 12 }}>{date}</span>
    </button>
  );
}

export function ConversationView({ conversation }: { conversation: ConversationState }) {
  const store = useStore();
  const { t, lang } = useT();
  const order = useMail((s) => s.prefs.conversationOrder);
  const details = useMail((s) => s.details);
  const openUid = useMail((s) => s.openUid);
  const openFolder = useMail((s) => s.openFolder);
  const email = useMail((s) => s.accounts.find((a) => a.id === conversation.accountId)?.email ?? "");
  const sentPath = useMail((s) => s.folders[conversation.accountId]?.find((f) => f.role === "sent")?.path);
  const scroller = useRef<HTMLDivElement>(null);
  const messages = conversation.messages;
  const newest = messages[messages.length - 1];
  const subject = displaySubject(newest?.subject ?? "").trim() || t("noSubject");
  const inFolder = messages.filter((m) => m.folder === conversation.folder).length;
  const keywords = messages.flatMap((m) => m.flags.keywords);

  useEffect(() => {
    scroller.current?.querySelector('[data-anchor="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [conversation.id, conversation.anchor.uid, conversation.anchor.folder, order]);

  return (
    <div ref={scroller} aria-busy={conversation.loading} style={{ height: "100%", overflowY: "auto", padding: 16, display: "flex", flexDirection: "column", gap: 8 }}>
      <div style={{ display: "flex", alignItems: "baseline", gap: 8, flexWrap: "wrap", margin: "0 4px" }}>
        <h2 dir="auto" style={{ fontSize: 20, lineHeight: "28px", fontWeight: 600, margin: 0, overflowWrap: "anywhere", textAlign: startEdge(lang) }}>
          {subject}
        </h2>
        <Text size={200} style={{ color: tokens.colorNeutralForeground3, display: "inline-flex", gap: 6, alignItems: "center" }}>
          {conversation.loading && <Spinner size="extra-tiny" aria-label={t("loading")} />}
          {t("convMessages", { n: messages.length })}
          {inFolder !== messages.length && ` (${t("convInFolder", { n: localNumber(inFolder, lang) })})`}
        </Text>
      </div>
      <CategoryChips accountId={conversation.accountId} keywords={keywords} />
      {displayOrder(messages, order).map((m) => {
        const key = messageKey(m.folder, m.uid);
        const anchor = m.uid === conversation.anchor.uid && m.folder === conversation.anchor.folder;
        const expanded = conversation.expanded.includes(key);
        const detail = details[detailKey(conversation.accountId, m.folder, m.uid)];
        const toggle = () => store.toggleConversationMessage({ folder: m.folder, uid: m.uid });
        return (
          <div key={key} data-anchor={anchor ? "true" : "false"} {...(expanded ? { "data-active": String(m.uid === openUid && m.folder === openFolder) } : {})}>
            {!expanded ? (
              <CollapsedMessageRow message={m} mine={senderLabel(m, email, t("convMe"))} sent={!!sentPath && m.folder === sentPath} onOpen={toggle} />
            ) : detail ? (
              <MessageCard accountId={conversation.accountId} detail={detail} onCollapse={toggle} />
            ) : (
              <div style={{ border: `1px solid ${tokens.colorNeutralStroke2}`, borderRadius: tokens.borderRadiusLarge, padding: 16, background: tokens.colorNeutralBackground1 }}>
                <Spinner size="tiny" label={t("loading")} />
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
