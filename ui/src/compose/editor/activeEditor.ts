// The compose editor shared with the ribbon: the editor and a counter raised on
// every transaction, so toolbars re-read their pressed states without
// subscribing to every keystroke themselves.
import { useSyncExternalStore } from "react";
import type { Editor } from "@tiptap/core";

type Listener = () => void;

function createActiveEditor() {
  let snapshot: { editor: Editor | null; tick: number } = { editor: null, tick: 0 };
  const listeners = new Set<Listener>();
  const emit = () => listeners.forEach((l) => l());
  return {
    get: () => snapshot,
    subscribe(l: Listener) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(editor: Editor | null) {
      snapshot = { editor, tick: snapshot.tick + 1 };
      emit();
    },
    bump() {
      snapshot = { ...snapshot, tick: snapshot.tick + 1 };
      emit();
    },
  };
}

export const ActiveEditor = createActiveEditor();

export function useActiveEditor() {
  return useSyncExternalStore(ActiveEditor.subscribe, ActiveEditor.get);
}
