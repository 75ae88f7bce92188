// What the Home tab's commands act on: the selection, else the open message.
import { isPinned } from "../mail/keywords";
import { categoriesAllowed } from "../categories/categoryLogic";
import { baseMessages, type MessageRef, type ViewState } from "../store/views";

export interface HomeTargets {
  targets: MessageRef[];
  allRead: boolean;
  allFlagged: boolean;
  allPinned: boolean;
  keywordReason: boolean;
}

/** The messages the Home commands act on and the states their labels follow. */
/** What the Home commands read of the state. */
export type HomeInput = Pick<ViewState, "selected" | "openUid" | "openFolder" | "search" | "current" | "lists" | "folders">;

export function homeTargets(s: HomeInput): HomeTargets {
  const targets: MessageRef[] =
    s.selected.length > 0 ? s.selected : s.openUid !== null && s.openFolder !== null ? [{ folder: s.openFolder, uid: s.openUid }] : [];
  const shown = baseMessages(s).filter((m) => targets.some((r) => r.uid === m.uid && r.folder === m.folder));
  return {
    targets,
    allRead: shown.length > 0 && shown.every((m) => m.flags.seen),
    allFlagged: shown.length > 0 && shown.every((m) => m.flags.flagged),
    allPinned: shown.length > 0 && shown.every((m) => isPinned(m.flags)),
    keywordReason: targets.length > 0 && !categoriesAllowed(s, targets),
  };
}
