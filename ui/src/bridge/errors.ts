// How any failure becomes a text for the user.
import type { CommandError } from "./types";
import type { TextKey } from "../texts/en";
import type { Translate } from "../texts/translate";

/** A command's failure: a non-null object with both a code and a message. */
export function isCommandError(value: unknown): value is CommandError {
  return typeof value === "object" && value !== null && "code" in value && "message" in value;
}

/** Codes whose own text explains them whatever the message says. */
const OWN_TEXT_CODES = new Set([
  "invalidEmail",
  "blocked",
  "notAllowed",
  "noMailServer",
  "dnsError",
  "auth",
  "network",
  "tls",
  "server",
  "session",
  "printTooLarge",
  "keywordsFull",
]);

export interface ErrorTextOptions {
  /**
   * The text for a "tooLarge" failure on this path. "tooLarge" is shared by
   * signatures, templates, categories, pictures, files and the address book,
   * so only the caller knows which limit was hit: signatures pass
   * `err_tooLarge`, templates `tplTooLarge`, the address book `ctTooLarge`,
   * mail files `ioErrFileTooLarge`. Without one the failure's own message is
   * shown through `err_generic`, never another path's text.
   */
  tooLarge?: TextKey;
  /** Parameters for the tooLarge text (for example `max` of a picture limit). */
  tooLargeParams?: Record<string, unknown>;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  if (typeof failure === "object" && failure !== null) {
    try {
      return JSON.stringify(failure);
    } catch {
      return String(failure);
    }
  }
  return String(failure);
}

export function errorText(failure: unknown, t: Translate, options: ErrorTextOptions = {}): string {
  if (isCommandError(failure)) {
    const code = String(failure.code);
    if (code === "tooLarge") {
      return options.tooLarge
        ? t(options.tooLarge, options.tooLargeParams)
        : t("err_generic", { message: String(failure.message) });
    }
    if (OWN_TEXT_CODES.has(code)) return t(`err_${code}` as TextKey);
    return t("err_generic", { message: String(failure.message) });
  }
  return t("err_generic", { message: messageOf(failure) });
}
