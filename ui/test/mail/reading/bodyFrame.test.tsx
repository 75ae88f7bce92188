import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen } from "@testing-library/react";
import { BodyFrame, BODY_FRAME_SANDBOX } from "../../../src/mail/reading/BodyFrame";
import { resetThreadIdMemory } from "../../../src/mail/list/threading";

// jsdom has no size observation; the message bars only need it to exist.
beforeEach(() => {
  localStorage.clear();
  resetThreadIdMemory();
});
afterEach(cleanup);

describe("body frame", () => {
  it("never lets mail run script", () => {
    render(<BodyFrame document="<p>hi</p>" dark={false} title="(No subject)" openLink={() => undefined} />);
    const frame = screen.getByTitle("(No subject)") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe(BODY_FRAME_SANDBOX);
    expect(frame.getAttribute("sandbox")).not.toContain("allow-scripts");
  });
});
