// Files dragged onto the compose form: the two zones it marks while a drag is
// over it, and where a drop goes (pictures into the body, the rest attached).
import { useRef, useState, type DragEvent, type RefObject } from "react";
import { makeStyles, mergeClasses, tokens } from "@fluentui/react-components";
import type { EditorView } from "@tiptap/pm/view";
import { ActiveEditor } from "./editor/activeEditor";
import { carriesFiles, dropFilesIntoCompose, filesOf, mayHoldPictures, pastedPictures } from "./editor/files";
import { insertPictureFiles } from "./editor/pictures";
import type { MailStore } from "../store/mailStore";
import { useT } from "../store/context";

export type ComposeDropTarget = "attach" | "body" | null;

/** The counter and target after a drag event; the counter never goes below 0. */
export function nextDragState(
  state: { count: number; target: ComposeDropTarget },
  kind: "enter" | "over" | "leave" | "drop",
  target: Exclude<ComposeDropTarget, null>,
): { count: number; target: ComposeDropTarget } {
  if (kind === "enter") return { count: state.count + 1, target };
  if (kind === "over") return { count: state.count, target };
  if (kind === "drop") return { count: 0, target: null };
  const count = Math.max(0, state.count - 1);
  return { count, target: count === 0 ? null : state.target };
}

const useStyles = makeStyles({
  zone: {
    position: "absolute",
    inset: "4px",
    zIndex: 5,
    pointerEvents: "none",
    display: "flex",
    flexDirection: "column",
    alignItems: "center",
    justifyContent: "center",
    gap: "4px",
    textAlign: "center",
    padding: "8px",
    borderRadius: tokens.borderRadiusLarge,
    border: `2px dashed ${tokens.colorNeutralStroke1}`,
    // opaque, so the zone's words never mix with the fields under it
    backgroundColor: tokens.colorNeutralBackground1,
    color: tokens.colorNeutralForeground2,
    fontSize: tokens.fontSizeBase300,
  },
  current: {
    border: `2px dashed ${tokens.colorBrandStroke1}`,
    backgroundColor: tokens.colorBrandBackground2,
    color: tokens.colorBrandForeground1,
    fontWeight: tokens.fontWeightSemibold,
  },
  hint: { fontWeight: tokens.fontWeightRegular, fontSize: tokens.fontSizeBase200 },
});

/** The zone a drag marks: drawn over its area while a drag of files is over the form. */
export function DropZone({ kind, target }: { kind: "attach" | "body"; target: ComposeDropTarget }) {
  const styles = useStyles();
  const { t } = useT();
  if (target === null) return null;
  return (
    <div data-pevo-drop-zone={kind} data-current={target === kind ? "" : undefined} className={mergeClasses(styles.zone, target === kind && styles.current)}>
      {kind === "attach" ? (
        <span>{t("dropFilesHere")}</span>
      ) : (
        <>
          <span>{t("dropPicturesHere")}</span>
          <span className={styles.hint}>{t("dropBodyOthers")}</span>
        </>
      )}
    </div>
  );
}

const inside = (area: RefObject<HTMLElement | null>, node: EventTarget | null) =>
  !!area.current && node instanceof Node && area.current.contains(node);

/** The drag handlers of the form and the zone they mark. */
export function useComposeDrop(store: MailStore, bodyArea: RefObject<HTMLElement | null>, sending: boolean) {
  const [state, setState] = useState<{ count: number; target: ComposeDropTarget }>({ count: 0, target: null });
  const live = useRef(state);
  const apply = (next: typeof state) => {
    live.current = next;
    setState((s) => (s.count === next.count && s.target === next.target ? s : next));
  };
  const targetOf = (e: DragEvent) => (inside(bodyArea, e.target) && mayHoldPictures(e.dataTransfer) ? "body" : "attach");
  const handlers = {
    onDragEnter(e: DragEvent) {
      if (!carriesFiles(e.dataTransfer)) return;
      apply(nextDragState(live.current, "enter", targetOf(e)));
    },
    onDragOver(e: DragEvent) {
      if (!carriesFiles(e.dataTransfer) || sending) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = "copy";
      apply(nextDragState(live.current, "over", targetOf(e)));
    },
    onDragLeave(e: DragEvent) {
      if (!carriesFiles(e.dataTransfer)) return;
      apply(nextDragState(live.current, "leave", "attach"));
    },
    onDrop(e: DragEvent) {
      if (!carriesFiles(e.dataTransfer)) return;
      apply(nextDragState(live.current, "drop", "attach"));
      if (e.defaultPrevented || store.getState().compose?.sending) return;
      const files = filesOf(e.dataTransfer);
      if (files.length === 0) return;
      e.preventDefault();
      const editor = ActiveEditor.get().editor;
      const place = inside(bodyArea, e.target) ? "body" : "other";
      const position = place === "body" && editor && !editor.isDestroyed ? (editor.view.posAtCoords({ left: e.clientX, top: e.clientY })?.pos ?? null) : null;
      void dropFilesIntoCompose(store, editor, files, place, position, store.getState().prefs.lang);
    },
  };
  return { handlers, target: sending ? null : state.target };
}

/** The editor's paste rule: a paste of bare picture files inserts them as pictures. */
export function pastePictures(view: EditorView, event: ClipboardEvent): boolean {
  const files = pastedPictures(event.clipboardData);
  const editor = ActiveEditor.get().editor;
  if (files.length === 0 || !editor || editor.view !== view) return false;
  event.preventDefault();
  void insertPictureFiles(editor, files);
  return true;
}
