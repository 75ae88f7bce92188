// One message as a card (header, recipients, bars, attachments, body frame and
// its commands) and the view of a single open message around it.
import { useEffect, useMemo, useState } from "react";
import {
  Badge,
  Button,
  Link,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarActions,
  MessageBarBody,
  Text,
  tokens,
} from "@fluentui/react-components";
import {
  Archive20Regular,
  ChevronUp20Regular,
  Document20Regular,
  DocumentPdf20Regular,
  Image20Regular,
  MoreHorizontal20Regular,
  ArrowForward20Regular,
  ArrowReply20Regular,
  ArrowReplyAll20Regular,
} from "@fluentui/react-icons";
import type { Attachment, MessageDetail, MessageSummary } from "../../bridge/types";
import { errorText, isCommandError } from "../../bridge/errors";
import { showToast, type Notice } from "../../format/notices";
import { addressNames, formatSize, fullDateTime, isolateAuto, isolateLtr } from "../../format/format";
import { uiDir, type Translate } from "../../texts/translate";
import { receiptPolicy } from "./receipts";
import { sanitizeMessage } from "../../format/sanitize";
import { useMail, useStore, useT } from "../../store/context";
import { detailKey, listKey } from "../../store/views";
import { BodyFrame } from "./BodyFrame";
import { CategoryChips } from "../../categories/CategoryChips";
import { PersonAvatar, startEdge, Tip, useDark } from "../../ui/common";
import { printOpenMessage, saveOpenMessageAs } from "./printDocument";

export type AttachmentKind = "pdf" | "img" | "zip" | "doc";
export function attachmentKind(mimeType: string): AttachmentKind {
  const type = (mimeType ?? "").toLowerCase();
  if (type.includes("pdf")) return "pdf";
  if (type.startsWith("image/")) return "img";
  if (["zip", "compressed", "rar", "7z"].some((k) => type.includes(k))) return "zip";
  return "doc";
}

/** The first web address in angle brackets of a List-Unsubscribe value. */
export function unsubscribeLink(value: string | null | undefined): string | null {
  for (const m of (value ?? "").matchAll(/<([^>]*)>/g)) {
    const url = m[1].trim();
    if (/^https?:/i.test(url)) return url;
  }
  return null;
}

/**
 * The notice for an attachment that could not be opened or saved. Once the
 * part is fetched, opening fails only on this computer ("io": no application
 * takes the file, or its copy could not be written), so saving it is offered
 * instead; a failure to fetch it is told as any other.
 */
export function attachmentFailureNotice(
  failure: unknown,
  what: "open" | "save",
  fileName: string,
  t: Translate,
  saveInstead: () => void,
): Notice {
  if (what === "open" && isCommandError(failure) && failure.code === "io") {
    return {
      intent: "error",
      title: t("attachOpenFailed", { file: isolateAuto(fileName) }),
      body: t("attachOpenFailedHint"),
      action: { label: t("attachSaveInstead"), run: saveInstead },
    };
  }
  return { intent: "error", title: errorText(failure, t) };
}

const KIND_ICON: Record<AttachmentKind, { icon: React.ReactElement; color: string }> = {
  pdf: { icon: <DocumentPdf20Regular />, color: tokens.colorPaletteRedForeground1 },
  img: { icon: <Image20Regular />, color: tokens.colorPalettePurpleForeground2 },
  zip: { icon: <Archive20Regular />, color: tokens.colorPaletteMarigoldForeground1 },
  doc: { icon: <Document20Regular />, color: tokens.colorBrandForeground1 },
};

function AttachmentTile({ attachment, accountId, message }: { attachment: Attachment; accountId: string; message: MessageSummary }) {
  const store = useStore();
  const { t, lang } = useT();
  const api = useMail((s) => s.api);
  const kind = KIND_ICON[attachmentKind(attachment.mimeType)];
  const run = (what: "open" | "save") => {
    if (!api) return;
    const call = what === "open" ? api.openAttachment : api.saveAttachment;
    call(accountId, message.folder, message.uid, attachment).catch((failure) =>
      showToast(attachmentFailureNotice(failure, what, attachment.filename, store.getState().t, () => run("save"))),
    );
  };
  return (
    <div
      style={{
        width: 232,
        height: 52,
        display: "flex",
        alignItems: "center",
        gap: 8,
        padding: "0 4px 0 10px",
        border: `1px solid ${tokens.colorNeutralStroke2}`,
        borderRadius: tokens.borderRadiusMedium,
        background: tokens.colorNeutralBackground1,
      }}
    >
      <button
        type="button"
        title={attachment.filename}
        onClick={() => run("open")}
        style={{ flex: 1, minWidth: 0, display: "flex", alignItems: "center", gap: 8, border: 0, background: "none", padding: 0, cursor: "pointer", color: "inherit", font: "inherit", textAlign: "start" }}
      >
        <span style={{ color: kind.color, display: "inline-flex" }}>{kind.icon}</span>
        <span style={{ minWidth: 0, display: "flex", flexDirection: "column" }}>
          <span dir="auto" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {attachment.filename}
          </span>
          <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
            {formatSize(attachment.size, lang)}
          </Text>
        </span>
      </button>
      <Menu>
        <MenuTrigger disableButtonEnhancement>
          <Button appearance="subtle" size="small" icon={<MoreHorizontal20Regular />} aria-label={`${t("more")}: ${isolateAuto(attachment.filename)}`} />
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem onClick={() => run("open")}>{t("open")}</MenuItem>
            <MenuItem onClick={() => run("save")}>{t("download")}</MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>
  );
}

// Names and addresses stay on one line, cut with an ellipsis, the whole text in
// the tooltip: an address is never broken inside a word.
const ONE_LINE = { maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" } as const;

/**
 * "To: names" on one line, in the window's direction, each name isolated in
 * its own: the first name stands next to the label whatever its script, and
 * what does not fit is cut at the line's end, the tooltip giving it whole.
 */
function RecipientLine({ label, text, lang }: { label: string; text: string; lang: string }) {
  return (
    <Text size={200} block style={{ display: "flex", gap: 4, minWidth: 0, color: tokens.colorNeutralForeground2 }}>
      <span style={{ flexShrink: 0 }}>{label}:</span>
      <span dir={uiDir(lang)} title={text} style={{ ...ONE_LINE, flex: "0 1 auto", minWidth: 0, textAlign: startEdge(lang) }}>
        {text}
      </span>
    </Text>
  );
}

/** The flags of a message as the list shows them now, else as the detail has them. */
function useLiveFlags(accountId: string, detail: MessageDetail) {
  return useMail(
    (s) => s.lists[listKey(accountId, detail.folder)]?.items.find((m) => m.uid === detail.uid)?.flags ?? detail.flags,
  );
}

export function MessageCard({ accountId, detail, onCollapse }: { accountId: string; detail: MessageDetail; onCollapse?: () => void }) {
  const store = useStore();
  const { t, lang } = useT();
  const dark = useDark();
  const api = useMail((s) => s.api);
  const folders = useMail((s) => s.folders[accountId]);
  const email = useMail((s) => s.accounts.find((a) => a.id === accountId)?.email ?? "");
  const key = detailKey(accountId, detail.folder, detail.uid);
  const allowed = useMail((s) => !!s.allowRemote[key] || !s.prefs.blockExternalImages);
  const blocking = useMail((s) => s.prefs.blockExternalImages);
  const receiptsPref = useMail((s) => s.prefs.readReceipts);
  const flags = useLiveFlags(accountId, detail);
  const [answering, setAnswering] = useState(false);
  const role = folders?.find((f) => f.path === detail.folder)?.role ?? null;
  const live = { ...detail, flags };
  const sanitized = useMemo(() => sanitizeMessage(detail, allowed, { deferText: true }), [detail, allowed]);
  const policy = receiptPolicy(live, role, email, receiptsPref);
  const ref = { folder: detail.folder, uid: detail.uid };
  const sendingAuto = policy.action === "sendAutomatically";
  useEffect(() => {
    if (sendingAuto) void store.answerReadReceipt(ref, true, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per shown request
  }, [sendingAuto, key]);

  const answer = async (send: boolean) => {
    setAnswering(true);
    try {
      const confirmed = policy.action === "banner" && policy.style === "warning" ? policy.address.email : undefined;
      await store.answerReadReceipt(ref, send, false, send ? confirmed : undefined);
    } finally {
      setAnswering(false);
    }
  };

  const from = detail.from;
  const name = (from?.name ?? "").trim();
  const shownName = name || from?.email || "?";
  const unsubscribe = unsubscribeLink(detail.listUnsubscribe);
  const hideBody = detail.smime === "encrypted" || detail.smime === "opaqueSigned";
  const encrypted = detail.smime === "encrypted";

  return (
    <article style={{ display: "flex", flexDirection: "column", gap: 12, padding: 16, background: tokens.colorNeutralBackground1, borderRadius: tokens.borderRadiusLarge }}>
      {/* A pane too narrow for the name beside the buttons puts the buttons and the date on a line of their own. */}
      <header style={{ display: "flex", flexWrap: "wrap", columnGap: 12, rowGap: 4, alignItems: "flex-start" }}>
        <PersonAvatar name={name || from?.email || "?"} address={from?.email} size={40} />
        <div style={{ flex: "1 1 12em", minWidth: 0 }}>
          <div style={{ display: "flex", flexWrap: "wrap", alignItems: "baseline", columnGap: 6 }}>
            <Text weight="semibold" dir="auto" title={shownName} style={ONE_LINE}>
              {shownName}
            </Text>
            {name && from?.email && (
              <Text size={200} dir="ltr" title={from.email} style={{ ...ONE_LINE, color: tokens.colorNeutralForeground3 }}>
                {"<" + from.email + ">"}
              </Text>
            )}
            {onCollapse && role === "sent" && (
              <Badge appearance="outline" size="small" style={{ flexShrink: 0 }}>
                {t("convSent")}
              </Badge>
            )}
            {unsubscribe && (
              <Link as="button" onClick={() => api?.openLink(unsubscribe)} style={{ fontSize: 12, flexShrink: 0 }}>
                {t("unsubscribe")}
              </Link>
            )}
          </div>
          {detail.to?.length > 0 && <RecipientLine label={t("to")} text={addressNames(detail.to, lang)} lang={lang} />}
          {detail.cc?.length > 0 && <RecipientLine label={t("cc")} text={addressNames(detail.cc, lang)} lang={lang} />}
        </div>
        {/* The date gives way first: it wraps between its words under the buttons, which never get narrower than themselves (they would cover the name). */}
        <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-end", gap: 4, flex: "0 1 auto", minWidth: "min-content", marginInlineStart: "auto" }}>
          <div style={{ display: "flex", gap: 2, flexShrink: 0 }}>
            {([
              ["reply", <ArrowReply20Regular key="r" />],
              ["replyAll", <ArrowReplyAll20Regular key="ra" />],
              ["forward", <ArrowForward20Regular key="f" />],
            ] as const).map(([mode, icon]) => (
              <Tip key={mode} content={encrypted ? t("smimeNoReply") : t(mode)} relationship={encrypted ? "description" : "label"}>
                <Button
                  appearance="subtle"
                  icon={icon}
                  aria-label={t(mode)}
                  disabledFocusable={encrypted}
                  onClick={encrypted ? undefined : () => void store.startCompose(mode, ref)}
                />
              </Tip>
            ))}
            <Menu>
              <MenuTrigger disableButtonEnhancement>
                <Tip content={t("more")} relationship="label">
                  <Button appearance="subtle" icon={<MoreHorizontal20Regular />} aria-label={t("more")} />
                </Tip>
              </MenuTrigger>
              <MenuPopover>
                <MenuList>
                  <MenuItem onClick={() => void store.remove([ref])}>{t("delete")}</MenuItem>
                  <MenuItem onClick={() => void store.setFlags([ref], { seen: false })}>{t("markUnread")}</MenuItem>
                  <MenuItem onClick={() => void store.setFlags([ref], { flagged: !flags.flagged })}>
                    {flags.flagged ? t("unflag") : t("flag")}
                  </MenuItem>
                  <MenuItem onClick={() => void printOpenMessage(store, accountId, detail)}>{t("print")}</MenuItem>
                  <MenuItem onClick={() => void saveOpenMessageAs(store, accountId, detail)}>{t("saveAsEml")}</MenuItem>
                </MenuList>
              </MenuPopover>
            </Menu>
            {onCollapse && (
              <Tip content={t("convCollapseMessage")} relationship="label">
                <Button appearance="subtle" icon={<ChevronUp20Regular />} aria-expanded onClick={onCollapse} />
              </Tip>
            )}
          </div>
          <Text size={200} style={{ color: tokens.colorNeutralForeground3, textAlign: "end" }}>
            {fullDateTime(detail.date, lang)}
          </Text>
        </div>
      </header>
      {detail.importance === "high" && <Bar intent="warning" text={t("importanceHighBar")} />}
      {detail.importance === "low" && <Bar intent="info" text={t("importanceLowBar")} />}
      {detail.smime === "signed" && <Bar intent="info" text={t("smimeSignedBar")} smime="signed" />}
      {detail.smime === "encrypted" && <Bar intent="warning" text={t("smimeEncryptedBar")} smime="encrypted" />}
      {detail.smime === "opaqueSigned" && <Bar intent="warning" text={t("smimeOpaqueSignedBar")} smime="opaqueSigned" />}
      {policy.action === "banner" && (
        <MessageBar intent={policy.style === "warning" ? "warning" : "info"}>
          <MessageBarBody>
            {policy.textKey === "receiptAsked" ? t("receiptAsked") : t(policy.textKey, { address: isolateLtr(policy.address.email) })}
          </MessageBarBody>
          <MessageBarActions>
            <Button appearance="primary" size="small" disabled={answering} onClick={() => void answer(true)}>
              {t("receiptSend")}
            </Button>
            <Button size="small" disabled={answering} onClick={() => void answer(false)}>
              {t("receiptDontSend")}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      {flags.draft && detail.sendAt && (
        <MessageBar intent="info" data-scheduled-bar="">
          <MessageBarBody>{t("scheduledFor", { when: fullDateTime(detail.sendAt, lang) })}</MessageBarBody>
          <MessageBarActions>
            <Button appearance="primary" size="small" onClick={() => void store.sendScheduledNow({ folder: detail.folder, uid: detail.uid })}>
              {t("scheduledSendNow")}
            </Button>
            <Button size="small" onClick={() => void store.cancelScheduling({ folder: detail.folder, uid: detail.uid })}>
              {t("scheduledCancel")}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      {sanitized.blocked > 0 && !allowed && blocking && (
        <MessageBar intent="info">
          <MessageBarBody>
            {t("blockedImages")}{" "}
            <Link as="button" onClick={() => store.allowRemoteFor(key)}>
              {t("showImages")}
            </Link>
          </MessageBarBody>
        </MessageBar>
      )}
      {detail.partsNotShown > 0 && (
        <MessageBar intent="info" data-parts-not-shown="">
          <MessageBarBody>
            {t("partsNotShown", { n: detail.partsNotShown })} {t("partsNotShownHint")}
          </MessageBarBody>
          <MessageBarActions>
            <Button size="small" onClick={() => void saveOpenMessageAs(store, accountId, detail)}>
              {t("saveAsEml")}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      {detail.attachments?.length > 0 && (
        <section aria-label={t("attachments", { n: detail.attachments.length })} data-attachments="" style={{ display: "flex", flexDirection: "column", gap: 6 }}>
          <Text size={200} weight="semibold" style={{ color: tokens.colorNeutralForeground2 }}>
            {t("attachments", { n: detail.attachments.length })}
          </Text>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
            {detail.attachments.map((a) => (
              <AttachmentTile key={a.id} attachment={a} accountId={accountId} message={detail} />
            ))}
          </div>
        </section>
      )}
      {!hideBody && (
        <BodyFrame
          document={sanitized.doc}
          rest={sanitized.rest}
          dark={dark}
          title={detail.subject.trim() || t("noSubject")}
          openLink={(url) => api?.openLink(url)}
        />
      )}
      <div style={{ display: "flex", gap: 8 }}>
        {([
          ["reply", <ArrowReply20Regular key="r" />],
          ["forward", <ArrowForward20Regular key="f" />],
        ] as const).map(([mode, icon]) => (
          <Button
            key={mode}
            shape="circular"
            icon={icon}
            title={encrypted ? t("smimeNoReply") : undefined}
            disabledFocusable={encrypted}
            onClick={encrypted ? undefined : () => void store.startCompose(mode, ref)}
          >
            {t(mode)}
          </Button>
        ))}
      </div>
    </article>
  );
}

function Bar({ intent, text, smime }: { intent: "info" | "warning"; text: string; smime?: string }) {
  return (
    <MessageBar intent={intent} {...(smime ? { "data-smime": smime } : {})}>
      <MessageBarBody>{text}</MessageBarBody>
    </MessageBar>
  );
}

export function MessageView({ accountId, detail }: { accountId: string; detail: MessageDetail }) {
  const { t, lang } = useT();
  const flags = useLiveFlags(accountId, detail);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 8, padding: 16, overflowY: "auto", height: "100%" }}>
      <h2 dir="auto" style={{ fontSize: 20, lineHeight: "28px", fontWeight: 600, margin: "0 4px", overflowWrap: "anywhere", textAlign: startEdge(lang) }}>
        {detail.subject.trim() || t("noSubject")}
      </h2>
      <CategoryChips accountId={accountId} keywords={flags.keywords} />
      <MessageCard accountId={accountId} detail={detail} />
    </div>
  );
}
