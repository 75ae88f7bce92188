import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { DateField } from "../../src/ui/DateTimeFields";
import { formatDateLong } from "../../src/format/dateTime";
import { textsFor } from "../../src/texts/translate";

afterEach(cleanup);

async function calendar(lang: string, value: string) {
  const t = textsFor(lang);
  render(
    <FluentProvider theme={webLightTheme} dir={lang === "ar" ? "rtl" : "ltr"}>
      <DateField value={value} lang={lang} t={t} onChange={() => undefined} />
    </FluentProvider>,
  );
  fireEvent.click(screen.getByRole("button", { name: t("pickDate") }));
  return screen.findByRole("gridcell", { name: formatDateLong(value, lang) });
}

const focusedDay = () => (document.activeElement as HTMLElement).getAttribute("data-pevo-day");

describe("the calendar's keys", () => {
  it.each([
    ["en", "ArrowRight", "2026-03-06"],
    ["en", "ArrowLeft", "2026-03-04"],
    ["ar", "ArrowRight", "2026-03-04"],
    ["ar", "ArrowLeft", "2026-03-06"],
    ["en", "ArrowDown", "2026-03-12"],
    ["ar", "ArrowUp", "2026-02-26"],
  ])("in %s, %s from 5 March moves to %s; the grid has one Tab stop", async (lang, key, day) => {
    const chosen = await calendar(lang, "2026-03-05");
    const stops = screen.getAllByRole("gridcell").filter((c) => c.tabIndex === 0);
    expect(stops).toEqual([chosen]);
    act(() => chosen.focus());
    fireEvent.keyDown(chosen, { key });
    await act(async () => undefined);
    expect(focusedDay()).toBe(day);
    expect(screen.getAllByRole("gridcell").filter((c) => c.tabIndex === 0).map((c) => c.getAttribute("data-pevo-day"))).toEqual([day]);
  });
});
