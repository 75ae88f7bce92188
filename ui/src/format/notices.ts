// Short notices: any code publishes on the window's bus; the host shows them.

export type NoticeIntent = "info" | "success" | "warning" | "error";

export interface Notice {
  title: string;
  body?: string;
  intent?: NoticeIntent;
  action?: { label: string; run: () => void };
}

export type NoticeListener = (notice: Notice) => void;

export class ToastBus {
  private listeners: NoticeListener[] = [];

  subscribe(listener: NoticeListener): () => void {
    this.listeners.push(listener);
    return () => {
      this.listeners = this.listeners.filter((l) => l !== listener);
    };
  }

  publish(notice: Notice): void {
    for (const l of [...this.listeners]) l(notice);
  }
}

/** The bus of this window; notices never cross windows. */
export const toastBus = new ToastBus();

export function showToast(notice: Notice): void {
  toastBus.publish(notice);
}

export function toastTimeout(hasAction: boolean, intent: NoticeIntent | undefined): number {
  if (hasAction) return 10_000;
  return intent === "error" ? 8_000 : 4_000;
}

/** Whole seconds left until a deadline, rounded up and never below 1; 0 without one. */
export function secondsLeft(deadline: number | null | undefined, now: number): number {
  if (deadline === null || deadline === undefined) return 0;
  return Math.max(1, Math.ceil((deadline - now) / 1000));
}
