import { describe, expect, it } from "vitest";
import {
  checkPerson,
  groupByLetter,
  groupMemberAddresses,
  importPeople,
  mergePerson,
  normalizeAddressBook,
  renameInGroups,
  splitName,
  uniqueEmails,
  uniquePhones,
  type Person,
} from "../../src/people/addressBook";

const person = (over: Partial<Person>): Person => ({
  id: "p-1", name: "", emails: [], phones: [], company: "", jobTitle: "", notes: "", favorite: false, ...over,
});

describe("normalising a loaded book", () => {
  it("gives a repeated id a new one and drops people with neither name nor address", () => {
    const book = normalizeAddressBook({
      people: [
        { id: "p-a", name: " Ali ", emails: [" ali@x.org ", "ALI@x.org", 4], favorite: "yes" },
        { id: "p-a", name: "Sara" },
        { id: "p-b", phones: ["+964 770 123"] },
        "junk",
      ],
      groups: [{ id: "p-a", name: "Team", members: ["a@x.org", "A@X.org", 3] }, { name: "  " }],
      extra: true,
    });
    expect(book.people.map((p) => [p.name, p.emails, p.favorite])).toEqual([
      ["Ali", ["ali@x.org"], false],
      ["Sara", [], false],
    ]);
    expect(book.people[0].id).toBe("p-a");
    expect(book.people[1].id).toMatch(/^p-[0-9a-z]{12}$/);
    expect(book.groups).toHaveLength(1);
    expect(book.groups[0].id).toMatch(/^g-[0-9a-z]{12}$/);
    expect(book.groups[0].members).toEqual(["a@x.org"]);
    expect(Object.keys(book)).toEqual(["people", "groups"]);
    expect(normalizeAddressBook([1])).toEqual({ people: [], groups: [] });
  });

  it("treats addresses and phone numbers by their keys", () => {
    expect(uniqueEmails([" A@x.org", "a@X.ORG ", "", "b@x.org"])).toEqual(["A@x.org", "b@x.org"]);
    expect(uniquePhones(["+964 (770) 123-45", "+96477012345", "ext. A", "EXT. a", "x1"])).toEqual(["+964 (770) 123-45", "ext. A", "x1"]);
  });
});

describe("merging", () => {
  it("keeps existing values, joins lists and does not repeat contained notes", () => {
    const merged = mergePerson(
      person({ id: "p-9", name: "Ali", emails: ["ali@x.org"], notes: "Met in Basra\r\nLikes tea", favorite: true }),
      person({ name: "Ali Hassan", company: "Acme", emails: ["ALI@x.org", "a2@x.org"], phones: ["1"], notes: "Met in Basra\nLikes tea" }),
    );
    expect(merged).toEqual(
      person({ id: "p-9", name: "Ali", company: "Acme", emails: ["ali@x.org", "a2@x.org"], phones: ["1"], notes: "Met in Basra\r\nLikes tea", favorite: true }),
    );
    expect(mergePerson(person({ notes: "" }), person({ notes: "new" })).notes).toBe("new");
    expect(mergePerson(person({ notes: " old " }), person({ notes: "new" })).notes).toBe("old\nnew");
  });

  it("imports into the first owner and takes the shared address from the second", () => {
    const book = normalizeAddressBook({
      people: [
        { id: "p-1", name: "One", emails: ["one@x.org"] },
        { id: "p-2", name: "Two", emails: ["two@x.org", "shared@x.org"] },
        { id: "p-3", name: "Noaddr  Person" },
      ],
      groups: [],
    });
    let n = 0;
    const result = importPeople(
      book,
      [
        { name: "", emails: ["one@x.org", "shared@x.org", "bad address"], phones: [], company: "", jobTitle: "", notes: "" },
        { name: "noaddr person", emails: [], phones: ["5"], company: "", jobTitle: "", notes: "" },
        { name: "", emails: [], phones: [], company: "", jobTitle: "", notes: "" },
        { name: "New", emails: ["new@x.org"], phones: [], company: "", jobTitle: "", notes: "" },
      ],
      () => `p-new${++n}`,
    );
    expect([result.added, result.merged]).toEqual([2, 2]);
    const byId = Object.fromEntries(result.book.people.map((p) => [p.id, p]));
    expect(byId["p-1"].emails).toEqual(["one@x.org", "shared@x.org"]);
    expect(byId["p-2"].emails).toEqual(["two@x.org"]);
    expect(byId["p-3"].phones).toEqual(["5"]);
    expect(byId["p-new2"].emails).toEqual(["new@x.org"]);
    expect(book.people[1].emails).toEqual(["two@x.org", "shared@x.org"]);
  });
});

describe("an import merge that empties a person", () => {
  it("keeps the data of a nameless person whose only address moved to the first match", () => {
    const book = normalizeAddressBook({
      people: [
        { id: "p-1", name: "Xavier", emails: ["a@x.org"] },
        { id: "p-2", name: "", emails: ["b@x.org"], phones: ["+964 770 123 4567"], company: "Tigris", notes: "met in Basra", favorite: true },
        { id: "p-3", name: "", emails: ["c@x.org", "d@x.org"], phones: ["9"] },
      ],
      groups: [],
    });
    const blank = { name: "", phones: [], company: "", jobTitle: "", notes: "" };
    const result = importPeople(book, [
      { ...blank, emails: ["a@x.org", "b@x.org"] },
      { ...blank, emails: ["a@x.org", "c@x.org"] },
    ]);
    // what the next load keeps is what the user has
    const reloaded = normalizeAddressBook(JSON.parse(JSON.stringify(result.book)));
    expect(reloaded.people).toEqual([
      {
        id: "p-1",
        name: "Xavier",
        emails: ["a@x.org", "b@x.org", "c@x.org"],
        phones: ["+964 770 123 4567"],
        company: "Tigris",
        jobTitle: "",
        notes: "met in Basra",
        favorite: true,
      },
      // still holding an address of its own, the third keeps its phone itself
      { id: "p-3", name: "", emails: ["d@x.org"], phones: ["9"], company: "", jobTitle: "", notes: "", favorite: false },
    ]);
  });
});

describe("checks and groups", () => {
  it("checks a person", () => {
    expect(checkPerson({ name: " ", emails: [" "] })).toEqual({ empty: true, badEmails: [], ok: false });
    expect(checkPerson({ name: "A", emails: ["a@x.org", "", "nope"] })).toEqual({ empty: false, badEmails: [2], ok: false });
  });

  it("follows an address change in groups, unless the old address stays", () => {
    const groups = [{ id: "g-1", name: "T", members: ["old@x.org", "new@x.org", "keep@x.org"] }];
    expect(renameInGroups(groups, ["OLD@x.org"], ["new@x.org"])[0].members).toEqual(["new@x.org", "keep@x.org"]);
    expect(renameInGroups(groups, ["keep@x.org", "old@x.org"], ["old@x.org", "keep@x.org"])).toBe(groups);
    expect(renameInGroups(groups, ["old@x.org"], [""])).toBe(groups);
  });

  it("names members from the book, then from recent contacts", () => {
    const book = normalizeAddressBook({ people: [{ name: " Ali ", emails: ["ali@x.org"] }], groups: [] });
    const recent = new Map([["sara@x.org", "Sara"]]);
    expect(groupMemberAddresses({ id: "g", name: "T", members: ["ALI@x.org", "sara@x.org", "z@x.org"] }, book, recent)).toEqual([
      { name: "Ali", email: "ALI@x.org" },
      { name: "Sara", email: "sara@x.org" },
      { name: null, email: "z@x.org" },
    ]);
  });
});

describe("alphabetical index", () => {
  const names = ["Zed", "أحمد", "123 Corp", "émile", "بشرى", "Adam", "!Bang"];
  it("puts Arabic names first in Arabic, symbols last", () => {
    expect(groupByLetter(names, (n) => n, "ar").map((g) => [g.letter, g.items])).toEqual([
      ["ا", ["أحمد"]],
      ["ب", ["بشرى"]],
      ["A", ["Adam"]],
      ["E", ["émile"]],
      ["Z", ["Zed"]],
      ["#", ["!Bang", "123 Corp"]],
    ]);
  });
  it("puts Latin names first in English", () => {
    expect(groupByLetter(names, (n) => n, "en").map((g) => g.letter)).toEqual(["A", "E", "Z", "ا", "ب", "#"]);
  });
  it("splits names into family and given", () => {
    expect(splitName(" Ali  Hassan Kareem ")).toEqual({ family: "Kareem", given: "Ali Hassan" });
    expect(splitName("Ali")).toEqual({ family: "", given: "Ali" });
  });
});
