import { useMemo } from "react";
import { en, type TextKey } from "./en";
import { ar } from "./ar";

export type Lang = "ar" | "en";
export type TextParams = Record<string, unknown>;
export type Translate = (key: TextKey, params?: TextParams) => string;

export const UiTexts: Record<Lang, Record<string, string>> = { en, ar };

/** Plural categories of each language, in the order of a plural text's forms. */
export const PLURAL_CATEGORIES: Record<Lang, readonly Intl.LDMLPluralRule[]> = {
  en: ["one", "other"],
  ar: ["zero", "one", "two", "few", "many", "other"],
};

/** Locale for plural rules, numbers and dates. */
export function uiLocale(lang: string): string {
  return lang === "ar" ? "ar-IQ" : "en-US";
}

const ARABIC_INDIC = /[\u0660-\u0669]/g;
const EASTERN_ARABIC_INDIC = /[\u06F0-\u06F9]/g;

/** ASCII digits for Arabic-Indic and Eastern Arabic-Indic digits. */
export function asciiDigits(text: string): string {
  return text
    .replace(ARABIC_INDIC, (d) => String(d.charCodeAt(0) - 0x0660))
    .replace(EASTERN_ARABIC_INDIC, (d) => String(d.charCodeAt(0) - 0x06f0));
}

/** The count of a plural parameter: a number as is, or a text of digits in any
 *  of the three digit sets. Anything else has no count. */
export function pluralCount(value: unknown): number | undefined {
  if (typeof value === "number") return value;
  if (typeof value !== "string") return undefined;
  const digits = asciiDigits(value.trim());
  return /^[0-9]+$/.test(digits) ? Number.parseInt(digits, 10) : undefined;
}

const pluralRules = new Map<string, Intl.PluralRules>();
function rulesFor(locale: string): Intl.PluralRules {
  let r = pluralRules.get(locale);
  if (!r) {
    r = new Intl.PluralRules(locale);
    pluralRules.set(locale, r);
  }
  return r;
}

const own = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** Looks a text up, chooses its plural form and fills its placeholders. */
export function translate(lang: string, key: string, params?: TextParams): string {
  const table = (UiTexts as Record<string, Record<string, string>>)[lang] ?? UiTexts.en;
  let text = own(table, key) ? table[key] : own(UiTexts.en, key) ? UiTexts.en[key] : key;
  if (!params) return text;
  const filled: TextParams = { ...params };
  if (text.includes("|")) {
    const forms = text.split("|");
    const countKey = own(params, "n") ? "n" : own(params, "count") ? "count" : undefined;
    const count = countKey ? pluralCount(params[countKey]) : undefined;
    if (count === undefined || Number.isNaN(count)) {
      text = forms[forms.length - 1];
    } else {
      const language: Lang = lang === "ar" ? "ar" : "en";
      const locale = uiLocale(language);
      const category = rulesFor(locale).select(count);
      const pos = Math.max(0, PLURAL_CATEGORIES[language].indexOf(category));
      text = forms[Math.min(pos, forms.length - 1)];
      if (countKey && typeof params[countKey] === "number") {
        filled[countKey] = new Intl.NumberFormat(locale).format(count);
      }
    }
  }
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    own(filled, name) ? String(filled[name]) : whole,
  );
}

/** A text function bound to one language. */
export function textsFor(lang: string): Translate {
  return (key, params) => translate(lang, key, params);
}

/** The language of a stored preference: Arabic unless it is exactly English. */
export function uiLang(value: unknown): Lang {
  return value === "en" ? "en" : "ar";
}

/** Direction of the document for a language. */
export function uiDir(lang: string): "rtl" | "ltr" {
  return lang === "ar" ? "rtl" : "ltr";
}

/** Puts the language and direction on the document root. */
export function applyDocumentLanguage(lang: Lang, doc: Document = document): void {
  doc.documentElement.lang = lang;
  doc.documentElement.dir = uiDir(lang);
}

/** Joins items of a list inside a sentence with the language's comma. */
export function joinList(items: readonly string[], lang: string): string {
  return items.join(lang === "ar" ? "، " : ", ");
}

/** The text function of a component, rebuilt when the language changes so
 *  every component using it renders again in the new language. */
export function useTexts(lang: string): Translate {
  return useMemo(() => textsFor(lang), [lang]);
}
