import { describe, expect, it } from "vitest";
import { acceptsFolderDrop, folderCount, lastDescendantIndex } from "../../../src/mail/folders/folderLogic";
import { flattenFolderTree } from "../../../src/format/folderTree";
import { folder } from "../../mailFixtures";

describe("folder pane", () => {
  it.each([
    ["drafts", { total: 4, unread: 1 }, 4],
    ["sent", { total: 4, unread: 1 }, 0],
    ["junk", { total: 4, unread: 1 }, 1],
    [null, { total: 4, unread: 2 }, 2],
  ] as const)("a %s folder counts %o as %i", (role, counts, n) => {
    expect(folderCount({ role, ...counts })).toBe(n);
  });

  const folders = [
    folder("INBOX", "inbox"),
    folder("A"),
    folder("A/x", null, { parent: "A" }),
    folder("A/y", null, { parent: "A" }),
    folder("B"),
    folder("INBOX/Sent", "sent", { parent: "INBOX" }),
  ];
  const rows = flattenFolderTree(folders);

  it("shows a role folder under the inbox at the top level", () => {
    const sent = rows.find((r) => r.folder.path === "INBOX/Sent")!;
    expect(sent.depth).toBe(0);
  });

  it.each([
    ["siblings of one level", { list: "tree", accountId: "a", path: "A" }, { list: "tree", accountId: "a", path: "B" }, true],
    ["another level", { list: "tree", accountId: "a", path: "A/x" }, { list: "tree", accountId: "a", path: "B" }, false],
    ["another account", { list: "tree", accountId: "b", path: "A" }, { list: "tree", accountId: "a", path: "B" }, false],
    ["itself", { list: "tree", accountId: "a", path: "A" }, { list: "tree", accountId: "a", path: "A" }, false],
    ["favourites of two accounts", { list: "favorites", accountId: "b", path: "X" }, { list: "favorites", accountId: "a", path: "B" }, true],
    ["tree onto favourites", { list: "tree", accountId: "a", path: "A" }, { list: "favorites", accountId: "a", path: "B" }, false],
  ] as const)("a folder drop between %s is %s", (_n, dragged, target, ok) => {
    expect(acceptsFolderDrop(dragged, target, rows)).toBe(ok);
  });

  it("draws an after line under the target's last subfolder", () => {
    const at = rows.findIndex((r) => r.folder.path === "A");
    expect(rows[lastDescendantIndex(rows, at)].folder.path).toBe("A/y");
    const b = rows.findIndex((r) => r.folder.path === "B");
    expect(lastDescendantIndex(rows, b)).toBe(b);
  });
});
