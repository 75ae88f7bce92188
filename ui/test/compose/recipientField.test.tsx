import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import type { Address } from "../../src/bridge/types";
import { RecipientField } from "../../src/compose/RecipientField";
import { avatarInitials } from "../../src/format/format";
import { flush, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

afterEach(cleanup);

function Held({ first }: { first: Address[] }) {
  const [value, setValue] = useState(first);
  return <RecipientField value={value} onChange={setValue} label="To" />;
}

const people: Address[] = [
  { name: "سارة أحمد", email: "sara@example.org" },
  { name: "Priya Raman", email: "priya@example.org" },
  { name: null, email: "omar@example.org" },
];

describe("recipient chips", () => {
  it.each(["ar", "en"] as const)("show the shared person initials (%s)", async (lang) => {
    const { store } = await startedStore({}, { lang });
    withStore(store, <Held first={people} />, { followLanguage: true });
    await act(flush);
    const shown = people.map((p) => {
      const chip = screen.getByText(p.name ?? p.email).closest("[title]") as HTMLElement;
      return chip.querySelector("[class*='fui-Avatar']")?.textContent ?? null;
    });
    expect(shown).toEqual(people.map((p) => avatarInitials(p.name || p.email)));
    expect(shown[0]).not.toBe("");
  });
});

describe("Backspace in an empty recipient field", () => {
  it("removes the last address, and again the one before it", async () => {
    const { store } = await startedStore();
    withStore(store, <Held first={people} />);
    await act(flush);
    const input = screen.getByRole("combobox", { name: "To" }) as HTMLInputElement;
    act(() => input.focus());
    for (const left of [2, 1]) {
      fireEvent.keyDown(document.activeElement!, { key: "Backspace" });
      await act(flush);
      expect(screen.queryAllByTitle(/@example\.org$/)).toHaveLength(left);
      expect(document.activeElement).toBe(input);
    }
  });
});
