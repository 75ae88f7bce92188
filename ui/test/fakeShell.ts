import { vi } from "vitest";
import type { OstrelShell } from "../src/bridge/shell";

/** A stand-in shell that records calls and lets a test deliver events. */
export function fakeShell(answers: Record<string, (args: never) => unknown> = {}) {
  const calls: { cmd: string; args: unknown }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const closeHandlers: ((e: { preventDefault(): void }) => unknown)[] = [];
  const shell = {
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      return answer ? answer(args as never) : null;
    }),
    listen: vi.fn(async (event: string, handler: (p: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    }),
    window: {
      label: "main",
      onCloseRequested: vi.fn(async (h: (e: { preventDefault(): void }) => unknown) => {
        closeHandlers.push(h);
        return () => closeHandlers.splice(closeHandlers.indexOf(h), 1);
      }),
      destroy: vi.fn(async () => undefined),
      setBadgeCount: vi.fn(async (_?: number) => undefined),
      startDragging: vi.fn(async () => undefined),
      toggleMaximize: vi.fn(async () => undefined),
    },
    notification: {
      isPermissionGranted: vi.fn(async () => false),
      requestPermission: vi.fn(async (): Promise<"granted" | "denied" | "default"> => "denied"),
      sendNotification: vi.fn(),
    },
    opener: { openUrl: vi.fn(async (_: string) => undefined) },
  };
  return {
    shell: shell as unknown as OstrelShell & typeof shell,
    calls,
    emit(event: string, payload: unknown) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    requestClose() {
      const event = { prevented: false, preventDefault() { this.prevented = true; } };
      return Promise.all(closeHandlers.map((h) => h(event))).then(() => event);
    },
  };
}
