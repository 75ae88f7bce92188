import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { useState } from "react";
import { TimeField } from "../../src/ui/DateTimeFields";
import { textsFor } from "../../src/texts/translate";

afterEach(cleanup);

function Held({ lang, changes }: { lang: string; changes: string[] }) {
  const [value, setValue] = useState("");
  return (
    <FluentProvider theme={webLightTheme}>
      <TimeField
        value={value}
        lang={lang}
        t={textsFor(lang)}
        onChange={(v) => {
          changes.push(v);
          setValue(v);
        }}
      />
      <button>next</button>
    </FluentProvider>
  );
}

function type(input: HTMLElement, text: string) {
  act(() => input.focus());
  for (let i = 1; i <= text.length; i++) {
    fireEvent.keyDown(input, { key: text[i - 1] });
    fireEvent.change(input, { target: { value: text.slice(0, i) } });
  }
}

describe("TimeField", () => {
  it.each([
    ["en", "2:35 pm", "14:35", "Pick or type a time"],
    ["ar", "13:45", "13:45", textsFor("ar")("timePlaceholder")],
  ])("keeps a typed time when the user leaves with Tab or Enter (%s)", async (lang, typed, expected, placeholder) => {
    for (const key of ["Tab", "Enter"]) {
      const changes: string[] = [];
      render(<Held lang={lang} changes={changes} />);
      const input = screen.getByPlaceholderText(placeholder);
      type(input, typed);
      // the list is open and has made one of its options active by now
      expect(await screen.findByRole("listbox")).toBeTruthy();
      fireEvent.keyDown(input, { key });
      act(() => input.blur());
      expect(changes.at(-1)).toBe(expected);
      expect(changes).not.toContain("00:00");
      cleanup();
    }
  });

  it("sets the time of an option reached with the arrow keys or clicked", async () => {
    const changes: string[] = [];
    render(<Held lang="en" changes={changes} />);
    const input = screen.getByPlaceholderText("Pick or type a time");
    type(input, "9");
    fireEvent.keyDown(input, { key: "ArrowDown" });
    fireEvent.keyDown(input, { key: "Enter" });
    expect(changes.at(-1)).toBe("09:30");
    fireEvent.keyDown(input, { key: "ArrowDown", altKey: true });
    fireEvent.click(await screen.findByRole("option", { name: "3:30 PM" }));
    expect(changes.at(-1)).toBe("15:30");
    expect((input as HTMLInputElement).value).toBe("3:30 PM");
  });
});
