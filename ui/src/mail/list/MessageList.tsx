// The middle pane: the messages of the current folder or of a search, one row
// per message or per conversation, under date headings.
import { useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type MouseEvent as ReactMouseEvent } from "react";
import { makeStyles, Spinner, tokens, useRestoreFocusTarget } from "@fluentui/react-components";
import { markLaunchStep } from "../../bridge/mailApi";
import { preloadDeferredParts } from "../../ui/deferred";
import { isMenuKey, menuKeyPoint, pointAt } from "../../ui/focus";
import type { MessageSummary } from "../../bridge/types";
import { folderLabel } from "../../format/format";
import { rowsOfThreads, type ListRow } from "./threading";
import { useMailShallow, useStore, useT } from "../../store/context";
import {
  currentFolder,
  filteredMessages,
  listKey,
  messageKey,
  selectionRowIndex,
  selectionSet,
  threadsEnabled,
  viewOf,
  visibleThreads,
  type ListInput,
  type MessageRef,
} from "../../store/views";
import { AutoReplyBanner } from "../../rules/AutoReplyDialog";
import { CutJobBanner } from "../../files/CutJobBanner";
import {
  checkboxesShown,
  criteriaChips,
  dragPayload,
  groupKeys,
  headingStarts,
  MESSAGES_DRAG_TYPE,
  nearEnd,
  nextListWidth,
  rowKey,
  type ShownRow,
} from "./listLogic";
import { MessageRowView, type RowCtx } from "./MessageRow";
import { EmptyList, ListNotices, SkeletonRows } from "./ListStates";
import { ListHead } from "./ListHead";
import { RowMenu, type MenuState } from "./RowMenu";

const useStyles = makeStyles({
  // The rows container keeps the focus; the row the keys act on carries the mark, so the
  // mark follows the selection instead of staying on a row that was clicked earlier.
  rows: {
    flex: 1,
    minHeight: 0,
    overflowY: "auto",
    outline: "none",
    ":focus [data-focus-row]": { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: "-2px" },
  },
  rowsUnmarked: { ":focus-visible": { outline: `2px solid ${tokens.colorStrokeFocus2}`, outlineOffset: "-2px" } },
  heading: {
    padding: "10px 12px 4px",
    fontSize: tokens.fontSizeBase200,
    fontWeight: tokens.fontWeightSemibold,
    color: tokens.colorNeutralForeground3,
  },
});

type Mode = "single" | "toggle" | "range";
const modeOf = (e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): Mode =>
  e.shiftKey ? "range" : e.ctrlKey || e.metaKey ? "toggle" : "single";

let firstRowsNoted = false;

// A row is at least this tall (compact density, two lines of text).
const LEAST_ROW_HEIGHT = 48;

/** How many rows the first paint needs to fill the window's height. */
function firstScreenRows(): number {
  const height = typeof window !== "undefined" && window.innerHeight > 0 ? window.innerHeight : 1080;
  return Math.ceil(height / LEAST_ROW_HEIGHT);
}
export function MessageList() {
  const store = useStore();
  const styles = useStyles();
  const { t, lang } = useT();
  const s = useMailShallow((x) => ({ ...viewOf(x), conversation: x.conversation, sync: x.sync }));
  const rowsBox = useRef<HTMLDivElement>(null);
  // A menu that closes with the focus in it (the rows' context menu, the ribbon's
  // Move to once its messages have gone) gives the focus back to the list.
  const restoreTarget = useRestoreFocusTarget();
  const [menu, setMenu] = useState<MenuState | null>(null);
  // The launch's first page: the rows the window can show are drawn first and
  // the rest of the page right after they are painted, so the inbox is on
  // screen sooner (each row is several components of the library).
  const [firstScreen, setFirstScreen] = useState<number | null>(() => (firstRowsNoted ? null : firstScreenRows()));

  const accountId = s.search?.accountId ?? s.current?.accountId ?? "";
  const account = s.accounts.find((a) => a.id === accountId);
  const { lists, search, current, tab, filter, categoryFilter, folders, accounts } = s;
  const focusedInbox = s.prefs.focusedInbox;
  const folder = useMemo(() => currentFolder({ folders, current }), [folders, current]);
  const threaded = threadsEnabled(s);
  const entry = s.current ? s.lists[listKey(s.current.accountId, s.current.folder)] : undefined;
  const searching = !!s.search;
  const role = folder?.role ?? null;
  const recipientsMode = !searching && (role === "sent" || role === "drafts");

  // The open message stays listed while a filter would hide it: only then does
  // opening another message change what is listed.
  const filtering = s.filter !== "all" || s.categoryFilter !== null;
  const openInFilter = filtering ? s.openUid : null;
  const openFolderInFilter = filtering ? s.openFolder : null;
  // The list is worked out again only when what it shows from changes, not on each selection.
  const listInput: ListInput = useMemo(
    () => ({ lists, search, current, tab, filter, categoryFilter, folders, accounts, openUid: openInFilter, openFolder: openFolderInFilter, prefs: { focusedInbox } }),
    [lists, search, current, tab, filter, categoryFilter, openInFilter, openFolderInFilter, focusedInbox, folders, accounts],
  );
  const flat = useMemo(() => (threaded ? [] : filteredMessages(listInput)), [threaded, listInput]);
  const threads = useMemo(() => (threaded ? visibleThreads(listInput) : []), [threaded, listInput]);
  const rows: ShownRow[] = useMemo(
    () => (threaded ? rowsOfThreads(threads, s.expandedThreads) : flat.map((message) => ({ kind: "flat" as const, message }))),
    [threaded, threads, flat, s.expandedThreads],
  );
  const keys = useMemo(() => groupKeys(rows, searching), [rows, searching]);
  const starts = headingStarts(keys);
  const sel = useMemo(() => selectionSet(s.selected), [s.selected]);
  const isSel = (m: MessageRef) => sel.has(messageKey(m.folder, m.uid));
  const wholeThreads = threaded ? threads.filter((x) => x.messages.every(isSel)).length : 0;
  const checkboxes = checkboxesShown(threaded, s.selected, s.openUid !== null, wholeThreads, !!s.conversation);

  // Row handlers read the store when they run, so they stay the same between
  // renders and a row redraws only when its own inputs change.
  const openMenu = useCallback(
    (target: { x: number; y: number } | HTMLElement, refs: MessageRef[], row: ShownRow) => {
      const selectedNow = selectionSet(store.getState().selected);
      const whole = refs.every((r) => selectedNow.has(messageKey(r.folder, r.uid)));
      if (!whole) {
        if (row.kind === "thread") store.selectThread(row.thread.id, "single");
        else store.select(row.message.uid, "single", row.message.folder);
      }
      const chosen = whole ? store.getState().selected : refs;
      const anchor =
        target instanceof HTMLElement
          ? (() => {
              const r = target.getBoundingClientRect();
              return pointAt(r.left + r.width / 2, r.bottom);
            })()
          : pointAt(target.x, target.y);
      setMenu({ target: anchor, refs: chosen });
    },
    [store],
  );

  const compact = s.prefs.density === "compact";
  const snoozedPath = s.folders[accountId]?.find((f) => f.role === "snoozed")?.path ?? null;
  const ctx: RowCtx = useMemo(
    () => ({
      accountId,
      ownEmail: account?.email ?? "",
      recipientsMode,
      compact,
      senderImages: s.prefs.senderImages,
      previewText: s.prefs.previewText,
      checkboxes,
      snoozedPath,
      t,
      lang,
      openMenu,
    }),
    [accountId, account?.email, recipientsMode, compact, s.prefs.senderImages, s.prefs.previewText, checkboxes, snoozedPath, t, lang, openMenu],
  );

  // The launch's last step: rows on screen (once per page load, after they are painted).
  useEffect(() => {
    if (firstRowsNoted || rows.length === 0) return;
    firstRowsNoted = true;
    requestAnimationFrame(() => {
      markLaunchStep("first rows");
      setTimeout(() => {
        setFirstScreen(null);
        // the rest of the window's scripts, now that the inbox is on screen
        preloadDeferredParts();
      }, 0);
    });
  }, [rows.length]);

  // back to the top when what is listed changes
  useEffect(() => {
    rowsBox.current?.scrollTo?.({ top: 0 });
  }, [s.current?.accountId, s.current?.folder, s.tab, s.search?.query]);

  // The row the arrow keys moved to stays in sight, whichever way they went.
  const keyRow = threaded
    ? selectionRowIndex(s, rows as ListRow<MessageSummary>[])
    : rows.findIndex((r) => r.kind === "flat" && r.message.uid === s.openUid && r.message.folder === s.openFolder);
  const keyRowId = keyRow >= 0 ? rowKey(rows[keyRow]) : null;
  const rowSelected = (row: ShownRow) =>
    row.kind === "thread" ? row.thread.messages.every(isSel) : row.kind === "message" ? s.selected.length === 1 && isSel(row.message) : isSel(row.message);
  // with nothing open (after Select all, say) the first selected row is where the keys are
  const markAt = keyRow >= 0 ? keyRow : rows.findIndex(rowSelected);
  useEffect(() => {
    if (keyRow < 0) return;
    const el = rowsBox.current?.querySelectorAll(':scope > div > [role="listitem"]')[keyRow];
    el?.scrollIntoView?.({ block: "nearest" });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only when the row itself changes, not when the list moves around it
  }, [keyRowId]);

  const onScroll = () => {
    const el = rowsBox.current;
    if (!el || searching || !s.current) return;
    if (nearEnd(el.scrollTop, el.clientHeight, el.scrollHeight)) void store.loadList(s.current.accountId, s.current.folder, true);
  };

  const onRowClick = useCallback(
    (e: ReactMouseEvent, row: ShownRow) => {
      const mode = modeOf(e);
      if (row.kind === "thread") store.selectThread(row.thread.id, mode);
      else store.select(row.message.uid, mode, row.message.folder);
    },
    [store],
  );
  const onDragStart = useCallback(
    (e: DragEvent, row: ShownRow) => {
      const now = store.getState();
      const payload = dragPayload(row, now.current, !!now.search, now.selected);
      if (!payload) {
        e.preventDefault();
        return;
      }
      e.dataTransfer.setData(MESSAGES_DRAG_TYPE, JSON.stringify(payload));
      e.dataTransfer.effectAllowed = "move";
    },
    [store],
  );
  const onToggleThread = useCallback((id: string) => store.toggleThread(id), [store]);

  const onRowsKey = (e: React.KeyboardEvent) => {
    if (isMenuKey(e)) {
      e.preventDefault();
      const st = store.getState();
      if (st.selected.length === 0) return;
      const first = rowsBox.current?.querySelector('[data-selected]') as HTMLElement | null;
      if (!first) return;
      const { x, y } = menuKeyPoint(first);
      setMenu({ target: pointAt(x, y), refs: st.selected });
    }
  };

  const allVisible = () => (threaded ? threads.flatMap((x) => x.messages) : flat).map((m) => ({ folder: m.folder, uid: m.uid }));

  const loading = searching ? s.search!.loading : !!entry?.loading && (entry?.items.length ?? 0) === 0;
  const empty = !loading && rows.length === 0;
  const sync = s.sync[accountId];
  const searchChips = s.search ? criteriaChips(s.search.criteria, t, lang) : [];

  const widthStyle: React.CSSProperties =
    // beside the reading pane the list gives way first, down to its least width, so the message keeps room to read
    s.prefs.readingPane === "right" ? { width: s.prefs.listWidth, flexShrink: 1 } : { flex: 1, minWidth: 300 };

  return (
    <>
      <section
        aria-label={s.search ? t("searchResults") : folder ? folderLabel(folder, t) : t("folders")}
        style={{
          ...widthStyle,
          minWidth: 300,
          minHeight: 0,
          display: "flex",
          flexDirection: "column",
          background: tokens.colorNeutralBackground1,
          borderRadius: tokens.borderRadiusLarge,
          overflow: "hidden",
        }}
      >
        <ListHead view={s} folder={folder} account={account} searchChips={searchChips} rowsBox={rowsBox} allVisible={allVisible} />

        <AutoReplyBanner />
        <CutJobBanner />

        <div
          ref={rowsBox}
          {...restoreTarget}
          data-message-list=""
          role="list"
          tabIndex={0}
          aria-busy={loading}
          onScroll={onScroll}
          onKeyDown={onRowsKey}
          className={[styles.rows, markAt < 0 && styles.rowsUnmarked].filter(Boolean).join(" ")}
        >
          <ListNotices sync={sync} listError={searching ? null : (entry?.error ?? null)} />
          {loading ? (
            <SkeletonRows t={t} />
          ) : empty ? (
            <EmptyList search={s.search} searchChips={searchChips} />
          ) : (
            (firstScreen === null ? rows : rows.slice(0, firstScreen)).map((row, i) => {
              const m = row.kind === "thread" ? row.thread.latest : row.message;
              const key = rowKey(row);
              const selected = rowSelected(row);
              const current =
                row.kind === "thread"
                  ? s.conversation?.id === row.thread.id
                  : s.openUid === row.message.uid && s.openFolder === row.message.folder;
              return (
                <div key={key}>
                  {starts[i] && (
                    <div className={styles.heading} aria-hidden>
                      {t(keys[i])}
                    </div>
                  )}
                  <MessageRowView
                    row={row}
                    message={m}
                    thread={row.kind === "flat" ? undefined : row.thread}
                    ctx={ctx}
                    selected={selected}
                    current={current}
                    marked={i === markAt}
                    expanded={row.kind === "thread" && s.expandedThreads.includes(row.thread.id)}
                    onClick={onRowClick}
                    onDragStart={onDragStart}
                    onToggleThread={onToggleThread}
                  />
                </div>
              );
            })
          )}
          {!searching && entry?.loading && entry.items.length > 0 && (
            <div style={{ padding: 8, display: "flex", justifyContent: "center" }}>
              <Spinner size="tiny" label={t("loading")} />
            </div>
          )}
        </div>
      </section>
      {s.prefs.readingPane === "right" && <ListWidthHandle listWidth={s.prefs.listWidth} />}
      <RowMenu
        menu={menu}
        onClosed={() => setMenu(null)}
        rowsBox={rowsBox}
        accountId={accountId}
        threads={threaded ? threads : null}
        listed={s.search?.results ?? entry?.items ?? []}
        conversation={s.conversation}
        folders={s.folders[accountId]}
        snoozedPath={snoozedPath}
      />
    </>
  );
}

/** The edge between the list and the reading pane beside it, dragged to set the list's width. */
function ListWidthHandle({ listWidth }: { listWidth: number }) {
  const store = useStore();
  const drag = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      style={{ width: 8, margin: "0 -8px", cursor: "col-resize", flexShrink: 0, zIndex: 1 }}
      onPointerDown={(e) => {
        drag.current = { x: e.clientX, width: listWidth };
        (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      }}
      onPointerMove={(e) => {
        if (!drag.current) return;
        const dir = document.documentElement.dir === "rtl" ? "rtl" : "ltr";
        store.setPrefs({ listWidth: nextListWidth(drag.current.width, drag.current.x, e.clientX, dir) });
      }}
      onPointerUp={() => (drag.current = null)}
    />
  );
}
