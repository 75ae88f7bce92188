import { afterEach, describe, expect, it } from "vitest";
import { cleanup, screen } from "@testing-library/react";
import { Ribbon } from "../../src/ribbon/Ribbon";
import { startedStore } from "../mailFixtures";
import { withStore } from "../withStore";

afterEach(cleanup);

describe("the ribbon's name", () => {
  it.each([
    ["en", "Ribbon"],
    ["ar", "شريط الأوامر"],
  ] as const)("in %s the toolbar is named %s", async (lang, name) => {
    const { store } = await startedStore({}, { lang });
    withStore(store, <Ribbon />, { followLanguage: true });
    expect(screen.getByRole("toolbar", { name })).toBeTruthy();
  });
});
