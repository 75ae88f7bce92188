// The native shell's script interface. The shell injects `window.ostrelShell`
// into the top frame of every window before the page's own script runs; this
// module is the only place that reads it, so tests can put a fake in its place.

export interface CloseRequestEvent {
  preventDefault(): void;
}

export interface ShellWindow {
  /** "main", "compose-<id>", … */
  readonly label: string;
  onCloseRequested(
    handler: (event: CloseRequestEvent) => void | Promise<void>,
  ): Promise<() => void>;
  destroy(): Promise<void>;
  /** undefined or 0 removes the badge. */
  setBadgeCount(count?: number): Promise<void>;
  startDragging(): Promise<void>;
  toggleMaximize(): Promise<void>;
}

export interface ShellNotification {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<"granted" | "denied" | "default">;
  sendNotification(options: { title: string; body?: string }): void;
}

export interface ShellOpener {
  openUrl(url: string): Promise<void>;
}

export interface OstrelShell {
  /** Resolves with the command's JSON result; rejects with the failure value
   *  unchanged: a {code, message} command error or the shell's own plain text. */
  invoke(cmd: string, args?: object): Promise<unknown>;
  /** Events addressed to this window; resolves once registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly window: ShellWindow;
  readonly notification: ShellNotification;
  readonly opener: ShellOpener;
  /** Notes a step of the launch in the native log ("first rows"); absent in older shells. */
  mark?(step: string): Promise<void>;
}

declare global {
  interface Window {
    ostrelShell?: OstrelShell;
  }
}

let override: OstrelShell | null = null;

/** The shell of this window. Throws when the page runs outside the application. */
export function shell(): OstrelShell {
  if (override) return override;
  const s = typeof window !== "undefined" ? window.ostrelShell : undefined;
  if (!s) throw new Error("The desktop shell is not available");
  return s;
}

/** Tests put a fake shell in place; null restores the injected one. */
export function setShellForTesting(fake: OstrelShell | null): void {
  override = fake;
}
