// Printing the open message: one complete page of its own (product line,
// heading, header table, rule, the sanitised body) handed to the native print
// window, which runs no script and loads only data pictures or, when the user
// allowed them, web pictures. Saving as a mail file shares the same target.
import type { Address, MessageDetail } from "../../bridge/types";
import { errorText } from "../../bridge/errors";
import { formatSize, fullDateTime, namesSeparator } from "../../format/format";
import { showToast } from "../../format/notices";
import { messageFrameCss, sanitizeMessage } from "../../format/sanitize";
import type { MailState, MailStore } from "../../store/mailStore";
import { detailKey, viewAccountId } from "../../store/views";
import { translate, uiDir, type Lang } from "../../texts/translate";

export interface PrintDocument {
  html: string;
  title: string;
}

export interface OpenMessage {
  accountId: string;
  msg: MessageDetail;
}

export const PRINT_CSS = [
  "@page{size:A4;margin:18mm 16mm}",
  "html,body{background:#fff}",
  "body{margin:0;padding:0;color:#000;font-family:'Segoe UI','Tahoma','Geeza Pro','Noto Naskh Arabic','Noto Sans Arabic','Arial',sans-serif;" +
    "font-size:11pt;line-height:1.45;overflow-wrap:anywhere}",
  ".pd-app{font-size:9pt;color:#616161;margin:0 0 6pt}",
  ".pd-subject{font-size:20pt;line-height:1.25;font-weight:600;margin:0 0 12pt;color:#000}",
  ".pd-meta{border-collapse:collapse;width:100%;margin:0 0 10pt;font-size:10pt}",
  ".pd-meta th{text-align:start;font-weight:600;white-space:nowrap;vertical-align:top;padding:2pt 0;padding-inline-end:12pt;width:1%}",
  ".pd-meta td{vertical-align:top;padding:2pt 0}",
  ".pd-rule{border:0;border-top:1px solid #8a8a8a;margin:0 0 14pt;height:0}",
  ".pd-body{font-size:11pt;position:relative;contain:paint;overflow:clip}",
  ".pd-body img{max-width:100%;height:auto}",
  ".pd-body table{max-width:100%}",
  "@media screen{body{max-width:820px;margin:0 auto;padding:24px 32px}}",
  "@media print{.pd-meta,.pd-body img,.pd-body tr{break-inside:avoid}}",
].join("");

/** What the engine offers for confining styles: a parser to rules, and whether it knows @scope. */
export interface StyleEngine {
  parse(text: string): CSSRuleList | readonly CSSRule[] | null;
  scoped: boolean;
}

function windowStyleEngine(): StyleEngine {
  const Sheet = (globalThis as { CSSStyleSheet?: typeof CSSStyleSheet }).CSSStyleSheet;
  const canParse = typeof Sheet === "function" && typeof Sheet.prototype.replaceSync === "function";
  return {
    scoped: canParse && typeof (globalThis as { CSSScopeRule?: unknown }).CSSScopeRule !== "undefined",
    parse(text) {
      if (!canParse) return null;
      const sheet = new Sheet!();
      sheet.replaceSync(text);
      return sheet.cssRules;
    },
  };
}

// Style, media and supports rules keep their meaning inside the body; font
// faces, imports, key frames and page rules would reach out of it or load.
const KEPT_RULES = ["CSSStyleRule", "CSSMediaRule", "CSSSupportsRule"] as const;

function keptRule(rule: CSSRule): boolean {
  return KEPT_RULES.some((name) => {
    const ctor = (globalThis as Record<string, unknown>)[name];
    return typeof ctor === "function" && rule instanceof (ctor as new () => CSSRule);
  });
}

/** The message's own styles confined to the body, or null when none can be kept. */
export function confineStyles(texts: readonly string[], engine: StyleEngine = windowStyleEngine()): string | null {
  if (!engine.scoped || texts.length === 0) return null;
  const kept: string[] = [];
  for (const text of texts) {
    let rules: CSSRuleList | readonly CSSRule[] | null;
    try {
      rules = engine.parse(text);
    } catch {
      continue;
    }
    if (!rules) continue;
    for (const rule of Array.from(rules)) if (keptRule(rule)) kept.push(rule.cssText);
  }
  return kept.length ? "@scope (.pd-body){" + kept.join("") + "}" : null;
}

export function printTitle(detail: Pick<MessageDetail, "subject">, lang: Lang): string {
  const subject = (detail.subject ?? "").trim();
  return subject || translate(lang, "noSubject");
}

function span(doc: Document, text: string, dir: "auto" | "ltr"): HTMLSpanElement {
  const el = doc.createElement("span");
  el.setAttribute("dir", dir);
  el.textContent = text;
  return el;
}

function addressRun(doc: Document, into: HTMLElement, a: Address): void {
  const name = (a.name ?? "").trim();
  if (name) {
    into.append(span(doc, name, "auto"), " ", span(doc, "<" + a.email + ">", "ltr"));
  } else {
    into.append(span(doc, a.email, "ltr"));
  }
}

function addressCell(doc: Document, list: readonly Address[], lang: Lang): HTMLTableCellElement | null {
  const shown = list.filter((a) => a && (a.email || (a.name ?? "").trim()));
  if (!shown.length) return null;
  const td = doc.createElement("td");
  shown.forEach((a, i) => {
    if (i > 0) td.append(namesSeparator(lang));
    addressRun(doc, td, a);
  });
  return td;
}

function headerTable(doc: Document, detail: MessageDetail, lang: Lang): HTMLTableElement {
  const table = doc.createElement("table");
  table.className = "pd-meta";
  table.setAttribute("role", "presentation");
  const tbody = doc.createElement("tbody");
  table.append(tbody);
  const row = (key: string, td: HTMLTableCellElement | null) => {
    if (!td) return;
    const tr = doc.createElement("tr");
    const th = doc.createElement("th");
    th.textContent = translate(lang, key) + ":";
    tr.append(th, td);
    tbody.append(tr);
  };
  row("quoteFrom", detail.from ? addressCell(doc, [detail.from], lang) : null);
  if ((detail.date ?? "").trim()) {
    const td = doc.createElement("td");
    // A date the formatter cannot read is shown as the message gave it.
    td.textContent = fullDateTime(detail.date, lang) || detail.date.trim();
    row("quoteSent", td);
  }
  row("quoteTo", addressCell(doc, detail.to ?? [], lang));
  row("quoteCc", addressCell(doc, detail.cc ?? [], lang));
  if (detail.attachments?.length) {
    const td = doc.createElement("td");
    for (const a of detail.attachments) {
      const line = doc.createElement("div");
      line.append(span(doc, a.filename, "auto"), " (" + formatSize(a.size, lang) + ")");
      td.append(line);
    }
    row("printAttachments", td);
  }
  return table;
}

const FLOWING = new Set(["", "static", "relative"]);

/** The printable page of a message in the given language. */
export function buildPrintDocument(detail: MessageDetail, lang: Lang, allowRemote: boolean, engine?: StyleEngine): PrintDocument {
  const title = printTitle(detail, lang);
  const sanitized = sanitizeMessage(detail, allowRemote);
  const doc = new DOMParser().parseFromString(sanitized.doc, "text/html");
  const root = doc.documentElement;
  for (const attr of [...root.attributes]) root.removeAttribute(attr.name);
  root.setAttribute("lang", lang);
  root.setAttribute("dir", uiDir(lang));
  doc.head.querySelectorAll("title, meta[charset], meta[name='referrer' i]").forEach((el) => el.remove());

  const styles: string[] = [];
  doc.querySelectorAll("style").forEach((el) => {
    if (el.parentElement === doc.head && el.textContent === messageFrameCss) return;
    styles.push(el.textContent ?? "");
    el.remove();
  });

  const charset = doc.createElement("meta");
  charset.setAttribute("charset", "utf-8");
  doc.head.insertBefore(charset, doc.head.firstChild);
  const referrer = doc.createElement("meta");
  referrer.setAttribute("name", "referrer");
  referrer.setAttribute("content", "no-referrer");
  const titleEl = doc.createElement("title");
  titleEl.textContent = title;
  doc.head.append(referrer, titleEl);
  const confined = confineStyles(styles, engine);
  if (confined) {
    const el = doc.createElement("style");
    el.textContent = confined;
    doc.head.append(el);
  }
  const print = doc.createElement("style");
  print.textContent = PRINT_CSS;
  doc.head.append(print);

  const body = doc.body;
  const content = doc.createElement("div");
  content.className = "pd-body";
  content.setAttribute("dir", body.getAttribute("dir") || "auto");
  while (body.firstChild) content.append(body.firstChild);
  content.querySelectorAll<HTMLElement>("[style]").forEach((el) => {
    const position = (el.style?.position ?? "").trim().toLowerCase();
    if (!FLOWING.has(position)) el.style.setProperty("position", "static");
  });
  for (const attr of [...body.attributes]) body.removeAttribute(attr.name);

  const app = doc.createElement("div");
  app.className = "pd-app";
  app.textContent = translate(lang, "appName");
  const heading = doc.createElement("h1");
  heading.className = "pd-subject";
  heading.setAttribute("dir", "auto");
  heading.textContent = title;
  const rule = doc.createElement("hr");
  rule.className = "pd-rule";
  body.append(app, heading, headerTable(doc, detail, lang), rule, content);
  return { html: "<!doctype html>" + root.outerHTML, title };
}

/** The message that Print and Save as act on, when there is one. */
export function printableOpenMessage(
  s: Pick<MailState, "search" | "current" | "openFolder" | "openUid" | "details"> & { compose: unknown },
): OpenMessage | null {
  if (s.compose) return null;
  const accountId = viewAccountId(s);
  if (!accountId || s.openFolder === null || s.openUid === null) return null;
  const msg = s.details[detailKey(accountId, s.openFolder, s.openUid)];
  return msg ? { accountId, msg } : null;
}

/** Remote pictures print when the user allowed them for the message or does not block them. */
export function remoteAllowed(s: Pick<MailState, "allowRemote" | "prefs">, accountId: string, msg: Pick<MessageDetail, "folder" | "uid">): boolean {
  return !!s.allowRemote[detailKey(accountId, msg.folder, msg.uid)] || !s.prefs.blockExternalImages;
}

const nextTurn = () => new Promise<void>((r) => setTimeout(r, 0));

/** Gives focus back to the reading pane when printing left it nowhere useful. */
export function returnFocusToReadingPane(doc: Document = document): void {
  const active = doc.activeElement as HTMLElement | null;
  const lost = !active || active === doc.body || active === doc.documentElement || active.tagName === "IFRAME" || !active.isConnected;
  if (!lost) return;
  const pane = doc.querySelector<HTMLElement>("[data-reading-pane]");
  pane?.focus({ preventScroll: true });
}

export async function printOpenMessage(store: MailStore, accountId: string, detail: MessageDetail): Promise<void> {
  const s = store.getState();
  const api = s.api;
  if (!api) return;
  try {
    const { html, title } = buildPrintDocument(detail, s.prefs.lang, remoteAllowed(s, accountId, detail));
    await api.printMessage(html, title);
  } catch (failure) {
    showToast({ intent: "error", title: errorText(failure, store.getState().t) });
  }
  await nextTurn();
  returnFocusToReadingPane();
}

export async function saveOpenMessageAs(store: MailStore, accountId: string, msg: Pick<MessageDetail, "folder" | "uid">): Promise<void> {
  const api = store.getState().api;
  if (!api) return;
  try {
    // A cancelled save dialog answers {cancelled: true}: nothing to tell the user.
    await api.saveMessageAs(accountId, msg.folder, msg.uid);
  } catch (failure) {
    showToast({ intent: "error", title: errorText(failure, store.getState().t) });
  }
}
