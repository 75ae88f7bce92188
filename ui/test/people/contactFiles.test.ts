import { describe, expect, it } from "vitest";
import { importPeople, normalizeAddressBook, type Person } from "../../src/people/addressBook";
import { decodeContactsBytes, readContactsFile, readContactsText, looksLikeVcard } from "../../src/people/contactFiles";
import { csvCell, headerCategory, readContactsCsv, writeContactsCsv } from "../../src/people/contactsCsv";
import type { FileContact } from "../../src/people/contactRecord";
import { foldLine, readVcard, unfoldLines, writeVcard } from "../../src/people/vcard";

const contact = (extra: Partial<FileContact>): FileContact => ({
  name: "",
  emails: [],
  phones: [],
  company: "",
  jobTitle: "",
  notes: "",
  ...extra,
});

const card = (...lines: string[]) => ["BEGIN:VCARD", "VERSION:3.0", ...lines, "END:VCARD", ""].join("\r\n");
const one = (text: string) => {
  const r = readVcard(text);
  expect(r.contacts).toHaveLength(1);
  return r.contacts[0];
};

describe("the vCard reader", () => {
  it.each<[string, string, Partial<FileContact>]>([
    ["a group prefix and two TYPE values", card("FN:Ali", "item1.EMAIL;TYPE=INTERNET;TYPE=WORK:ali@x.example"), { name: "Ali", emails: ["ali@x.example"] }],
    [
      "a quoted-printable soft break and =C3=A9",
      card("FN:Zed", "EMAIL:z@x.example", "NOTE;ENCODING=QUOTED-PRINTABLE:caf=", "=C3=A9 au lait"),
      { notes: "café au lait" },
    ],
    [
      "soft breaks between the bytes of one letter, lower-case escapes, an = that starts no escape and one at the end",
      card("FN:Q", "EMAIL:q@x.example", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=D8=", "=B3=d9=84=", "=D8=A7=", "=D9=85 a=3Db =ZZ =4"),
      { notes: "سلام a=b =ZZ =4" },
    ],
    [
      "letters written as they are among the escapes of a quoted-printable value, one outside the BMP",
      card("FN:W", "EMAIL:w@x.example", "NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:déjà=20vu =F0=9F=98=80 سلام=2C 😀!"),
      { notes: "déjà vu 😀 سلام, 😀!" },
    ],
    ["quoted-printable in a bare 2.1 parameter", card("FN;QUOTED-PRINTABLE;CHARSET=UTF-8:Ren=C3=A9", "EMAIL:r@x.example"), { name: "René" }],
    ["base64 with a character set", card("FN;ENCODING=b;CHARSET=windows-1256:0+Ht4w==", "EMAIL:s@x.example"), { name: "سليم" }],
    ["invalid base64 gives an empty value", card("FN;ENCODING=BASE64:@@@", "EMAIL:e@x.example"), { name: "" }],
    ["an unknown character set reads as UTF-8", card("FN;ENCODING=B;CHARSET=x-nothing:w6k=", "EMAIL:u@x.example"), { name: "é" }],
    ["an escaped semicolon inside an N part", card("N:Haddad\\;Nasser;Layla;;Dr.;", "EMAIL:l@x.example"), { name: "Dr. Layla Haddad;Nasser" }],
    ["N in the written order with empty parts left out", card("N:Farouk;Omar;;;", "TEL:1"), { name: "Omar Farouk", phones: ["1"] }],
    ["FN equal to the only address", card("FN:Omar@X.example", "EMAIL:omar@x.example"), { name: "", emails: ["omar@x.example"] }],
    ["FN kept beside two addresses", card("FN:a@x.example", "EMAIL:a@x.example", "EMAIL:b@x.example"), { name: "a@x.example" }],
    [
      "mailto: and tel: prefixes, invalid and repeated addresses, repeated phones",
      card("FN:P", "EMAIL:MAILTO:p@x.example", "EMAIL:not-an-address", "EMAIL:P@X.example", "TEL;TYPE=CELL:tel:+1 555 0100", "TEL:+1-555-0100"),
      { emails: ["p@x.example"], phones: ["+1 555 0100"] },
    ],
    [
      "escapes, folded lines, the first ORG part and a quoted colon in a parameter",
      card('FN;X-ALT="a:b":Nour\\, the\r\n  second', "EMAIL:n@x.example", "ORG:;Acme\\, Inc;Dept", "TITLE:Chief\\nof staff", "NOTE:a\\\\b"),
      { name: "Nour, the second", company: "Acme, Inc", jobTitle: "Chief\nof staff", notes: "a\\b" },
    ],
    [
      "lines without a colon and bad names are ignored",
      card("FN:Good", "EMAIL:g@x.example", "garbage line", "1BAD:x", "X_Y:z", "TITLE:kept"),
      { name: "Good", jobTitle: "kept" },
    ],
  ])("%s", (_, text, expected) => {
    expect(one(text)).toMatchObject(expected);
  });

  it("counts cards without a name or valid address as skipped, ends an open card, and ignores lines outside cards", () => {
    const text = [
      "stray: line",
      "begin:vcard",
      "FN:First",
      "BEGIN:VCARD  ",
      "TEL:+1 555 0199",
      "END:VCARD",
      "NOTE:outside",
      "BEGIN:VCARD",
      "EMAIL:bad@",
      "END:VCARD",
      "BEGIN:VCARD",
      "FN:Unclosed",
    ].join("\n");
    const r = readVcard(text);
    expect(r.contacts.map((c) => c.name)).toEqual(["First", "Unclosed"]);
    expect(r.skipped).toBe(2);
  });

  it("unfolds at CRLF, LF and CR with tab continuations, and joins soft breaks only in quoted-printable lines", () => {
    expect(unfoldLines("\uFEFFA:1\r\n\tb\rB:2=\nC:3\nD;ENCODING=QUOTED-PRINTABLE:x=\ny\r\n z=\nw")).toEqual(["A:1b", "B:2=", "C:3", "D;ENCODING=QUOTED-PRINTABLE:xyzw"]);
  });
});

describe("the CSV reader", () => {
  it.each<[string, string | null]>([
    ["Name", "display"],
    ["  Full   Name ", "display"],
    ["Given Name", "first"],
    ["Additional Name", "middle"],
    ["Surname", "last"],
    ["E-mail Address", "email"],
    ["E-mail 2 Address", "email"],
    ["Email 1 - Value", "email"],
    ["email address", "email"],
    ["E-mail3", "email"],
    ["E-mail Display Name", null],
    ["Mobile Phone", "phone"],
    ["Phone 1 - Value", "phone"],
    ["Mobile Phone Type", null],
    ["Business Fax", null],
    ["Phone 1 - Label", null],
    ["Organization 1 - Name", "company"],
    ["Organization Title", "jobTitle"],
    ["Notes", "notes"],
    ["Birthday", null],
  ])("header %j is %s", (cell, category) => {
    expect(headerCategory(cell)).toBe(category);
  });

  it.each<[string, string, Partial<FileContact>[]]>([
    ["sep=; wins over the commas of the first data line", "sep=;\r\nName;E-mail Address\r\nA, B, C;a@x.example\r\n", [{ name: "A, B, C", emails: ["a@x.example"] }]],
    ["the separator guessed from the header (semicolons)", "Name;Notes\nAli;x,y,z\n", [{ name: "Ali", notes: "x,y,z" }]],
    ["tabs, and quotes hiding commas", '"First, x"\tLast Name\tE-mail\nAli\tOmar\to@x.example\n', [{ name: "Omar", emails: ["o@x.example"] }]],
    [
      "quoted fields with doubled quotes, line breaks and a tail after the closing quote",
      'Name,Notes\r\n"Nour ""N"" Ali","line 1\r\nline 2"x\r\n',
      [{ name: 'Nour "N" Ali', notes: "line 1\nline 2x" }],
    ],
    [
      "first, middle and last joined; ::: values; apostrophe guards; phone columns in order",
      "First Name,Middle Name,Last Name,E-mail Address,E-mail 2 Address,Mobile Phone,Mobile Phone Type,Home Phone,Company,Job Title\n" +
        "Layla,,Haddad,l@x.example ::: bad ::: L@X.example,'@not,'+1 555 0100 ::: +15550100,Mobile,777,Acme,'=Boss\n",
      [{ name: "Layla Haddad", emails: ["l@x.example"], phones: ["+1 555 0100", "777"], company: "Acme", jobTitle: "=Boss" }],
    ],
    ["a name equal to the only address is emptied", "Name,E-mail\nA@x.example,a@x.example\n", [{ name: "", emails: ["a@x.example"] }]],
    ["notes are not split and lose the guard", "Name,Notes\nAli,'-a ::: b\n", [{ name: "Ali", notes: "-a ::: b" }]],
    ["a last row without a line break", "Name\nAli", [{ name: "Ali" }]],
  ])("%s", (_, text, expected) => {
    const r = readContactsCsv(text);
    expect(r?.contacts).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(r!.contacts[i]).toMatchObject(e));
  });

  it("ignores blank rows without counting them and skips rows with neither name nor valid address", () => {
    const r = readContactsCsv("Name,E-mail,Phone\n,,\n\nAli,,\n,bad,555\n , , \n");
    expect(r).toEqual({ format: "csv", contacts: [contact({ name: "Ali" })], skipped: 1 });
  });

  it.each(["Company,Phone\nAcme,1\n", "Middle Name\nx\n", ""])("refuses a header without a name or address column: %j", (text) => {
    expect(readContactsCsv(text)).toBeNull();
  });
});

describe("opening a contacts file", () => {
  const utf16 = (text: string, bigEndian: boolean) => {
    const out = [bigEndian ? 0xfe : 0xff, bigEndian ? 0xff : 0xfe];
    for (const ch of text) {
      const c = ch.charCodeAt(0);
      out.push(...(bigEndian ? [c >> 8, c & 255] : [c & 255, c >> 8]));
    }
    return Uint8Array.from(out);
  };

  it.each<[string, Uint8Array, string]>([
    ["UTF-16 little-endian with its mark", utf16("Name\nليلى", false), "Name\nليلى"],
    ["UTF-16 big-endian with its mark", utf16("Name\nليلى", true), "Name\nليلى"],
    ["UTF-8 with its mark dropped", Uint8Array.from([0xef, 0xbb, 0xbf, 0xc3, 0xa9]), "é"],
    // "ليلى" in windows-1256, which is no valid UTF-8.
    ["windows-1256 when UTF-8 fails", Uint8Array.from([0xe1, 0xed, 0xe1, 0xec]), "ليلى"],
  ])("decodes %s", (_, bytes, text) => {
    expect(decodeContactsBytes(bytes)).toBe(text);
  });

  it("reads a windows-1256 CSV and a UTF-16 vCard", async () => {
    const csv = Uint8Array.from([...new TextEncoder().encode("Name,E-mail\r\n"), 0xe1, 0xed, 0xe1, 0xec, ...new TextEncoder().encode(",l@x.example\r\n")]);
    const vcf = utf16(card("FN:ليلى", "EMAIL:l@x.example"), false);
    for (const bytes of [csv, vcf]) {
      const read = await readContactsFile({ name: "f", size: bytes.length, arrayBuffer: async () => bytes.buffer as ArrayBuffer });
      expect(read).toMatchObject({ result: { contacts: [{ name: "ليلى", emails: ["l@x.example"] }] } });
    }
  });

  it("refuses a file over 5 MiB before reading it, and tells unreadable and unknown files", async () => {
    let reads = 0;
    const file = (size: number, bytes: Uint8Array | null) => ({
      name: "f",
      size,
      arrayBuffer: async () => {
        reads += 1;
        if (!bytes) throw new Error("gone");
        return bytes.buffer as ArrayBuffer;
      },
    });
    expect(await readContactsFile(file(5_242_881, null))).toEqual({ error: "ctImportTooBig" });
    expect(reads).toBe(0);
    expect(await readContactsFile(file(5_242_880, null))).toEqual({ error: "ctImportUnreadable" });
    expect(await readContactsFile(file(3, new TextEncoder().encode("a,b")))).toEqual({ error: "ctImportUnknown" });
  });

  it("looks for BEGIN:VCARD within the first 4,096 characters only", () => {
    expect(looksLikeVcard("\uFEFF\r\n   begin:vcard\r\n")).toBe(true);
    expect(looksLikeVcard(`${"x".repeat(4096)}\nBEGIN:VCARD\n`)).toBe(false);
    expect(readContactsText("Name\nBEGIN:VCARD\n")?.format).toBe("vcard");
  });
});

const person = (id: string, extra: Partial<Person>): Person => ({ id, favorite: false, ...contact({}), ...extra });

describe("the vCard writer", () => {
  it("writes N from the split name, FN, the optional lines, escapes and CRLF", () => {
    expect(
      writeVcard([
        person("p-1", { name: " Smith, John  Q ", emails: ["a@x.example"], phones: ["+1 (555) 010-9999"], company: " A;B ", notes: "one\r\ntwo\\" }),
        person("p-2", { name: "", emails: [], phones: ["123"] }),
      ]),
    ).toBe(
      [
        "BEGIN:VCARD",
        "VERSION:3.0",
        "N:Q;Smith\\, John;;;",
        "FN:Smith\\, John  Q",
        "ORG:A\\;B",
        "EMAIL;TYPE=INTERNET:a@x.example",
        "TEL:+1 (555) 010-9999",
        "NOTE:one\\ntwo\\\\",
        "END:VCARD",
        "BEGIN:VCARD",
        "VERSION:3.0",
        "N:;;;;",
        "FN:123",
        "TEL:123",
        "END:VCARD",
        "",
      ].join("\r\n"),
    );
    expect(writeVcard([])).toBe("");
  });

  it.each([
    ["ASCII", `NOTE:${"a".repeat(200)}`],
    ["Arabic", `NOTE:${"ليلى حداد ".repeat(12)}`],
    ["astral", `NOTE:${"😀".repeat(40)}`],
  ])("folds a long %s line at 75 and 74 bytes without cutting a character", (_, line) => {
    const folded = foldLine(line);
    const pieces = folded.split("\r\n");
    expect(pieces.length).toBeGreaterThan(1);
    const bytes = pieces.map((p) => new TextEncoder().encode(p).length);
    expect(bytes[0]).toBeLessThanOrEqual(75);
    bytes.slice(1).forEach((b, i) => {
      expect(pieces[i + 1].startsWith(" ")).toBe(true);
      expect(b).toBeLessThanOrEqual(75);
    });
    // Full pieces: the next character would not have fitted.
    expect(bytes[0]).toBeGreaterThan(71);
    expect(pieces.map((p, i) => (i === 0 ? p : p.slice(1))).join("")).toBe(line);
    expect(unfoldLines(folded)).toEqual([line]);
  });
});

describe("the CSV writer", () => {
  const header3x5 =
    "First Name,Middle Name,Last Name,E-mail Address,E-mail 2 Address,E-mail 3 Address,Primary Phone,Mobile Phone,Home Phone,Business Phone,Other Phone,Company,Job Title,Notes";

  it("writes at least three address and five phone columns, U+FEFF first and CRLF after every row", () => {
    expect(writeContactsCsv([person("p", { name: "Ali", emails: ["a@x.example"] })])).toBe(`\uFEFF${header3x5}\r\nAli,,,a@x.example,,,,,,,,,,\r\n`);
  });

  it("grows to the largest number of addresses and phones", () => {
    const text = writeContactsCsv([
      person("p1", { name: "A B", emails: ["1@x.example", "2@x.example", "3@x.example", "4@x.example"], phones: ["1", "2", "3", "4", "5", "6"] }),
      person("p2", { name: "C" }),
    ]);
    const rows = text.slice(1).split("\r\n");
    expect(rows[0]).toContain("E-mail 4 Address,Primary Phone");
    expect(rows[0]).toContain("Other Phone,Phone 6,Company");
    expect(rows.slice(0, 3).map((r) => r.split(",").length)).toEqual([16, 16, 16]);
    expect(rows[2]).toBe("C,,,,,,,,,,,,,,,");
  });

  it.each([
    ["=SUM(A1)", "'=SUM(A1)"],
    ["@cmd", "'@cmd"],
    ["-note", "'-note"],
    ["+x", "'+x"],
    ["\tx", "'\tx"],
    ["+1 (555) 010-9999", "+1 (555) 010-9999"],
    ["-5.5", "-5.5"],
    ["Smith, John", '"Smith, John"'],
    ['say "hi"', '"say ""hi"""'],
    ["a\nb", '"a\nb"'],
    [" lead", '" lead"'],
    ["plain", "plain"],
  ])("guards and quotes %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});

describe("round trips", () => {
  const book = normalizeAddressBook({
    people: [
      { id: "p-1", name: "Layla Haddad", emails: ["layla@x.example", "l.haddad@x.example"], phones: ["+1 (555) 010-9999", "0770 123 4567"], company: "Acme; Sons", jobTitle: "Chief, Ops", notes: "=SUM(A1)\nsecond line" },
      { id: "p-2", name: "ليلى بنت عمر الحداد", emails: ["arabic@x.example"], notes: `-${"ملاحظة طويلة ".repeat(10)}` },
      { id: "p-3", name: "Smith, John", emails: ["a@x.example", "b@x.example", "c@x.example", "d@x.example"] },
      { id: "p-4", name: "Name Only", company: "\\back\\slash" },
      { id: "p-5", name: "", emails: ["nameless@x.example"], phones: ["+44 20 7946 0000"] },
      { id: "p-6", name: 'Nour "N" Ali', emails: ["nour@x.example"], notes: "@home, ::: really" },
    ],
    groups: [],
  });
  const asFile = (p: Person): FileContact => ({ name: p.name, emails: p.emails, phones: p.phones, company: p.company, jobTitle: p.jobTitle, notes: p.notes });

  it.each([
    ["vCard", () => readContactsText(writeVcard(book.people))],
    ["CSV", () => readContactsText(writeContactsCsv(book.people))],
  ])("%s written and read back gives the same people, merged with themselves", (_, read) => {
    const r = read()!;
    expect(r.skipped).toBe(0);
    expect(r.contacts).toEqual(book.people.map(asFile));
    const withAddress = r.contacts.filter((c) => c.emails.length > 0);
    const again = importPeople(book, withAddress.slice(0, 1));
    expect([again.added, again.merged]).toEqual([0, 1]);
    const all = importPeople(book, r.contacts);
    expect([all.added, all.merged]).toEqual([0, book.people.length]);
    expect(all.book).toEqual(book);
  });
});
