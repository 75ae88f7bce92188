import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { FluentProvider, webLightTheme } from "@fluentui/react-components";
import { ToastHost } from "../../src/shell/ToastHost";
import { showToast } from "../../src/format/notices";
import { textsFor } from "../../src/texts/translate";

const t = textsFor("en");
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const host = (pendingSends: { id: string; deadline: number }[] = []) => (
  <FluentProvider theme={webLightTheme}>
    <ToastHost t={t} lang="en" pendingSends={pendingSends} />
  </FluentProvider>
);

describe("ToastHost", () => {
  it("shows at most three notices, the same text twice when published twice", async () => {
    render(host());
    act(() => {
      for (const title of ["one", "two", "two", "four", "five"]) showToast({ title });
    });
    await screen.findAllByText("two");
    const shown = () => [...document.querySelectorAll(".fui-ToastTitle")].map((el) => el.textContent);
    expect(shown().sort()).toEqual(["one", "two", "two"]);
  });

  it("closes every notice on Escape inside the notice area", async () => {
    render(host());
    act(() => {
      showToast({ title: "alpha" });
      showToast({ title: "beta", action: { label: "Undo", run: () => undefined } });
    });
    await screen.findAllByText("alpha");
    fireEvent.keyDown(document.querySelector(".fui-ToastTitle")!, { key: "Escape" });
    await waitFor(() => expect(document.querySelectorAll(".fui-ToastTitle")).toHaveLength(0));
  });

  it("shows a countdown per waiting send and drops it when the send goes", async () => {
    // The clock stands still, so the text does not depend on how long the
    // first render takes; the countdown's own timer still runs.
    vi.useFakeTimers({ toFake: ["Date"] });
    const soon = Date.now() + 10_000;
    const view = render(host([{ id: "s1", deadline: soon }]));
    expect(await screen.findByText("Sending in 10 s…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Undo send" })).toBeTruthy();
    view.rerender(host([]));
    await waitFor(() => expect(screen.queryByText(/Sending in/)).toBeNull());
  });
});
