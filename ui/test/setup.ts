import { configure } from "@testing-library/react";

// A ceiling for the look-ups that wait for a state (findBy…, waitFor), not a
// wait: they resolve as soon as the state holds. The library's default of one
// second is less than a dialog's focus trap can take to settle when every core
// of the machine is busy.
configure({ asyncUtilTimeout: 30_000 });

// jsdom has no ResizeObserver; the component library only needs one to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
