// The contact as the contacts-file readers give it and the writers take it,
// and the rules both readers share when they finish a record.
import { isValidEmail } from "../format/format";
import { uniqueEmails, uniquePhones } from "./addressBook";

export interface FileContact {
  name: string;
  emails: string[];
  phones: string[];
  company: string;
  jobTitle: string;
  notes: string;
}

export interface ParseResult {
  format: "vcard" | "csv";
  contacts: FileContact[];
  /** Records with neither a name nor a valid address. */
  skipped: number;
}

export const collapseSpaces = (text: string) => text.replace(/\s+/g, " ").trim();

export const toLf = (text: string) => text.replace(/\r\n?/g, "\n");

/**
 * A record's parts made into a contact, or null when it has neither a name
 * nor a valid address. A name that only repeats the one address is no name.
 */
export function finishContact(raw: {
  name: string;
  emails: readonly string[];
  phones: readonly string[];
  company: string;
  jobTitle: string;
  notes: string;
}): FileContact | null {
  const emails = uniqueEmails(raw.emails.filter((e) => isValidEmail(e)));
  let name = raw.name;
  if (emails.length === 1 && name.toLowerCase() === emails[0].toLowerCase()) name = "";
  if (name === "" && emails.length === 0) return null;
  return { name, emails, phones: uniquePhones(raw.phones), company: raw.company, jobTitle: raw.jobTitle, notes: raw.notes };
}
