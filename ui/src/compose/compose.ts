// The compose form's record, and its first content for each mode: recipients,
// subject, body, carried attachments and threading headers. Pure: it calls no command.
import type { AccountView, Address, DraftRef, Importance, MessageDetail, UiAttachment } from "../bridge/types";
import { addressFull, fullDateTime } from "../format/format";
import type { Translate } from "../texts/translate";
import { escapeHtml, sanitizeFragment, sanitizeMessage, textToHtml } from "../format/sanitize";
import { defaultSignature, readSignatureSet, type SignatureItem } from "./signatures";
import type { TextKey } from "../texts/en";

export type ComposeMode = "new" | "reply" | "replyAll" | "forward" | "draft";

export interface ComposeSource {
  accountId: string;
  folder: string;
  uid: number;
}

export interface ComposeState {
  id: string;
  accountId: string;
  mode: ComposeMode;
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  html: string;
  attachments: UiAttachment[];
  inReplyTo: string | null;
  references: string[];
  showCc: boolean;
  showBcc: boolean;
  draft: DraftRef | null;
  source: ComposeSource | null;
  importance: Importance;
  requestReadReceipt: boolean;
  sending: boolean;
  savedAt: number | null;
  dirty: boolean;
}

export interface ComposeContent {
  to: Address[];
  cc: Address[];
  bcc: Address[];
  subject: string;
  html: string;
  attachments: UiAttachment[];
  inReplyTo: string | null;
  references: string[];
}

type Account = Pick<AccountView, "email"> & Partial<Pick<AccountView, "signatures" | "signature">>;

export function signatureBlock(item: SignatureItem | null | undefined): string {
  if (!item) return "";
  return `<div data-signature="${escapeHtml(item.id)}" dir="auto">${sanitizeFragment(item.html)}</div>`;
}

/**
 * Whether a form holds nothing the user wrote: no recipient, subject or
 * attachment, and a body that is blank apart from the signature block. Such
 * a form is never stored as a draft.
 */
export function holdsNothingWritten(form: Pick<ComposeState, "to" | "cc" | "bcc" | "subject" | "attachments" | "html">): boolean {
  if (form.to.length || form.cc.length || form.bcc.length || form.attachments.length || form.subject.trim()) return false;
  const doc = new DOMParser().parseFromString(form.html, "text/html");
  doc.querySelectorAll("[data-signature]").forEach((el) => el.remove());
  return !doc.body.querySelector("img, hr, table") && !(doc.body.textContent ?? "").trim();
}

export function defaultSignatureBlock(account: Account, kind: "new" | "reply"): string {
  const item = defaultSignature(readSignatureSet(account), kind);
  return item ? `<p></p>${signatureBlock(item)}` : "";
}

const sameAddress = (a: Address, b: Address) => a.email.toLowerCase() === b.email.toLowerCase();

function unique(list: readonly Address[]): Address[] {
  const out: Address[] = [];
  for (const a of list) if (!out.some((b) => sameAddress(a, b))) out.push(a);
  return out;
}

const REPLY_PREFIXES = /^(?:(?:re|رد)\s*:\s*)+/i;
const FORWARD_PREFIXES = /^(?:(?:fwd|fw|إعادة توجيه)\s*:\s*)+/i;

function partOf(source: MessageDetail, attachment: MessageDetail["attachments"][number]): UiAttachment {
  return {
    filename: attachment.filename,
    mimeType: attachment.mimeType,
    size: attachment.size,
    imapPart: { folder: source.folder, uid: source.uid, partId: attachment.id },
  };
}

/** The look of a quote's divider and header; the editor keeps both as written. */
export const QUOTE_DIVIDER_STYLE = "border:none;border-top:1px solid #E1E1E1;margin:16px 0 8px";
export const QUOTE_HEADER_STYLE = "font-size:13px;color:#242424";

/**
 * Whether an element's style is the given one, compared as declarations: the
 * engine writes a style back in its own form ("color: rgb(…)"), so a quote
 * saved in a draft or sent earlier reads back in that form.
 */
export function sameStyle(el: Element, style: string): boolean {
  const own = (el as HTMLElement).style;
  if (!own) return false;
  const probe = el.ownerDocument.createElement("div").style;
  probe.cssText = style;
  return own.length === probe.length && [...probe].every((name) => own.getPropertyValue(name) === probe.getPropertyValue(name));
}

/**
 * A plain-text body as the editor keeps it: paragraphs at blank lines, line
 * breaks within them, web addresses linked. The editor drops the white space
 * that the reading pane's `pre-wrap` text relies on.
 */
const keepSpaces = (line: string) =>
  line.replace(/^ +/, (run) => "\u00A0".repeat(run.length)).replace(/ {2,}/g, (run) => " " + "\u00A0".repeat(run.length - 1));

export function textParagraphs(text: string): string {
  const linked = new DOMParser().parseFromString(textToHtml(text.replace(/\r\n?/g, "\n")), "text/html").body.firstElementChild;
  // links stop at white space, so every line feed lies in text between elements
  const inner = linked?.innerHTML ?? "";
  return inner
    .split(/\n[ \t]*\n\s*/)
    .map((para) => para.replace(/^\n+|\n+$/g, ""))
    .filter((para) => para.trim() !== "")
    // the editor collapses spaces: a line's indent and runs of spaces stay as no-break spaces
    .map((para) => `<p>${para.split("\n").map(keepSpaces).join("<br>")}</p>`)
    .join("");
}

/** A name, address or subject in the quote header, kept apart from the direction of its line by markup, not by characters a copy would take along. */
const isolated = (text: string) => `<bdi>${escapeHtml(text)}</bdi>`;

/** Blocks the editor keeps, with the direction written on them. */
const DIRECTED_BLOCKS = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "BLOCKQUOTE", "UL", "OL", "LI", "PRE"]);
/** Elements that hold lines of their own without being kept by the editor. */
const CONTAINERS = new Set(["DIV", "BODY", "TABLE", "TBODY", "THEAD", "TFOOT", "TR", "TD", "TH", "CENTER", "SECTION", "ARTICLE", "HEADER", "FOOTER", "MAIN", "ASIDE", "NAV", "ADDRESS", "FIGURE", "DL", "DT", "DD", "HR"]);

const explicitDirection = (el: Element) => {
  const dir = (el.getAttribute("dir") ?? "").toLowerCase();
  return dir === "rtl" || dir === "ltr" ? dir : null;
};

/**
 * The quoted message's own direction (of its document or of any element) moved
 * onto the blocks the editor keeps: the editor drops the elements around them
 * that carried it. Text standing directly in such an element becomes a
 * paragraph of that direction.
 */
function keepDirections(el: Element, around: string | null): void {
  // an element of its own first letter's direction stops the one around it
  const dir = el.getAttribute("dir")?.toLowerCase() === "auto" ? null : (explicitDirection(el) ?? around);
  // an earlier quote header or quoted plain text is a block of the editor's own, holding its lines itself
  const header = el.tagName === "DIV" && sameStyle(el, QUOTE_HEADER_STYLE);
  const kept = DIRECTED_BLOCKS.has(el.tagName) || header;
  if (dir && kept && !el.hasAttribute("dir")) el.setAttribute("dir", dir);
  if (dir && !kept && !el.classList.contains("pevo-text") && CONTAINERS.has(el.tagName)) {
    let run: Node[] = [];
    const close = () => {
      if (run.some((n) => n.nodeType !== Node.TEXT_NODE || (n.textContent ?? "").trim() !== "")) {
        const p = el.ownerDocument.createElement("p");
        p.setAttribute("dir", dir);
        run[0].parentNode!.insertBefore(p, run[0]);
        p.append(...run);
      }
      run = [];
    };
    for (const child of [...el.childNodes]) {
      const inline =
        child.nodeType === Node.TEXT_NODE ||
        (child instanceof Element && !DIRECTED_BLOCKS.has(child.tagName) && !CONTAINERS.has(child.tagName));
      if (inline) run.push(child);
      else close();
    }
    close();
  }
  for (const child of [...el.children]) keepDirections(child, dir);
}

export function quoteBlock(source: MessageDetail, t: Translate, lang: string): string {
  const subject = source.subject ?? "";
  const lines: [TextKey, string][] = [
    ["quoteFrom", source.from ? isolated(addressFull(source.from)) : ""],
    ["quoteSent", source.date ? escapeHtml(fullDateTime(source.date, lang)) : ""],
    ["quoteTo", source.to.map((a) => isolated(addressFull(a))).join("; ")],
    ["quoteCc", source.cc.map((a) => isolated(addressFull(a))).join("; ")],
    ["quoteSubject", subject !== "" ? isolated(subject) : ""],
  ];
  const header = lines
    .filter(([, value]) => value !== "")
    .map(([key, value]) => `<b>${escapeHtml(t(key))}</b>: ${value}<br>`)
    .join("");
  const quotedText = () => textToHtml((source.text ?? "").replace(/\r\n?/g, "\n"));
  let body: string;
  if (source.html === null || source.html === undefined) {
    body = quotedText();
  } else {
    const quoted = new DOMParser().parseFromString(sanitizeMessage(source, false).doc, "text/html");
    quoted.body.querySelectorAll("[data-signature]").forEach((el) => el.removeAttribute("data-signature"));
    // the cleaned body is "auto" unless it had a direction, which would hide the document's
    const documentDir = explicitDirection(quoted.documentElement);
    if (documentDir && quoted.body.getAttribute("dir") === "auto") quoted.body.setAttribute("dir", documentDir);
    keepDirections(quoted.body, null);
    body = quoted.body.innerHTML;
    if (body.trim() === "") body = quotedText();
  }
  // no line break between the header and the body: the editor would keep it as an empty paragraph
  return `<hr style="${QUOTE_DIVIDER_STYLE}">` + `<div style="${QUOTE_HEADER_STYLE}">${header}</div><div>${body}</div>`;
}

/**
 * A draft's HTML came from the server like any message and is cleaned the same
 * way before the editor shows it. A blocked picture keeps its address parked on
 * the img, where the editor's picture node holds it without loading it, until
 * the message is written out again (`unparkPictures`).
 */
function draftForEditor(html: string, allowRemote: boolean): string {
  const doc = new DOMParser().parseFromString(sanitizeMessage({ html }, allowRemote).doc, "text/html");
  return doc.body.innerHTML;
}

export function composeContent(
  mode: ComposeMode,
  source: MessageDetail | null | undefined,
  account: Account,
  t: Translate,
  lang: string,
  /**
   * For a draft that the editor is to show: whether its remote pictures may
   * load, as for received mail. Without it the draft's HTML is kept as stored.
   */
  shown?: { allowRemote: boolean },
): ComposeContent {
  const base: ComposeContent = {
    to: [],
    cc: [],
    bcc: [],
    subject: "",
    html: "<p></p>" + defaultSignatureBlock(account, "new"),
    attachments: [],
    inReplyTo: null,
    references: [],
  };
  if (mode === "new" || !source) return base;

  if (mode === "draft") {
    return {
      to: [...source.to],
      cc: [...source.cc],
      bcc: [...(source.bcc ?? [])],
      subject: source.subject ?? "",
      html:
        source.html !== null && source.html !== undefined
          ? shown
            ? draftForEditor(source.html, shown.allowRemote)
            : source.html
          : source.text !== null && source.text !== undefined
            ? textParagraphs(source.text)
            : "",
      attachments: source.attachments.map((a) => partOf(source, a)),
      inReplyTo: source.inReplyTo,
      references: [...source.references],
    };
  }

  const references =
    source.references.length > 0 ? [...source.references] : source.inReplyTo ? [source.inReplyTo] : [];
  if (source.messageId && !references.includes(source.messageId)) references.push(source.messageId);
  const html = "<p></p>" + defaultSignatureBlock(account, "reply") + quoteBlock(source, t, lang);
  const subject = (source.subject ?? "").trim();

  if (mode === "forward") {
    return {
      ...base,
      html,
      references,
      subject: t("forwardPrefix") + subject.replace(FORWARD_PREFIXES, ""),
      attachments: source.attachments.map((a) => partOf(source, a)),
      inReplyTo: null,
    };
  }

  const own = (a: Address) => a.email.toLowerCase() === account.email.toLowerCase();
  const answer = source.replyTo.length > 0 ? source.replyTo : source.from ? [source.from] : [];
  const mine = source.from !== null && own(source.from);
  const baseList = mine ? source.to : answer;
  let to: Address[];
  let cc: Address[] = [];
  if (mode === "reply") {
    to = unique(baseList).filter((a) => mine || !own(a));
  } else {
    to = unique([...baseList, ...(mine ? [] : source.to)]).filter((a) => !own(a));
    if (to.length === 0) to = unique(baseList);
    cc = unique(source.cc).filter((a) => !own(a) && !to.some((b) => sameAddress(a, b)));
  }
  return {
    ...base,
    to,
    cc,
    html,
    references,
    subject: t("replyPrefix") + subject.replace(REPLY_PREFIXES, ""),
    inReplyTo: source.messageId,
  };
}
