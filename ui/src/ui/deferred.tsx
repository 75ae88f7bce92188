// Parts of a window that its first screen never shows (the editor, People, the
// settings and rules dialogs) are built into scripts of their own. The window's
// first script then parses and runs less before the inbox is on screen; each part
// is fetched when it is first needed, and all of them once the first screen is up,
// so that opening one later finds it ready.
import { useEffect, useSyncExternalStore, type ComponentType } from "react";

export interface DeferredPart<P> {
  /** Renders the part once its script is in; nothing before. */
  Part: ComponentType<P & { needed?: boolean }>;
  /** Fetches the part's script (once); resolves when it can be shown. */
  load: () => Promise<void>;
}

const everyLoad: (() => Promise<void>)[] = [];
let preloadStarted = false;

/**
 * A component whose script is fetched apart from the window's first one. While
 * `needed` (the default) the part's script is fetched on mount; a part mounted
 * with `needed` false (a closed dialog) waits for `preloadDeferredParts`.
 */
export function deferredPart<P extends object>(load: () => Promise<ComponentType<P>>): DeferredPart<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const listeners = new Set<() => void>();
  const start = (): Promise<void> =>
    (loading ??= load().then(
      (component) => {
        loaded = component;
        listeners.forEach((l) => l());
      },
      (error: unknown) => {
        // A later need tries again rather than keeping the part away for good.
        loading = null;
        console.error("a part of the window could not be loaded", error);
      },
    ));
  const subscribe = (listener: () => void) => {
    listeners.add(listener);
    return () => void listeners.delete(listener);
  };
  const current = () => loaded;
  function Part({ needed = true, ...props }: P & { needed?: boolean }) {
    const Loaded = useSyncExternalStore(subscribe, current, current);
    useEffect(() => {
      if (needed && !Loaded) void start();
    }, [needed, Loaded]);
    return Loaded ? <Loaded {...(props as P)} /> : null;
  }
  everyLoad.push(start);
  return { Part, load: start };
}

/** Fetches every deferred part, one after another so the window stays responsive; once per page. */
export function preloadDeferredParts(): void {
  if (preloadStarted) return;
  preloadStarted = true;
  void everyLoad.reduce((before, load) => before.then(load), Promise.resolve());
}
