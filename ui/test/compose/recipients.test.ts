import { describe, expect, it } from "vitest";
import { addAddresses, buildSuggestions, chooseSuggestion, readTyped, shownSuggestions } from "../../src/compose/recipients";
import type { AddressBook } from "../../src/people/addressBook";

const person = (id: string, name: string, emails: string[], company = "") => ({ id, name, emails, phones: [], company, jobTitle: "", notes: "", favorite: false });
const book: AddressBook = {
  people: [
    person("p1", "Sara Ali", ["sara@example.com", "sara@work.example"]),
    person("p2", "", ["omar@acme.example"], "Acme"),
    person("p3", "Zaid", ["zaid@example.com"], "Acme"),
  ],
  groups: [1, 2, 3, 4].map((n) => ({ id: `g${n}`, name: `Team ${n}`, members: ["sara@example.com", "new@example.com"] })),
};
const contact = (email: string, name: string | null = null) => ({ email, name, count: 1, lastUsed: "" });

describe("typing in the recipient field", () => {
  it.each([
    ["sara@example.com,", { add: [{ name: null, email: "sara@example.com" }] }],
    ["sara@example.com;  ", { add: [{ name: null, email: "sara@example.com" }] }],
    ['"Ali, Sara" <sara@example.com>', { query: '"Ali, Sara" <sara@example.com>' }],
    ['"Ali, Sara', { query: '"Ali, Sara' }],
    ['"Ali, Sara" <sara@example.com>,', { add: [{ name: "Ali, Sara", email: "sara@example.com" }] }],
    ['"Ali \\" x,', { query: '"Ali \\" x,' }],
    ["a@x.io; b@x.io; c@x.io;", { add: ["a@x.io", "b@x.io", "c@x.io"].map((email) => ({ name: null, email })) }],
    ["a@x.io; b@x.io", { query: "a@x.io; b@x.io" }],
    ["sara", { query: "sara" }],
  ])("%j", (text, want) => {
    expect(readTyped(text)).toEqual(want);
  });

  it("adds each address once, compared in lower case", () => {
    const value = [{ name: null, email: "Sara@Example.com" }];
    const next = addAddresses(value, [{ name: null, email: "sara@example.com" }, { name: null, email: "b@x.io" }, { name: "B", email: "B@x.io" }]);
    expect(next.map((a) => a.email)).toEqual(["Sara@Example.com", "b@x.io"]);
  });
});

describe("suggestions", () => {
  it("shows at most three groups and eight rows in all, without repeating an address", () => {
    const many = Array.from({ length: 10 }, (_, i) => contact(`t${i}@team.example`));
    const list = buildSuggestions(" TEAM ", book, [contact("sara@example.com"), ...many]);
    expect(list.filter((s) => s.kind === "group")).toHaveLength(3);
    expect(list).toHaveLength(8);
    expect(new Set(list.map((s) => s.value.toLowerCase())).size).toBe(8);
  });

  it("offers all addresses of a person whose company matches, named by the person", () => {
    const list = buildSuggestions("acme", book, []);
    expect(list.map((s) => (s.kind === "address" ? [s.name, s.email] : s.value))).toEqual([
      ["omar@acme.example", "omar@acme.example"],
      ["Zaid", "zaid@example.com"],
    ]);
  });

  it("hides chosen addresses but not groups, and is empty for a blank query", () => {
    const list = buildSuggestions("sara", book, []);
    expect(shownSuggestions(list, [{ name: null, email: "SARA@example.com" }]).map((s) => s.value)).toEqual(["sara@work.example"]);
    expect(buildSuggestions("   ", book, [])).toEqual([]);
  });

  it("a group adds its members once with the book's names; a chosen address is removed", () => {
    const value = [{ name: null, email: "SARA@example.com" }];
    const group = buildSuggestions("team 1", book, [])[0];
    const added = chooseSuggestion(value, group, book, [contact("new@example.com", "Newcomer")]);
    expect(added).toEqual([value[0], { name: "Newcomer", email: "new@example.com" }]);
    const removed = chooseSuggestion(added, { kind: "address", value: "new@example.com", name: null, email: "new@example.com" }, book, []);
    expect(removed).toEqual(value);
  });
});
