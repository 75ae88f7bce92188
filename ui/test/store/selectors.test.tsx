import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, cleanup } from "@testing-library/react";
import { useMailShallow } from "../../src/store/context";
import { viewOf } from "../../src/store/views";
import { message, startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

beforeEach(() => localStorage.clear());
afterEach(() => cleanup());

describe("a screen reading several fields through a shallow selector", () => {
  it("draws again for a change of a field it reads, never for one elsewhere in the state", async () => {
    const { store } = await startedStore({ pages: { INBOX: [message(2), message(1)] } });
    const seen: unknown[] = [];
    function Probe() {
      const s = useMailShallow((x) => ({ ...viewOf(x), conversation: x.conversation }));
      seen.push(s);
      return null;
    }
    withStore(store, <Probe />);
    const drawn = seen.length;
    const first = seen[drawn - 1];

    act(() => store.openSettings(true));
    act(() => store.setRibbonTab("view"));
    act(() => store.openTemplates(true));
    expect(seen.length).toBe(drawn);

    act(() => store.setFilter("unread"));
    expect(seen.length).toBe(drawn + 1);
    expect(seen[drawn]).not.toBe(first);
    expect(seen[drawn]).toMatchObject({ filter: "unread" });
  });
});
