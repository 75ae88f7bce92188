import { describe, expect, it } from "vitest";
import type { Folder, FolderRole } from "../../src/bridge/types";
import {
  dropLevelOrder,
  flattenFolderTree,
  moveFavoriteBy,
  moveFavoriteNextTo,
  moveFolderBy,
  moveFolderNextTo,
  removeFromFolderOrder,
  renameInFolderOrder,
  type FolderOrder,
} from "../../src/format/folderTree";

const folder = (path: string, parent: string | null = null, role: FolderRole | null = null): Folder => ({
  path,
  name: path.split("/").pop()!,
  delimiter: "/",
  parent,
  role,
  selectable: true,
  total: 0,
  unread: 0,
  keywords: true,
});

const folders = [
  folder("INBOX", null, "inbox"),
  folder("INBOX/Sent", "INBOX", "sent"),
  folder("Drafts", null, "drafts"),
  folder("Snoozed", null, "snoozed"),
  folder("Work"),
  folder("Work/B"),
  folder("Work/A", "Work"),
  folder("Work/C", "Work"),
  folder("Alpha"),
];
// Work/B has no parent set, so it sits at the top.

const view = (order?: FolderOrder[string]) =>
  flattenFolderTree(folders, order).map((r) => `${"  ".repeat(r.depth)}${r.folder.path}`);

describe("flattenFolderTree", () => {
  it("keeps role folders at the top, in role order, even below another folder", () => {
    // Work/B is named "B" and so sorts before Work.
    expect(view()).toEqual(["INBOX", "Snoozed", "Drafts", "INBOX/Sent", "Alpha", "Work/B", "Work", "  Work/A", "  Work/C"]);
  });

  it("places named paths first and ignores names of missing folders", () => {
    expect(view({ "": ["Work", "Gone", "Alpha"], Work: ["Work/C"] })).toEqual([
      "Work",
      "  Work/C",
      "  Work/A",
      "Alpha",
      "INBOX",
      "Snoozed",
      "Drafts",
      "INBOX/Sent",
      "Work/B",
    ]);
  });

  it("shows folders in a parent loop once, at the top", () => {
    const loop = [folder("X", "Y"), folder("Y", "X"), folder("Self", "Self")];
    const rows = flattenFolderTree(loop);
    expect(rows.map((r) => [r.folder.path, r.depth])).toEqual([
      ["Self", 0],
      ["X", 0],
      ["Y", 1],
    ]);
  });
});

describe("moving folders", () => {
  const rows = flattenFolderTree(folders);
  it("saves the whole level when a folder moves, and nothing at the ends", () => {
    const order: FolderOrder = {};
    expect(moveFolderBy(order, "acc", rows, "Work/C", -1)).toEqual({ acc: { Work: ["Work/C", "Work/A"] } });
    expect(moveFolderBy(order, "acc", rows, "INBOX", -1)).toBe(order);
    expect(moveFolderBy(order, "acc", rows, "Work", 1)).toBe(order);
    expect(moveFolderBy(order, "acc", rows, "Nope", 1)).toBe(order);
  });

  it("drops next to a sibling but not onto another level or itself", () => {
    const order: FolderOrder = {};
    expect(moveFolderNextTo(order, "acc", rows, "Work/B", "INBOX", "before")).toEqual({
      acc: { "": ["Work/B", "INBOX", "Snoozed", "Drafts", "INBOX/Sent", "Alpha", "Work"] },
    });
    expect(moveFolderNextTo(order, "acc", rows, "Work/A", "Alpha", "after")).toBe(order);
    expect(moveFolderNextTo(order, "acc", rows, "Alpha", "Alpha", "after")).toBe(order);
    expect(moveFolderNextTo(order, "acc", rows, "Alpha", "INBOX/Sent", "after")).toBe(order);
  });

  it("forgets a level's list, and the account when none is left", () => {
    const order: FolderOrder = { acc: { Work: ["Work/C"] } };
    expect(dropLevelOrder(order, "acc", "Work")).toEqual({});
    expect(dropLevelOrder(order, "acc", "Other")).toBe(order);
  });
});

describe("renames and deletions", () => {
  const order: FolderOrder = {
    acc: { "": ["Work", "Work-old", "Alpha"], Work: ["Work/B", "Work/A"], "Work/A": ["Work/A/x"], "Work-old": ["Work-old/y"] },
  };

  it("follows a rename under the delimiter but not a look-alike prefix", () => {
    expect(renameInFolderOrder(order, "acc", "Work", "Jobs", "/")).toEqual({
      acc: { "": ["Jobs", "Work-old", "Alpha"], Jobs: ["Jobs/B", "Jobs/A"], "Jobs/A": ["Jobs/A/x"], "Work-old": ["Work-old/y"] },
    });
    expect(renameInFolderOrder(order, "other", "Work", "Jobs", "/")).toBe(order);
  });

  it("removes a deleted folder, its descendants and its children's order", () => {
    expect(removeFromFolderOrder(order, "acc", "Work", "/")).toEqual({
      acc: { "": ["Work-old", "Alpha"], "Work-old": ["Work-old/y"] },
    });
    expect(removeFromFolderOrder({ acc: { Work: ["Work/A"] } }, "acc", "Work", "/")).toEqual({});
  });
});

describe("favourites", () => {
  const f = (path: string) => ({ accountId: "a", path });
  const favs = [f("INBOX"), f("Hidden"), f("Sent"), f("Drafts")];
  const visible = (x: { path: string }) => x.path !== "Hidden";

  it("swaps with the next visible favourite, leaving hidden ones in place", () => {
    expect(moveFavoriteBy(favs, visible, f("INBOX"), 1).map((x) => x.path)).toEqual(["Sent", "Hidden", "INBOX", "Drafts"]);
    expect(moveFavoriteBy(favs, visible, f("INBOX"), -1)).toBe(favs);
  });

  it("drops before or after a target, unchanged when the order stays", () => {
    expect(moveFavoriteNextTo(favs, f("Drafts"), f("INBOX"), "before").map((x) => x.path)).toEqual(["Drafts", "INBOX", "Hidden", "Sent"]);
    expect(moveFavoriteNextTo(favs, f("INBOX"), f("Hidden"), "before")).toBe(favs);
    expect(moveFavoriteNextTo(favs, f("Nope"), f("INBOX"), "after")).toBe(favs);
  });
});
