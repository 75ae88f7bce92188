// The top bar (launcher, product mark, search, announcements, account) and the
// narrow app bar beside the workspace.
import { useEffect, useMemo, useState, type KeyboardEvent } from "react";
import {
  Button,
  CounterBadge,
  Divider,
  makeStyles,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  SearchBox as FluentSearchBox,
  Text,
  tokens,
} from "@fluentui/react-components";
import {
  Alert24Regular,
  GridDots24Regular,
  History20Regular,
  Mail24Filled,
  Mail24Regular,
  People24Filled,
  People24Regular,
  Settings24Regular,
} from "@fluentui/react-icons";
import { startWindowDrag, toggleWindowMaximize } from "../bridge/mailApi";
import type { Announcement } from "../bridge/types";
import { localNumber } from "../format/format";
import { forgetSearches, formatSearchText, recentSearches } from "../mail/search/search";
import { dismissAnnouncements, dismissedAnnouncements } from "../store/storage";
import { useMail, useStore, useT } from "../store/context";
import { BrandMark, PersonAvatar, startEdge, Tip, useDark } from "../ui/common";
import { SearchPanel } from "../mail/search/SearchPanel";

const useStyles = makeStyles({
  header: {
    display: "flex",
    alignItems: "center",
    gap: "12px",
    paddingInlineStart: "4px",
    paddingInlineEnd: "12px",
    height: "48px",
    userSelect: "none",
    minWidth: 0,
  },
  icon: {
    minWidth: "40px",
    width: "40px",
    height: "40px",
    color: "inherit",
    ":hover": { backgroundColor: "rgba(255,255,255,.12)", color: "inherit" },
    ":hover:active": { backgroundColor: "rgba(255,255,255,.2)", color: "inherit" },
  },
  iconDark: { ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover } },
  appItem: {
    position: "relative",
    width: "40px",
    height: "40px",
    minWidth: "40px",
    borderRadius: tokens.borderRadiusMedium,
    color: tokens.colorNeutralForeground3,
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover, color: tokens.colorNeutralForeground2 },
  },
  appActive: {
    color: tokens.colorBrandForeground1,
    backgroundColor: tokens.colorNeutralBackground1,
    boxShadow: tokens.shadow2,
    "::before": {
      content: '""',
      position: "absolute",
      insetInlineStart: "-6px",
      top: "10px",
      bottom: "10px",
      width: "3px",
      borderRadius: "2px",
      backgroundColor: tokens.colorBrandBackground,
    },
  },
  recent: {
    position: "absolute",
    top: "calc(100% + 4px)",
    insetInlineStart: 0,
    insetInlineEnd: 0,
    zIndex: 1000,
    backgroundColor: tokens.colorNeutralBackground1,
    color: tokens.colorNeutralForeground1,
    boxShadow: tokens.shadow16,
    borderRadius: tokens.borderRadiusMedium,
    padding: "4px 0",
  },
  option: {
    display: "flex",
    alignItems: "center",
    gap: "8px",
    padding: "6px 12px",
    cursor: "pointer",
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
  },
  active: { backgroundColor: tokens.colorSubtleBackgroundSelected },
});

/** The next active option of the recent list for Down or Up; -1 is none, `count` the last option. */
export function stepRecentOption(active: number, count: number, key: "ArrowDown" | "ArrowUp"): number {
  const last = count; // the texts are 0..count-1, "Clear history" is count
  if (key === "ArrowDown") return active === -1 ? 0 : active >= last ? -1 : active + 1;
  return active === -1 ? last : active - 1;
}

export function unseenAnnouncements(list: readonly Announcement[], dismissed: readonly string[]): Announcement[] {
  return list.filter((a) => !dismissed.includes(String(a.id)));
}

function SearchBox() {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const search = useMail((s) => s.search);
  const accounts = useMail((s) => s.accounts);
  const current = useMail((s) => s.current);
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(-1);
  const [, bump] = useState(0);
  const searchId = search?.id ?? null;
  useEffect(() => {
    const s = store.getState().search;
    setText(s ? formatSearchText(s.criteria, lang) : "");
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the shown search, not each keystroke
  }, [searchId]);
  const accountId = search?.accountId ?? current?.accountId ?? accounts[0]?.id;
  const email = accounts.find((a) => a.id === accountId)?.email ?? "";
  const recent = email ? recentSearches(email) : [];
  const shown = open && text === "" && recent.length > 0;

  const choose = (index: number) => {
    if (index >= recent.length) {
      if (email) forgetSearches(email);
      setOpen(false);
      bump((n) => n + 1);
      return;
    }
    setText(recent[index]);
    setOpen(false);
    void store.runSearch(recent[index]);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (shown && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setActive((a) => stepRecentOption(a, recent.length, e.key as "ArrowDown" | "ArrowUp"));
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (shown && active >= 0) return choose(active);
      setOpen(false);
      void store.runSearch(text);
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (shown) setOpen(false);
      else {
        setText("");
        store.clearSearch();
        setOpen(true);
        setActive(-1);
      }
    }
  };

  return (
    <div style={{ position: "relative", width: "100%", maxWidth: 560 }}>
      <FluentSearchBox
        appearance="filled-lighter"
        aria-label={t("search")}
        placeholder={t("search")}
        value={text}
        style={{ width: "100%", maxWidth: "none", paddingInlineEnd: 36 }}
        dismiss={{ "aria-label": t("clearSearch") }}
        onFocus={() => {
          if (text === "") {
            setOpen(true);
            setActive(-1);
          }
        }}
        onBlur={() => setOpen(false)}
        onKeyDown={onKeyDown}
        onChange={(_, d) => {
          setText(d.value);
          if (d.value === "") {
            if (store.getState().search) store.clearSearch();
            setOpen(true);
            setActive(-1);
          } else setOpen(false);
        }}
      />
      <SearchPanel typed={text} setTyped={setText} onOpen={() => setOpen(false)} />
      {shown && (
        <div className={styles.recent} role="listbox" aria-label={t("advRecent")} onMouseDown={(e) => e.preventDefault()}>
          <Text size={200} weight="semibold" style={{ display: "block", padding: "4px 12px", color: tokens.colorNeutralForeground3 }}>
            {t("advRecent")}
          </Text>
          {recent.map((r, i) => (
            <div
              key={r}
              role="option"
              aria-selected={active === i}
              className={`${styles.option} ${active === i ? styles.active : ""}`}
              onClick={() => choose(i)}
            >
              <History20Regular />
              <span dir="auto" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", unicodeBidi: "isolate" }}>
                {r}
              </span>
            </div>
          ))}
          <div style={{ borderTop: `1px solid ${tokens.colorNeutralStroke2}`, margin: "4px 0" }} />
          <div
            role="option"
            aria-selected={active === recent.length}
            className={`${styles.option} ${active === recent.length ? styles.active : ""}`}
            style={{ color: tokens.colorBrandForeground1 }}
            onClick={() => choose(recent.length)}
          >
            {t("advClearHistory")}
          </div>
        </div>
      )}
    </div>
  );
}

function Announcements({ iconClass }: { iconClass: string }) {
  const { t, lang } = useT();
  const api = useMail((s) => s.api);
  const [list, setList] = useState<Announcement[]>([]);
  const [dismissed, setDismissed] = useState<string[]>(() => dismissedAnnouncements());
  useEffect(() => {
    if (!api) return;
    let live = true;
    api.announcements(lang).then(
      (a) => live && setList(Array.isArray(a) ? a : []),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [api, lang]);
  const unseen = unseenAnnouncements(list, dismissed);
  return (
    <Popover positioning={{ position: "below", align: "end" }} withArrow>
      <PopoverTrigger disableButtonEnhancement>
        <Tip content={t("notifications")} relationship="label">
          <Button appearance="transparent" className={iconClass} icon={<Alert24Regular />} style={{ position: "relative" }}>
            {unseen.length > 0 && (
              <CounterBadge
                color="danger"
                size="small"
                count={unseen.length}
                style={{ position: "absolute", top: 4, insetInlineEnd: 4 }}
                // the digits of the interface language
                overflowCount={Number.MAX_SAFE_INTEGER}
                aria-hidden
              >
                {localNumber(unseen.length, lang)}
              </CounterBadge>
            )}
          </Button>
        </Tip>
      </PopoverTrigger>
      <PopoverSurface>
        <div style={{ width: 320, maxHeight: 420, overflowY: "auto", display: "flex", flexDirection: "column", gap: 12 }}>
          <Text weight="semibold">{t("notifications")}</Text>
          {list.length === 0 && <Text>—</Text>}
          {list.map((a) => (
            <div key={String(a.id)}>
              <Text weight="semibold" block>
                {a.title}
              </Text>
              <Text size={200} block>
                {a.body}
              </Text>
              <Divider style={{ marginTop: 8 }} />
            </div>
          ))}
          {unseen.length > 0 && (
            <Button
              size="small"
              onClick={() => {
                const ids = list.map((a) => String(a.id));
                dismissAnnouncements(ids);
                setDismissed(ids);
              }}
            >
              {t("dismiss")}
            </Button>
          )}
        </div>
      </PopoverSurface>
    </Popover>
  );
}

export function AppHeader() {
  const store = useStore();
  const { t, lang } = useT();
  const dark = useDark();
  const styles = useStyles();
  const accounts = useMail((s) => s.accounts);
  const current = useMail((s) => s.current);
  const account = accounts.find((a) => a.id === current?.accountId) ?? accounts[0];
  const iconClass = `${styles.icon} ${dark ? styles.iconDark : ""}`;
  const drag = {
    "data-window-drag": true,
    onMouseDown: (e: React.MouseEvent) => {
      if (e.button === 0 && e.target === e.currentTarget) startWindowDrag();
    },
    onDoubleClick: (e: React.MouseEvent) => {
      if (e.target === e.currentTarget) toggleWindowMaximize();
    },
  };
  return (
    <header
      className={`${styles.header} pevo-header`}
      style={{
        backgroundColor: dark ? tokens.colorNeutralBackground2 : tokens.colorBrandBackground,
        color: dark ? tokens.colorNeutralForeground1 : tokens.colorNeutralForegroundOnBrand,
      }}
      {...drag}
    >
      <div style={{ display: "flex", alignItems: "center", gap: 8, width: 252, flexShrink: 0 }} {...drag}>
        <Menu>
          <MenuTrigger disableButtonEnhancement>
            <Tip content={t("apps")} relationship="label">
              <Button appearance="transparent" className={iconClass} icon={<GridDots24Regular />} />
            </Tip>
          </MenuTrigger>
          <MenuPopover>
            <MenuList>
              <MenuItem icon={<Mail24Regular />} onClick={() => store.setView("mail")}>
                {t("mail")}
              </MenuItem>
              <MenuItem icon={<People24Regular />} onClick={() => store.setView("people")}>
                {t("people")}
              </MenuItem>
            </MenuList>
          </MenuPopover>
        </Menu>
        <BrandMark width={38} color={dark ? tokens.colorNeutralForeground1 : "#FFFFFF"} />
        <span style={{ fontSize: 16, fontWeight: 600, lineHeight: "20px", whiteSpace: "nowrap" }} {...drag}>
          {t("appName")}
        </span>
      </div>
      <div style={{ flex: 1, minWidth: 0, display: "flex", justifyContent: "center" }} {...drag}>
        <SearchBox />
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 2, flexShrink: 0 }}>
        <Announcements iconClass={iconClass} />
        <Tip content={t("settings")} relationship="label">
          <Button appearance="transparent" className={iconClass} icon={<Settings24Regular />} onClick={() => store.openSettings(true)} />
        </Tip>
        {account && (
          <Menu positioning={{ position: "below", align: "end" }}>
            <MenuTrigger disableButtonEnhancement>
              <Button appearance="transparent" shape="circular" className={iconClass} aria-label={account.email}>
                <PersonAvatar name={account.displayName || account.email} address={account.email} size={32} />
              </Button>
            </MenuTrigger>
            <MenuPopover>
              <div style={{ display: "flex", gap: 12, alignItems: "center", padding: "8px 12px" }}>
                <PersonAvatar name={account.displayName || account.email} address={account.email} size={48} />
                <div style={{ minWidth: 0 }}>
                  <Text weight="semibold" block dir="auto" style={{ textAlign: startEdge(lang) }}>
                    {account.displayName || account.email}
                  </Text>
                  <Text size={200} block dir="ltr" style={{ textAlign: startEdge(lang) }}>
                    {account.email}
                  </Text>
                </div>
              </div>
              <Divider />
              <MenuList>
                <MenuItem onClick={() => store.openAddAccount(true)}>{t("addAccount")}</MenuItem>
                <MenuItem onClick={() => store.openSettings(true)}>{t("settings")}</MenuItem>
              </MenuList>
            </MenuPopover>
          </Menu>
        )}
      </div>
    </header>
  );
}

export function AppBar() {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const view = useMail((s) => s.view);
  const items = useMemo(
    () => [
      { id: "mail" as const, label: t("mail"), on: <Mail24Filled />, off: <Mail24Regular /> },
      { id: "people" as const, label: t("people"), on: <People24Filled />, off: <People24Regular /> },
    ],
    [t],
  );
  return (
    <nav
      aria-label={t("appBarLabel")}
      style={{ width: 52, flexShrink: 0, display: "flex", flexDirection: "column", alignItems: "center", gap: 4, paddingTop: 8 }}
    >
      {items.map((item) => (
        <Tip key={item.id} content={item.label} relationship="label" positioning="after">
          <Button
            appearance="transparent"
            className={`${styles.appItem} ${view === item.id ? styles.appActive : ""}`}
            aria-pressed={view === item.id}
            icon={view === item.id ? item.on : item.off}
            onClick={() => store.setView(item.id)}
          />
        </Tip>
      ))}
    </nav>
  );
}
