import { describe, expect, it, vi } from "vitest";
import type { Contact, MessageSummary } from "../../src/bridge/types";
import type { AddressBook, Person } from "../../src/people/addressBook";
import {
  deletePerson,
  draftClash,
  draftOf,
  emptyDraft,
  frequentContacts,
  groupProblems,
  isAutomatedAddress,
  memberPosition,
  mergeContact,
  recentMessages,
  removeMember,
  restoreMember,
  saveContact,
  saveGroup,
  shownSelection,
  telHref,
  addressEntry,
  personEntry,
} from "../../src/people/peopleLogic";
import { message } from "../mailFixtures";

const person = (id: string, extra: Partial<Person> = {}): Person => ({
  id,
  name: "",
  emails: [],
  phones: [],
  company: "",
  jobTitle: "",
  notes: "",
  favorite: false,
  ...extra,
});

const contact = (email: string, name: string | null = null): Contact => ({ email, name, count: 3, lastUsed: "2026-03-01T00:00:00Z" });

describe("frequently contacted", () => {
  it.each([
    ["no-reply@shop.example", true],
    ["Do_Not_Reply@bank.example", true],
    ["MAILER-DAEMON@mx.example", true],
    ["noreplyteam@x.example", true],
    ["mailer-daemon-old@x.example", false],
    ["reply@x.example", false],
    ["nora@x.example", false],
  ])("%s is automated: %s", (address, automated) => {
    expect(isAutomatedAddress(address)).toBe(automated);
  });

  /** Two accounts, a1 with its junk folder, a2 without; mail lies where `where` says. */
  function sources(where: Record<string, MessageSummary[]>, failing: string[] = []) {
    const junkMail = where["a1:Junk"] ?? [];
    return {
      listContacts: vi.fn(async () => [
        contact("ali@x.example", "Ali"),
        contact("noreply@x.example"),
        contact("spam@x.example"),
        contact("sara@x.example"),
        contact("flaky@x.example"),
      ]),
      listMessages: vi.fn(async (_a: string, _f: string) => junkMail),
      search: vi.fn(async (a: string, q: string) => {
        if (failing.includes(q)) throw { code: "network", message: "down" };
        return where[`${a}:${q}`] ?? [];
      }),
    };
  }
  const accounts = [
    { id: "a1", junk: "Junk" },
    { id: "a2", junk: null },
  ];
  const from = (folder: string, email: string) => message(1, { folder, from: { name: null, email } });

  it("drops automated senders and senders seen only in junk, keeps the rest in order", async () => {
    const s = sources(
      {
        "a1:Junk": [from("Junk", "spam@x.example"), from("Junk", "SARA@x.example"), from("Junk", "flaky@x.example"), from("Junk", "stranger@x.example")],
        "a1:spam@x.example": [from("Junk", "spam@x.example")],
        // sara was written to from the other account: the junk copy does not count against her
        "a2:sara@x.example": [message(2, { folder: "Sent", to: [{ name: null, email: "Sara@X.example" }] })],
      },
      ["flaky@x.example"],
    );
    const list = await frequentContacts(s, accounts);
    expect(list.map((c) => c.email)).toEqual(["ali@x.example", "sara@x.example", "flaky@x.example"]);
    // only the junk folder is listed, and only noted contacts are searched, in every account
    expect(s.listMessages.mock.calls).toEqual([["a1", "Junk"]]);
    expect(new Set(s.search.mock.calls.map((c) => c[1]))).toEqual(new Set(["spam@x.example", "sara@x.example", "flaky@x.example"]));
    expect(s.search).toHaveBeenCalledTimes(6);
  });

  it("does not count a search hit that does not hold the address, and survives failing listings", async () => {
    const s = sources({ "a1:spam@x.example": [message(3, { folder: "INBOX", from: { name: null, email: "other@x.example" } })] });
    s.listMessages.mockResolvedValueOnce([from("Junk", "spam@x.example")]);
    expect((await frequentContacts(s, accounts)).map((c) => c.email)).not.toContain("spam@x.example");
    s.listMessages.mockRejectedValueOnce(new Error("gone"));
    s.listContacts.mockRejectedValueOnce(new Error("gone"));
    expect(await frequentContacts(s, accounts)).toEqual([]);
  });

  it("checks at most the first 30 noted addresses", async () => {
    const many = Array.from({ length: 40 }, (_, i) => contact(`u${i}@x.example`));
    const s = {
      listContacts: async () => many,
      listMessages: async () => many.map((c) => from("Junk", c.email)),
      search: vi.fn(async () => [] as MessageSummary[]),
    };
    const list = await frequentContacts(s, [{ id: "a1", junk: "Junk" }]);
    expect(s.search).toHaveBeenCalledTimes(30);
    expect(list.map((c) => c.email)).toEqual(many.slice(30).map((c) => c.email));
  });
});

describe("entries and the selection", () => {
  const book: AddressBook = {
    people: [person("p-1", { name: "Ali Hassan", emails: ["ali@x.example"], jobTitle: "Lead", company: "Acme" }), person("p-2", { emails: ["bare@x.example"] })],
    groups: [],
  };
  it("labels a person by name and work, an address by the saved person, else the recent name", () => {
    expect(personEntry(book.people[0])).toMatchObject({ key: "p:p-1", label: "Ali Hassan", second: "Lead · Acme" });
    expect(personEntry(book.people[1])).toMatchObject({ label: "bare@x.example", second: "bare@x.example" });
    const names = new Map([["new@x.example", "Nour"]]);
    expect(addressEntry("ALI@x.example", book, names)).toMatchObject({ key: "p:p-1", label: "Ali Hassan", second: "ALI@x.example" });
    expect(addressEntry("bare@x.example", book, names)).toMatchObject({ key: "p:p-2", label: "bare@x.example", second: "" });
    expect(addressEntry("New@x.example", book, names)).toMatchObject({ key: "e:new@x.example", label: "Nour", second: "New@x.example", person: null });
    expect(addressEntry("x@x.example", book, names)).toMatchObject({ label: "x@x.example", second: "" });
  });

  it("hides a selection the entries leave out and shows it again when they hold it", () => {
    const entries = book.people.map(personEntry);
    const sel = { kind: "person" as const, id: "p-2" };
    expect(shownSelection(sel, entries)).toBe(sel);
    expect(shownSelection(sel, entries.slice(0, 1))).toBeNull();
    expect(shownSelection({ kind: "email", email: "ALI@x.example" }, [addressEntry("zz@x.example", book, new Map())])).toBeNull();
  });

  it("dials only digits and plus", () => {
    expect(telHref("+964 (770) 123-45 67 ext")).toBe("tel:+9647701234567");
  });
});

describe("recent messages of a contact", () => {
  it("searches the first three addresses, merges, drops repeats, keeps the newest eight", async () => {
    const at = (uid: number, folder = "INBOX") => message(uid, { folder });
    const search = vi.fn(async (q: string) => {
      if (q === "a") return [at(1), at(2), at(3), at(4), at(5)];
      if (q === "b") return [at(5), at(6), at(7), at(8), at(9, "Sent")];
      throw new Error("down");
    });
    const found = await recentMessages(search, ["a", "b", "c", "d"]);
    expect(search.mock.calls.map((c) => c[0])).toEqual(["a", "b", "c"]);
    expect(found.map((m) => m.uid)).toEqual([9, 8, 7, 6, 5, 4, 3, 2]);
  });
});

describe("book changes of the screen", () => {
  const book: AddressBook = {
    people: [person("p-1", { name: "Ali", emails: ["ali@x.example", "ali2@x.example"] }), person("p-2", { name: "Sara", emails: ["sara@x.example"] })],
    groups: [
      { id: "g-1", name: "Team", members: ["sara@x.example", "ALI2@x.example", "omar@x.example"] },
      { id: "g-2", name: "Other", members: ["ali@x.example"] },
    ],
  };

  it("deletes a person with every address from every group", () => {
    const next = deletePerson(book, "p-1");
    expect(next.people.map((p) => p.id)).toEqual(["p-2"]);
    expect(next.groups.map((g) => g.members)).toEqual([["sara@x.example", "omar@x.example"], []]);
  });

  it("puts a removed member back at its former position, unless the group is gone or has it again", () => {
    for (const [email, at] of [["sara@x.example", 0], ["ali2@x.example", 1], ["omar@x.example", 2]] as const) {
      const pos = memberPosition(book, "g-1", email);
      expect(pos).toBe(at);
      const removed = removeMember(book, "g-1", email);
      expect(removed.groups[0].members).toHaveLength(2);
      expect(restoreMember(removed, "g-1", email, pos).groups[0].members.map((m) => m.toLowerCase())).toEqual([
        "sara@x.example",
        "ali2@x.example",
        "omar@x.example",
      ]);
    }
    const removed = removeMember(book, "g-1", "sara@x.example");
    const again = { ...removed, groups: removed.groups.map((g) => (g.id === "g-1" ? { ...g, members: [...g.members, "SARA@x.example"] } : g)) };
    expect(restoreMember(again, "g-1", "sara@x.example", 0)).toBe(again);
    const gone = { ...removed, groups: removed.groups.slice(1) };
    expect(restoreMember(gone, "g-1", "sara@x.example", 0)).toBe(gone);
  });
});

describe("the contact editor's rules", () => {
  const book: AddressBook = {
    people: [
      person("p-1", { name: "Ali", emails: ["ali@x.example", "ali2@x.example"], phones: ["+964 770"], company: "Acme", notes: "old" }),
      person("p-2", { name: "Sara", emails: ["sara@x.example"], company: "Beta", jobTitle: "CTO", favorite: true, notes: "met in May" }),
    ],
    groups: [{ id: "g-1", name: "Team", members: ["omar@x.example", "ali2@x.example"] }],
  };
  const ids = () => "p-new";

  it("cleans a new person and keeps an edited one's id and mark", () => {
    const draft = { ...emptyDraft(), name: "  Layla   Haddad ", emails: ["  ", " layla@x.example", "LAYLA@x.example"], phones: ["(0770) 12-3", "0770 123", " "] };
    const { book: next, id } = saveContact(book, draft, null, ids);
    expect(id).toBe("p-new");
    expect(next.people[2]).toEqual(person("p-new", { name: "Layla Haddad", emails: ["layla@x.example"], phones: ["(0770) 12-3"] }));
    const edited = saveContact(book, { ...draftOf(book.people[1]), name: "Sara K" }, "p-2", ids);
    expect(edited.id).toBe("p-2");
    expect(edited.book.people[1]).toMatchObject({ id: "p-2", name: "Sara K", favorite: true });
  });

  it.each([
    ["changing the second address renames it in groups", ["ali@x.example", "ali.new@x.example"], ["omar@x.example", "ali.new@x.example"]],
    ["removing the last address row leaves groups as they were", ["ali@x.example"], ["omar@x.example", "ali2@x.example"]],
    ["an address kept elsewhere in the list is not renamed", ["ali2@x.example", "ali@x.example"], ["omar@x.example", "ali2@x.example"]],
  ])("%s", (_what, emails, members) => {
    const { book: next } = saveContact(book, { ...draftOf(book.people[0]), emails }, "p-1", ids);
    expect(next.groups[0].members).toEqual(members);
  });

  it("finds the other person holding a valid draft address, never the edited one", () => {
    expect(draftClash(book, { ...emptyDraft(), emails: ["x@", " SARA@x.example "] })).toMatchObject({ person: { id: "p-2" }, email: "SARA@x.example" });
    expect(draftClash(book, draftOf(book.people[0]), "p-1")).toBeNull();
    expect(draftClash(book, { ...emptyDraft(), emails: ["sara@x"] })).toBeNull();
  });

  it("merges a new contact into the saved one, whose values win", () => {
    const draft = { ...emptyDraft(), name: "S. K.", emails: ["new@x.example", "sara@x.example"], phones: ["123"], company: "Gamma", notes: "likes tea" };
    const result = mergeContact(book, draft, null, "p-2")!;
    expect(result.id).toBe("p-2");
    expect(result.book.people).toHaveLength(2);
    expect(result.book.people[1]).toEqual(
      person("p-2", { name: "Sara", emails: ["sara@x.example", "new@x.example"], phones: ["123"], company: "Beta", jobTitle: "CTO", favorite: true, notes: "met in May\nlikes tea" }),
    );
  });

  it("merges the other person into the edited one, whose values win, and removes the other", () => {
    const draft = { ...draftOf(book.people[0]), emails: ["ali@x.example", "ali.b@x.example", "sara@x.example"], company: "" };
    const result = mergeContact(book, draft, "p-1", "p-2")!;
    expect(result.id).toBe("p-1");
    expect(result.book.people).toEqual([
      person("p-1", {
        name: "Ali",
        emails: ["ali@x.example", "ali.b@x.example", "sara@x.example"],
        phones: ["+964 770"],
        company: "Beta",
        jobTitle: "CTO",
        favorite: true,
        notes: "old\nmet in May",
      }),
    ]);
    expect(result.book.groups[0].members).toEqual(["omar@x.example", "ali.b@x.example"]);
  });
});

describe("the group editor's rules", () => {
  const book: AddressBook = { people: [], groups: [{ id: "g-1", name: " team ", members: [] }] };
  it.each([
    ["", [], "ctErrGroupName", null, undefined],
    ["Team", [], "ctErrGroupTaken", null, undefined],
    ["Team", [], null, null, "g-1"],
    ["Friends", [{ name: null, email: "ok@x.example" }, { name: null, email: "not-an-address" }], null, "ctErrBadMembers", undefined],
  ])("%j with %j", (name, members, nameProblem, memberProblem, editing) => {
    expect(groupProblems(book, name, members, editing)).toEqual({ name: nameProblem, members: memberProblem });
  });

  it("keeps the id when editing, trims the name and makes members unique", () => {
    const members = [
      { name: "A", email: " a@x.example" },
      { name: null, email: "A@x.example" },
      { name: null, email: "b@x.example" },
    ];
    expect(saveGroup(book, "g-1", " Team ", members).book.groups).toEqual([{ id: "g-1", name: "Team", members: ["a@x.example", "b@x.example"] }]);
    const added = saveGroup(book, null, "New", [], () => "g-2");
    expect(added.id).toBe("g-2");
    expect(added.book.groups.map((g) => g.id)).toEqual(["g-1", "g-2"]);
  });
});
