// Contacts as CSV (RFC 4180 with the usual variations): a reader that knows
// the column names of the common address-book exports, and a writer whose
// columns those same programs read back.
import { splitName, type Person } from "./addressBook";
import { collapseSpaces, finishContact, toLf, type FileContact, type ParseResult } from "./contactRecord";

type Category = "display" | "first" | "middle" | "last" | "email" | "phone" | "company" | "jobTitle" | "notes";

const PHONE_EXCLUDED = ["type", "label", "fax", "pager", "tty", "tdd", "telex", "isdn", "server", "yomi", "phonetic"];

const HEADER_RULES: [Category, (cell: string) => boolean][] = [
  ["display", (c) => ["name", "display name", "full name"].includes(c)],
  ["first", (c) => ["first name", "given name"].includes(c)],
  ["middle", (c) => ["middle name", "additional name"].includes(c)],
  ["last", (c) => ["last name", "family name", "surname"].includes(c)],
  ["email", (c) => /^(?:email|e-mail) ?[0-9]*(?: address| - value| value)?$/.test(c)],
  ["phone", (c) => (c.includes("phone") || c.includes("mobile")) && !PHONE_EXCLUDED.some((w) => c.includes(w))],
  ["company", (c) => ["company", "company name", "organization", "organization name", "organization 1 - name"].includes(c)],
  ["jobTitle", (c) => ["job title", "organization title", "organization 1 - title"].includes(c)],
  ["notes", (c) => ["note", "notes"].includes(c)],
];

export function headerCategory(cell: string): Category | null {
  const c = collapseSpaces(cell.toLowerCase());
  return HEADER_RULES.find(([, fits]) => fits(c))?.[0] ?? null;
}

/** The separator: from a "sep=" first line (which is then dropped), else the likeliest of the first line. */
export function csvSeparator(text: string): { separator: string; body: string } {
  const declared = /^sep=([^\r\n])(?:\r\n|\n)/i.exec(text);
  if (declared) return { separator: declared[1], body: text.slice(declared[0].length) };
  const counts = new Map<string, number>([
    [",", 0],
    [";", 0],
    ["\t", 0],
  ]);
  let quoted = false;
  for (const c of text) {
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === "\n" || c === "\r")) break;
    else if (!quoted && counts.has(c)) counts.set(c, counts.get(c)! + 1);
  }
  let separator = ",";
  for (const [c, n] of counts) if (n > counts.get(separator)!) separator = c;
  return { separator, body: text };
}

export function parseCsvRows(text: string, separator: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = "";
  let quoted = false;
  let fieldStart = true;
  const endField = () => {
    row.push(field);
    field = "";
    fieldStart = true;
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else field += c;
      continue;
    }
    if (c === '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c === separator) {
      endField();
    } else if (c === "\r" || c === "\n") {
      if (c === "\r" && text[i + 1] === "\n") i++;
      endField();
      rows.push(row);
      row = [];
    } else {
      field += c;
      fieldStart = false;
    }
  }
  if (row.length > 0 || field !== "") {
    endField();
    if (row.length > 1 || row[0] !== "") rows.push(row);
  }
  return rows;
}

/** A cell's values: split at " ::: ", each without the formula guard of a writer. */
function cellValues(cell: string): string[] {
  return cell
    .split(" ::: ")
    .map((v) => toLf(unguard(v.trim())).trim())
    .filter((v) => v !== "");
}

const unguard = (text: string) => text.replace(/^'(?=[=+\-@\t\r])/, "");

/** The contacts of a CSV text, or null when its header row is not one of a contacts list. */
export function readContactsCsv(text: string): ParseResult | null {
  const { separator, body } = csvSeparator(text.replace(/^\uFEFF/, ""));
  const rows = parseCsvRows(body, separator);
  if (rows.length === 0) return null;
  const columns = new Map<Category, number[]>();
  rows[0].forEach((cell, i) => {
    const category = headerCategory(cell.trim());
    if (category) columns.set(category, [...(columns.get(category) ?? []), i]);
  });
  if (!["display", "first", "last", "email"].some((c) => columns.has(c as Category))) return null;

  const contacts: FileContact[] = [];
  let skipped = 0;
  for (const row of rows.slice(1)) {
    if (row.every((cell) => cell.trim() === "")) continue;
    const values = (category: Category) => (columns.get(category) ?? []).flatMap((i) => cellValues(row[i] ?? ""));
    const firstOf = (category: Category) => values(category)[0] ?? "";
    let name = firstOf("display");
    if (name === "") name = [firstOf("first"), firstOf("middle"), firstOf("last")].filter((v) => v !== "").join(" ");
    const notesColumn = columns.get("notes")?.[0];
    const contact = finishContact({
      name: collapseSpaces(name),
      emails: values("email"),
      phones: values("phone"),
      company: firstOf("company"),
      jobTitle: firstOf("jobTitle"),
      notes: notesColumn === undefined ? "" : toLf(unguard((row[notesColumn] ?? "").trim())).trim(),
    });
    if (contact) contacts.push(contact);
    else skipped += 1;
  }
  return { format: "csv", contacts, skipped };
}

// ---- writing --------------------------------------------------------------------------

const PHONE_COLUMNS = ["Primary Phone", "Mobile Phone", "Home Phone", "Business Phone", "Other Phone"];
const PHONE_LIKE = /^[+-]?[0-9\s().-]*$/;

/** A cell as written: spreadsheet formulas defused (phone numbers excepted), then quoted as needed. */
export function csvCell(value: string): string {
  let cell = value;
  if (/^[=@\t\r]/.test(cell) || (/^[+-]/.test(cell) && !PHONE_LIKE.test(cell))) cell = `'${cell}`;
  if (/["\r\n,]/.test(cell) || /^\s|\s$/.test(cell)) cell = `"${cell.replace(/"/g, '""')}"`;
  return cell;
}

type Exported = Pick<Person, "name" | "emails" | "phones" | "company" | "jobTitle" | "notes">;

export function writeContactsCsv(people: readonly Exported[]): string {
  const emailCount = Math.max(3, ...people.map((p) => p.emails.length));
  const phoneCount = Math.max(5, ...people.map((p) => p.phones.length));
  const header = ["First Name", "Middle Name", "Last Name"];
  for (let n = 1; n <= emailCount; n++) header.push(n === 1 ? "E-mail Address" : `E-mail ${n} Address`);
  for (let n = 1; n <= phoneCount; n++) header.push(PHONE_COLUMNS[n - 1] ?? `Phone ${n}`);
  header.push("Company", "Job Title", "Notes");
  const rows = [header];
  for (const p of people) {
    const { family, given } = splitName(p.name);
    const pad = (list: readonly string[], count: number) => Array.from({ length: count }, (_, i) => list[i] ?? "");
    rows.push([given, "", family, ...pad(p.emails, emailCount), ...pad(p.phones, phoneCount), p.company, p.jobTitle, p.notes]);
  }
  return `\uFEFF${rows.map((r) => r.map(csvCell).join(",")).join("\r\n")}\r\n`;
}
