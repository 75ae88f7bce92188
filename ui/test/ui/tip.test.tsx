import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Button, FluentProvider, Menu, MenuItem, MenuList, MenuPopover, MenuTrigger, webLightTheme } from "@fluentui/react-components";
import { Tip } from "../../src/ui/common";

afterEach(cleanup);

const turn = () => act(() => new Promise((r) => setTimeout(r, 20)));
const tip = () => screen.queryByRole("tooltip");

describe("tooltips", () => {
  function setup() {
    render(
      <FluentProvider theme={webLightTheme}>
        <Tip content="Theme" relationship="label" showDelay={0} hideDelay={0}>
          <Button>T</Button>
        </Tip>
      </FluentProvider>,
    );
    return screen.getByRole("button", { name: "Theme" });
  }

  it("closes on a click and stays closed while the clicked control keeps the focus", async () => {
    const button = setup();
    fireEvent.pointerEnter(button);
    await turn();
    expect(tip()?.textContent).toBe("Theme");
    fireEvent.pointerDown(button);
    fireEvent.focus(button);
    fireEvent.click(button);
    await turn();
    expect(tip()).toBeNull();
    // the focus that stays, or comes again, does not bring it back
    fireEvent.focus(button);
    await turn();
    expect(tip()).toBeNull();
    // leaving and coming back with the pointer does
    fireEvent.pointerLeave(button);
    fireEvent.pointerEnter(button);
    await turn();
    expect(tip()?.textContent).toBe("Theme");
    fireEvent.pointerLeave(button);
    await turn();
    expect(tip()).toBeNull();
  });

  it("shows on focus from the keyboard and closes when the key activates the control", async () => {
    const button = setup();
    fireEvent.focus(button);
    await turn();
    expect(tip()?.textContent).toBe("Theme");
    fireEvent.click(button); // Enter or Space on a button
    await turn();
    expect(tip()).toBeNull();
    fireEvent.blur(button);
    fireEvent.focus(button);
    await turn();
    expect(tip()?.textContent).toBe("Theme");
  });

  it("passes a menu trigger's props through to its control", async () => {
    render(
      <FluentProvider theme={webLightTheme}>
        <Menu>
          <MenuTrigger disableButtonEnhancement>
            <Tip content="More options" relationship="label">
              <Button>…</Button>
            </Tip>
          </MenuTrigger>
          <MenuPopover>
            <MenuList>
              <MenuItem>Delete</MenuItem>
            </MenuList>
          </MenuPopover>
        </Menu>
      </FluentProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "More options" }));
    await turn();
    expect(screen.getByRole("menuitem", { name: "Delete" })).toBeTruthy();
  });
});
