// The command bar above the mail view: the Home, View and Help tabs.
import { useLayoutEffect, useRef, useState } from "react";
import {
  Button,
  makeStyles,
  Menu,
  MenuItem,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  Tab,
  TabList,
  tokens,
  Toolbar,
} from "@fluentui/react-components";
import {
  Archive20Regular,
  ArrowClockwise20Regular,
  Clock20Regular,
  ArrowSort20Regular,
  Chat20Regular,
  Delete20Regular,
  Flag20Regular,
  FolderArrowRight20Regular,
  Globe20Regular,
  Mail20Regular,
  MailRead20Regular,
  PanelLeft20Regular,
  PanelRight20Regular,
  Pin20Regular,
  ShieldError20Regular,
  Tag20Regular,
  TextDensity20Regular,
  WeatherMoon20Regular,
  WeatherSunny20Regular,
  Filter20Regular,
  LayoutColumnTwo20Regular,
  Info20Regular,
  Keyboard20Regular,
  MoreHorizontal20Regular,
  Print20Regular,
  Save20Regular,
} from "@fluentui/react-icons";
import { folderLabel } from "../format/format";
import { flattenFolderTree } from "../format/folderTree";
import { useMail, useMailShallow, useStore, useT } from "../store/context";
import type { MailState } from "../store/mailStore";
import { currentFolder, type MessageRef } from "../store/views";
import { CategoryMenu } from "../categories/Categories";
import { Tip, useDark } from "../ui/common";
import { HomeNewMail, HomeReplies, MessageTab } from "./RibbonCompose";
import { SnoozeMenu } from "../schedule/Snooze";
import { printableOpenMessage, printOpenMessage, saveOpenMessageAs } from "../mail/reading/printDocument";
import { deferredPart } from "../ui/deferred";
import { homeTargets } from "./homeTargets";

// The Insert tab works on the editor and comes with its script (see ui/deferred).
const Insert = deferredPart(() => import("./RibbonInsert").then((m) => m.InsertTab));
import { Cmd, Divider } from "../ui/ribbonParts";
import type { TextKey } from "../texts/en";

const useStyles = makeStyles({
  // commands keep their width so that an overflow shows and compact mode can take over
  row: { overflowX: "auto", scrollbarWidth: "none", minHeight: "40px", flexWrap: "nowrap", padding: "0 4px", "> *": { flexShrink: 0 } },
});

function MenuCmd({ icon, label, compact, disabled, children }: { icon: React.ReactElement; label: string; compact: boolean; disabled?: boolean; children: React.ReactNode }) {
  return (
    <Menu>
      <MenuTrigger disableButtonEnhancement>
        <Tip content={label} relationship={compact ? "label" : "description"}>
          <Button appearance="subtle" icon={icon} disabled={disabled} aria-label={label} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
            {compact ? undefined : label}
          </Button>
        </Tip>
      </MenuTrigger>
      <MenuPopover>
        <MenuList>{children}</MenuList>
      </MenuPopover>
    </Menu>
  );
}

/** Categorize: the category menu for the targets, or a disabled command that says why not. */
function CategorizeCmd({ targets, accountId, compact, reason }: { targets: MessageRef[]; accountId: string; compact: boolean; reason?: string }) {
  const { t } = useT();
  const label = t("categorize");
  if (targets.length === 0 || reason) return <Cmd icon={<Tag20Regular />} label={label} compact={compact} disabled reason={reason} />;
  return (
    <CategoryMenu
      refs={targets}
      accountId={accountId}
      trigger={
        <Tip content={label} relationship={compact ? "label" : "description"}>
          <Button appearance="subtle" icon={<Tag20Regular />} aria-label={label} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
            {compact ? undefined : label}
          </Button>
        </Tip>
      }
    />
  );
}

/** Snooze: the snooze menu for the targets, or a disabled command that says why not. */
function SnoozeCmd({ targets, compact, reason, inSnoozed }: { targets: MessageRef[]; compact: boolean; reason?: string; inSnoozed: boolean }) {
  const { t } = useT();
  const label = t("snooze");
  if (targets.length === 0 || reason) return <Cmd icon={<Clock20Regular />} label={label} compact={compact} disabled reason={reason} />;
  return (
    <SnoozeMenu
      refs={targets}
      inSnoozed={inSnoozed}
      trigger={
        <Tip content={label} relationship={compact ? "label" : "description"}>
          <Button appearance="subtle" icon={<Clock20Regular />} aria-label={label} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
            {compact ? undefined : label}
          </Button>
        </Tip>
      }
    />
  );
}

function HomeTab({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  const s = useMailShallow((x) => ({
    selected: x.selected,
    openUid: x.openUid,
    openFolder: x.openFolder,
    search: x.search,
    current: x.current,
    lists: x.lists,
    folders: x.folders,
    folderOrder: x.prefs.folderOrder,
    compose: x.compose !== null,
    details: x.details,
  }));
  const h = homeTargets(s);
  const none = h.targets.length === 0;
  const role = currentFolder(s)?.role ?? null;
  const accountId = s.search?.accountId ?? s.current?.accountId ?? null;
  const moveRows = accountId ? flattenFolderTree(s.folders[accountId] ?? [], s.folderOrder[accountId]).filter((r) => r.folder.selectable) : [];
  const keywordReason = h.keywordReason ? t("keywordsUnsupported") : undefined;
  const printable = printableOpenMessage(s);
  return (
    <>
      <HomeNewMail compact={compact} />
      <Divider />
      <Cmd icon={<Delete20Regular />} label={t("delete")} compact={compact} disabled={none} onClick={() => void store.remove(h.targets)} />
      <Cmd icon={<Archive20Regular />} label={t("archive")} compact={compact} disabled={none} onClick={() => void store.archive(h.targets)} />
      <MenuCmd icon={<ShieldError20Regular />} label={t("report")} compact={compact} disabled={none}>
        <MenuItem disabled={role === "junk"} onClick={() => void store.reportJunk(h.targets, true)}>
          {t("reportJunk")}
        </MenuItem>
        <MenuItem disabled={role !== "junk"} onClick={() => void store.reportJunk(h.targets, false)}>
          {t("notJunk")}
        </MenuItem>
      </MenuCmd>
      <MenuCmd icon={<FolderArrowRight20Regular />} label={t("moveTo")} compact={compact} disabled={none}>
        {moveRows.map((r) => (
          <MenuItem key={r.folder.path} style={{ paddingInlineStart: 12 + 16 * r.depth }} onClick={() => void store.moveTo(h.targets, r.folder.path)}>
            {folderLabel(r.folder, t)}
          </MenuItem>
        ))}
      </MenuCmd>
      <Divider />
      <HomeReplies compact={compact} />
      <Divider />
      <Cmd
        icon={h.allRead ? <Mail20Regular /> : <MailRead20Regular />}
        label={h.allRead ? t("markUnread") : t("markRead")}
        compact={compact}
        disabled={none}
        onClick={() => void store.setFlags(h.targets, { seen: !h.allRead })}
      />
      <Cmd icon={<Flag20Regular />} label={h.allFlagged ? t("unflag") : t("flag")} compact={compact} disabled={none} onClick={() => void store.setFlags(h.targets, { flagged: !h.allFlagged })} />
      <Cmd icon={<Pin20Regular />} label={h.allPinned ? t("unpin") : t("pin")} compact={compact} disabled={none} reason={keywordReason} onClick={() => void store.togglePin(h.targets)} />
      {accountId && <CategorizeCmd targets={h.targets} accountId={accountId} compact={compact} reason={keywordReason} />}
      <SnoozeCmd targets={h.targets} compact={compact} reason={keywordReason} inSnoozed={role === "snoozed"} />
      <Divider />
      <Cmd icon={<ArrowClockwise20Regular />} label={t("refresh")} iconOnly onClick={() => void store.syncAll()} />
      <MenuCmd icon={<MoreHorizontal20Regular />} label={t("more")} compact>
        <MenuItem icon={<Print20Regular />} disabled={!printable} onClick={() => printable && void printOpenMessage(store, printable.accountId, printable.msg)}>
          {t("print")}
        </MenuItem>
        <MenuItem icon={<Save20Regular />} disabled={!printable} onClick={() => printable && void saveOpenMessageAs(store, printable.accountId, printable.msg)}>
          {t("saveAsEml")}
        </MenuItem>
      </MenuCmd>
    </>
  );
}

function ViewTab({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t, lang } = useT();
  const dark = useDark();
  const prefs = useMail((s) => s.prefs);
  const radio = (name: string, value: string) => ({ checkedValues: { [name]: [value] } });
  return (
    <>
      <Cmd
        icon={dark ? <WeatherSunny20Regular /> : <WeatherMoon20Regular />}
        label={dark ? t("themeLight") : t("themeDark")}
        compact={compact}
        onClick={() => store.setPrefs({ theme: dark ? "light" : "dark" })}
      />
      <Menu {...radio("density", prefs.density)} onCheckedValueChange={(_, d) => store.setPrefs({ density: d.checkedItems[0] as "roomy" | "compact" })}>
        <ViewMenuTrigger icon={<TextDensity20Regular />} label={t("density")} compact={compact} />
        <MenuPopover>
          <MenuList>
            <MenuItemRadio name="density" value="roomy">
              {t("densityRoomy")}
            </MenuItemRadio>
            <MenuItemRadio name="density" value="compact">
              {t("densityCompact")}
            </MenuItemRadio>
          </MenuList>
        </MenuPopover>
      </Menu>
      <Menu {...radio("pane", prefs.readingPane)} onCheckedValueChange={(_, d) => store.setPrefs({ readingPane: d.checkedItems[0] as "right" | "bottom" | "off" })}>
        <ViewMenuTrigger icon={<LayoutColumnTwo20Regular />} label={t("readingPane")} compact={compact} />
        <MenuPopover>
          <MenuList>
            <MenuItemRadio name="pane" value="right">
              {t("readingRight")}
            </MenuItemRadio>
            <MenuItemRadio name="pane" value="bottom">
              {t("readingBottom")}
            </MenuItemRadio>
            <MenuItemRadio name="pane" value="off">
              {t("readingOff")}
            </MenuItemRadio>
          </MenuList>
        </MenuPopover>
      </Menu>
      <Cmd icon={<Filter20Regular />} label={t("focusedInbox")} compact={compact} active={prefs.focusedInbox} onClick={() => store.setPrefs({ focusedInbox: !prefs.focusedInbox })} />
      <Cmd icon={<Chat20Regular />} label={t("convView")} compact={compact} active={prefs.conversationView} onClick={() => store.setPrefs({ conversationView: !prefs.conversationView })} />
      <Menu {...radio("order", prefs.conversationOrder)} onCheckedValueChange={(_, d) => store.setPrefs({ conversationOrder: d.checkedItems[0] as "newestOnTop" | "oldestOnTop" })}>
        <ViewMenuTrigger icon={<ArrowSort20Regular />} label={t("convOrder")} compact={compact} />
        <MenuPopover>
          <MenuList>
            <MenuItemRadio name="order" value="newestOnTop">
              {t("convNewestOnTop")}
            </MenuItemRadio>
            <MenuItemRadio name="order" value="oldestOnTop">
              {t("convOldestOnTop")}
            </MenuItemRadio>
          </MenuList>
        </MenuPopover>
      </Menu>
      <Cmd
        icon={prefs.folderPaneOpen ? <PanelLeft20Regular /> : <PanelRight20Regular />}
        label={prefs.folderPaneOpen ? t("hideFolderPane") : t("showFolderPane")}
        compact={compact}
        onClick={() => store.setPrefs({ folderPaneOpen: !prefs.folderPaneOpen })}
      />
      <Divider />
      <Cmd icon={<Globe20Regular />} label={lang === "ar" ? "English" : "العربية"} compact={compact} onClick={() => store.setPrefs({ lang: lang === "ar" ? "en" : "ar" })} />
      <Cmd icon={<ArrowClockwise20Regular />} label={t("refresh")} compact={compact} onClick={() => void store.syncAll()} />
    </>
  );
}

function ViewMenuTrigger({ icon, label, compact }: { icon: React.ReactElement; label: string; compact: boolean }) {
  return (
    <MenuTrigger disableButtonEnhancement>
      <Tip content={label} relationship={compact ? "label" : "description"}>
        <Button appearance="subtle" icon={icon} aria-label={label} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
          {compact ? undefined : label}
        </Button>
      </Tip>
    </MenuTrigger>
  );
}

/** Compact mode: on when the commands overflow, off again once the row is as wide as when they did. */
export function nextCompact(compact: boolean, remembered: number, contentWidth: number, visibleWidth: number): { compact: boolean; remembered: number } {
  if (!compact) return contentWidth > visibleWidth + 1 ? { compact: true, remembered: contentWidth } : { compact, remembered };
  return visibleWidth >= remembered ? { compact: false, remembered: 0 } : { compact, remembered };
}

export function Ribbon() {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const ribbonTab = useMail((s) => s.ribbonTab);
  const view = useMail((s) => s.view);
  const lang = useMail((s) => s.prefs.lang);
  const folderPaneOpen = useMail((s) => s.prefs.folderPaneOpen);
  const composing = useMail((s) => s.compose !== null);
  // A compose window has only the writing tabs.
  const popOut = useMail((s) => s.popOut !== null);
  const tab = popOut
    ? ribbonTab === "insert"
      ? "insert"
      : "message"
    : ribbonTab === "view" || ribbonTab === "help"
      ? ribbonTab
      : (ribbonTab === "message" || ribbonTab === "insert") && composing
        ? ribbonTab
        : "home";
  const row = useRef<HTMLDivElement>(null);
  const [mode, setMode] = useState({ compact: false, remembered: 0 });
  const modeRef = useRef(mode);
  modeRef.current = mode;

  // A mode already reset is kept as it is: a new object would draw the whole
  // ribbon a second time before its first paint.
  useLayoutEffect(() => {
    setMode((m) => (m.compact || m.remembered !== 0 ? { compact: false, remembered: 0 } : m));
  }, [tab, lang]);
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const check = () => {
      const next = nextCompact(modeRef.current.compact, modeRef.current.remembered, el.scrollWidth, el.clientWidth);
      if (next.compact !== modeRef.current.compact) setMode(next);
    };
    check();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(check);
    ro.observe(el);
    return () => ro.disconnect();
  });

  return (
    <div role="toolbar" aria-label={t("ribbonLabel")} style={{ background: tokens.colorNeutralBackground1, borderRadius: tokens.borderRadiusLarge, flexShrink: 0 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 4, padding: "2px 4px" }}>
        {!popOut && (
          <Tip content={folderPaneOpen ? t("hideFolderPane") : t("showFolderPane")} relationship="label">
            <Button
              appearance="subtle"
              icon={<PanelLeft20Regular />}
              disabled={view !== "mail"}
              onClick={() => store.setPrefs({ folderPaneOpen: !folderPaneOpen })}
            />
          </Tip>
        )}
        <TabList size="small" selectedValue={tab} onTabSelect={(_, d) => store.setRibbonTab(d.value as MailState["ribbonTab"])}>
          {!popOut && <Tab value="home">{t("tabHome")}</Tab>}
          {(composing || popOut) && <Tab value="message">{t("tabMessage")}</Tab>}
          {(composing || popOut) && <Tab value="insert">{t("tabInsert")}</Tab>}
          {!popOut && <Tab value="view">{t("tabView")}</Tab>}
          {!popOut && <Tab value="help">{t("tabHelp")}</Tab>}
        </TabList>
      </div>
      <Toolbar ref={row} className={styles.row} size="small">
        {tab === "home" ? (
          <HomeTab compact={mode.compact} />
        ) : tab === "message" ? (
          <MessageTab compact={mode.compact} />
        ) : tab === "insert" ? (
          <Insert.Part compact={mode.compact} />
        ) : tab === "help" ? (
          <HelpTab compact={mode.compact} />
        ) : (
          <ViewTab compact={mode.compact} />
        )}
      </Toolbar>
    </div>
  );
}

/**
 * The rows of the shortcuts table: the keys, then the text key of what they do.
 */
export const SHORTCUT_ROWS: readonly (readonly [string, TextKey])[] = [
  ["Ctrl+N", "scNew"],
  ["Ctrl+Enter", "scSend"],
  ["Ctrl+Z", "undoSendLabel"],
  ["Ctrl+R", "scReply"],
  ["Ctrl+Shift+R", "scReplyAll"],
  ["Ctrl+F", "scForward"],
  ["Ctrl+P", "scPrint"],
  ["Ctrl+Q", "scRead"],
  ["Ctrl+U", "scUnread"],
  ["Delete", "scDelete"],
  ["Insert", "scFlag"],
  ["↑ / ↓", "scNext"],
  ["← / →", "scThread"],
];

function HelpTab({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  return (
    <>
      <Cmd icon={<Info20Regular />} label={t("about")} compact={compact} onClick={() => store.openSettings(true)} />
      <Popover positioning={{ position: "below", align: "start" }} withArrow>
        <PopoverTrigger disableButtonEnhancement>
          <Tip content={t("shortcuts")} relationship={compact ? "label" : "description"}>
            <Button appearance="subtle" icon={<Keyboard20Regular />} aria-label={t("shortcuts")} style={compact ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}>
              {compact ? undefined : t("shortcuts")}
            </Button>
          </Tip>
        </PopoverTrigger>
        <PopoverSurface aria-label={t("shortcuts")}>
          <table data-shortcuts style={{ borderCollapse: "collapse" }}>
            <tbody>
              {SHORTCUT_ROWS.map(([keys, text]) => (
                <tr key={keys}>
                  <td style={{ padding: "4px 12px", paddingInlineStart: 0 }}>{t(text)}</td>
                  <td style={{ padding: "4px 0" }}>
                    <kbd dir="ltr" style={{ fontFamily: tokens.fontFamilyMonospace, unicodeBidi: "isolate", whiteSpace: "nowrap" }}>
                      {keys}
                    </kbd>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </PopoverSurface>
      </Popover>
    </>
  );
}
