// The search box's small bilingual language: free words, quoted phrases,
// field filters ("from:", "من:") and flag filters ("is:unread", "غير مقروءة").
// Parsing the formatted text of a query gives back the same query.
import type { SearchQuery } from "../../bridge/types";
import { isDateValue } from "../../format/dateTime";

export { forgetSearches, recentSearches, rememberSearch } from "../../store/storage";

export type FieldName = "from" | "to" | "subject" | "body" | "since" | "before";
export type FlagName = "hasAttachments" | "unread" | "flagged";
export type Criterion = FieldName | FlagName;

export interface NormalQuery {
  text: string;
  from?: string;
  to?: string;
  subject?: string;
  body?: string;
  since?: string;
  before?: string;
  hasAttachments?: true;
  unread?: true;
  flagged?: true;
}

export const FIELDS: readonly FieldName[] = ["from", "to", "subject", "body", "since", "before"];
export const FLAGS: readonly FlagName[] = ["hasAttachments", "unread", "flagged"];
export const CRITERIA: readonly Criterion[] = [...FIELDS, ...FLAGS];

/** The comparable form of a word or phrase. */
export function wordKey(text: string): string {
  return text
    .toLowerCase()
    .replace(/[_\u00A0]+/g, " ")
    .replace(/[\u064B-\u065F\u0670\u0640]/g, "")
    .replace(/[أإآٱ]/g, "ا")
    .replace(/ى/g, "ي");
}

const FIELD_NAMES: Record<FieldName, string[]> = {
  from: ["from", "من"],
  to: ["to", "إلى", "الى"],
  subject: ["subject", "الموضوع"],
  body: ["body", "النص"],
  since: ["since", "after", "منذ", "بعد"],
  before: ["before", "until", "حتى", "قبل"],
};

const CANONICAL_FIELD: Record<"en" | "ar", Record<FieldName, string>> = {
  en: { from: "from", to: "to", subject: "subject", body: "body", since: "since", before: "before" },
  ar: { from: "من", to: "إلى", subject: "الموضوع", body: "النص", since: "منذ", before: "حتى" },
};

const CANONICAL_FLAG: Record<"en" | "ar", Record<FlagName, string>> = {
  en: { hasAttachments: "has:attachment", unread: "is:unread", flagged: "is:flagged" },
  ar: { hasAttachments: "مرفقات", unread: "غير\u00A0مقروءة", flagged: "معلمة" },
};

const fieldByKey = new Map<string, FieldName>();
for (const f of FIELDS) for (const n of FIELD_NAMES[f]) fieldByKey.set(wordKey(n), f);

const PREFIXED_FLAGS: [FlagName, string, string[]][] = [
  ["hasAttachments", "has:", ["attachment", "attachments", "مرفق", "مرفقات"]],
  ["unread", "is:", ["unread", "غير مقروء", "غير مقروءة"]],
  ["flagged", "is:", ["flagged", "معلمة", "معلم", "مميز"]],
];
const BARE_FLAGS: [FlagName, string[]][] = [
  ["hasAttachments", ["مرفقات", "تحتوي على مرفقات"]],
  ["unread", ["غير مقروء", "غير مقروءة"]],
  ["flagged", ["معلمة", "معلم", "مميز"]],
];

const flagByKey = new Map<string, FlagName>();
for (const [flag, prefix, words] of PREFIXED_FLAGS) for (const w of words) flagByKey.set(wordKey(prefix + w), flag);
for (const [flag, words] of BARE_FLAGS) {
  for (const w of words) {
    flagByKey.set(wordKey(w), flag);
  }
}

const BIDI_MARKS = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/g;
/** White space of the language: any, except the no-break space that joins words. */
const isSpace = (c: string) => c !== "\u00A0" && /\s/.test(c);

interface Scan {
  query: NormalQuery;
  /** Free words outside quoted phrases, as typed. */
  bareWords: string[];
}

function readPhrase(text: string, start: number): { value: string; end: number } {
  let value = "";
  let i = start + 1;
  for (; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && (text[i + 1] === '"' || text[i + 1] === "\\")) {
      value += text[i + 1];
      i++;
    } else if (c === '"') {
      return { value, end: i + 1 };
    } else {
      value += c;
    }
  }
  return { value, end: i };
}

function readWord(text: string, start: number): { value: string; end: number } {
  let i = start;
  while (i < text.length && !isSpace(text[i])) i++;
  return { value: text.slice(start, i), end: i };
}

function scan(input: string): Scan {
  const text = input.replace(BIDI_MARKS, "");
  const free: string[] = [];
  const bareWords: string[] = [];
  const fields: Partial<Record<FieldName, string>> = {};
  const flags: Partial<Record<FlagName, true>> = {};
  let i = 0;
  while (i < text.length) {
    if (isSpace(text[i])) {
      i++;
      continue;
    }
    if (text[i] === '"') {
      const p = readPhrase(text, i);
      if (p.value.trim() !== "") free.push(p.value.trim());
      i = p.end;
      continue;
    }
    const name = readFieldName(text, i);
    if (name !== undefined) {
      const field = fieldByKey.get(wordKey(name));
      if (field) {
        const at = i + name.length + 1;
        const v = text[at] === '"' ? readPhrase(text, at) : readWord(text, at);
        if (v.value.trim() !== "") fields[field] = v.value.trim();
        i = v.end;
        continue;
      }
    }
    const words: { value: string; end: number }[] = [];
    let j = i;
    while (words.length < 3 && j < text.length) {
      while (j < text.length && isSpace(text[j])) j++;
      if (j >= text.length || text[j] === '"') break;
      const w = readWord(text, j);
      words.push(w);
      j = w.end;
    }
    let matched = false;
    for (let n = words.length; n >= 1; n--) {
      const flag = flagByKey.get(wordKey(words.slice(0, n).map((w) => w.value).join(" ")));
      if (flag) {
        flags[flag] = true;
        i = words[n - 1].end;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const w = readWord(text, i);
    free.push(w.value);
    bareWords.push(w.value);
    i = w.end;
  }
  return { query: normalizeSearchQuery({ text: free.join(" "), ...fields, ...flags }), bareWords };
}

/** The name before a colon at a position: characters other than white space, ":" and '"'. */
function readFieldName(text: string, start: number): string | undefined {
  let i = start;
  while (i < text.length && !isSpace(text[i]) && text[i] !== ":" && text[i] !== '"') i++;
  return i > start && text[i] === ":" ? text.slice(start, i) : undefined;
}

export function parseSearchText(text: string): NormalQuery {
  return scan(text).query;
}

export function unknownSearchFilters(text: string): string[] {
  const out: string[] = [];
  for (const w of scan(text).bareWords) {
    if (/^(has|is):./i.test(w) && !out.includes(w)) out.push(w);
  }
  return out;
}

export function normalizeSearchQuery(q: SearchQuery | NormalQuery | null | undefined): NormalQuery {
  const out: NormalQuery = { text: String(q?.text ?? "").trim().replace(/\s+/g, " ") };
  for (const f of FIELDS) {
    const v = q?.[f];
    if (typeof v === "string" && v.trim() !== "") out[f] = v.trim();
  }
  for (const f of FLAGS) if (q?.[f] === true) out[f] = true;
  return out;
}

export function activeCriteria(q: SearchQuery | NormalQuery): Criterion[] {
  const n = normalizeSearchQuery(q);
  return CRITERIA.filter((c) => n[c] !== undefined);
}

export function hasSearchContent(q: SearchQuery | NormalQuery): boolean {
  const n = normalizeSearchQuery(q);
  return n.text !== "" || activeCriteria(n).length > 0;
}

export function withoutCriterion(q: SearchQuery | NormalQuery, name: Criterion): NormalQuery {
  const n = normalizeSearchQuery(q);
  delete n[name];
  return n;
}

export function textOnly(q: SearchQuery | NormalQuery): NormalQuery {
  return { text: normalizeSearchQuery(q).text };
}

export function isSearchDate(text: string | null | undefined): boolean {
  return typeof text === "string" && isDateValue(text);
}

function quote(word: string): string {
  return `"${word.replace(/[\\"]/g, (c) => "\\" + c)}"`;
}

const looksLikeField = (word: string) => {
  const name = readFieldName(word, 0);
  return name !== undefined && fieldByKey.has(wordKey(name));
};

const ARABIC_LETTERS = /[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/;

export function formatSearchText(q: SearchQuery | NormalQuery, lang: "ar" | "en"): string {
  const n = normalizeSearchQuery(q);
  const parts: string[] = [];
  if (n.text !== "") {
    const words = n.text.split(" ");
    const quoted = words.map((w) => w.startsWith('"') || looksLikeField(w) || flagByKey.has(wordKey(w)));
    // Runs of words that would read back as one flag: quote each word of the
    // run, so the parser keeps them as text.
    for (let i = 0; i < words.length; i++) {
      for (const len of [2, 3]) {
        const run = words.slice(i, i + len);
        if (run.length === len && flagByKey.has(wordKey(run.join(" ")))) {
          for (let k = i; k < i + len; k++) quoted[k] = true;
        }
      }
    }
    parts.push(...words.map((w, i) => (quoted[i] ? quote(w) : w)));
  }
  for (const f of FIELDS) {
    const v = n[f];
    if (v === undefined) continue;
    let value = /[\s"\\]/.test(v) ? quote(v) : v;
    if (lang === "ar" && !ARABIC_LETTERS.test(v)) value = `\u2066${value}\u2069`;
    parts.push(`${CANONICAL_FIELD[lang][f]}:${value}`);
  }
  for (const f of FLAGS) if (n[f]) parts.push(CANONICAL_FLAG[lang][f]);
  return parts.join(" ");
}
