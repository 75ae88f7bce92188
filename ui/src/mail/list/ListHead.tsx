// The message list's head: what is listed (a search, the focused inbox's
// tabs, or the folder with its favourite star), Select all and the filter
// menu, the active filters' chips, and a search's scope and criteria.
import type { RefObject } from "react";
import type { AccountView, Folder } from "../../bridge/types";
import {
  Button,
  Menu,
  MenuDivider,
  MenuGroup,
  MenuGroupHeader,
  MenuItemCheckbox,
  MenuItemRadio,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Tab,
  TabList,
  Tag,
  TagGroup,
  Text,
  ToggleButton,
  tokens,
} from "@fluentui/react-components";
import { Dismiss20Regular, Filter20Regular, SelectAllOn20Regular, Star20Filled, Star20Regular } from "@fluentui/react-icons";
import { focusAfterChipRemoved } from "../../ui/focus";
import { folderLabel, isolateLtr } from "../../format/format";
import { accountCategories, categoryLabel } from "../keywords";
import { withoutCriterion, type Criterion } from "../search/search";
import { joinList } from "../../texts/translate";
import { useStore, useT } from "../../store/context";
import type { MailState } from "../../store/mailStore";
import { focusedSplit, type MessageRef, type ViewState } from "../../store/views";
import { Tip } from "../../ui/common";

const FILTERS = [
  ["all", "filterAll"],
  ["unread", "filterUnread"],
  ["flagged", "filterFlagged"],
  ["toMe", "filterToMe"],
  ["attachments", "filterAttachments"],
  ["highImportance", "filterHighImportance"],
] as const;

export function ListHead({
  view: s,
  folder,
  account,
  searchChips,
  rowsBox,
  allVisible,
}: {
  view: ViewState;
  folder: Folder | undefined;
  account: AccountView | undefined;
  searchChips: { name: Criterion; text: string }[];
  rowsBox: RefObject<HTMLDivElement | null>;
  allVisible: () => MessageRef[];
}) {
  const store = useStore();
  const { t, lang } = useT();
  const favs = s.prefs.favorites ?? store.defaultFavorites();
  const isFavorite = !!s.current && favs.some((f) => f.accountId === s.current!.accountId && f.path === s.current!.folder);
  const categories = accountCategories(account);
  const filterName = FILTERS.find(([k]) => k === s.filter)?.[1];
  const activeCategory = s.categoryFilter ? categories.find((c) => c.name === s.categoryFilter) : undefined;

  return (
    <>
    <div style={{ minHeight: 46, display: "flex", alignItems: "center", gap: 4, padding: "0 8px 0 12px", borderBottom: `1px solid ${tokens.colorNeutralStroke2}` }}>
      <div style={{ flex: 1, minWidth: 0, display: "flex", alignItems: "center", gap: 4 }}>
        {s.search ? (
          <>
            <Text weight="semibold" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
              {t("searchResults")}
              {s.search.query && (
                <>
                  {": "}
                  <bdi>{s.search.query}</bdi>
                </>
              )}
            </Text>
            <Tip content={t("close")} relationship="label">
              <Button appearance="subtle" size="small" icon={<Dismiss20Regular />} onClick={() => store.clearSearch()} />
            </Tip>
          </>
        ) : focusedSplit(s) ? (
          <TabList size="small" selectedValue={s.tab} onTabSelect={(_, d) => store.setTab(d.value as "focused" | "other")}>
            <Tab value="focused">{t("focused")}</Tab>
            <Tab value="other">{t("other")}</Tab>
          </TabList>
        ) : folder ? (
          <>
            <Text weight="semibold" size={400} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
              {folderLabel(folder, t)}
            </Text>
            <Tip content={isFavorite ? t("removeFromFavorites") : t("addToFavorites")} relationship="label">
              <Button
                appearance="subtle"
                size="small"
                icon={isFavorite ? <Star20Filled /> : <Star20Regular />}
                onClick={() => s.current && store.toggleFavorite(s.current.accountId, s.current.folder)}
              />
            </Tip>
          </>
        ) : null}
      </div>
      <Tip content={t("selectAll")} relationship="label">
        <Button appearance="subtle" icon={<SelectAllOn20Regular />} onClick={() => store.selectAll(allVisible())} />
      </Tip>
      <Menu
        checkedValues={{ filter: [s.filter], category: s.categoryFilter ? [s.categoryFilter] : [] }}
        onCheckedValueChange={(_, d) => {
          if (d.name === "filter") {
            const v = d.checkedItems[0] as MailState["filter"];
            store.setFilter(v);
            if (v === "all") store.setCategoryFilter(null);
          } else store.setCategoryFilter(d.checkedItems[0] ?? null);
        }}
      >
        <MenuTrigger disableButtonEnhancement>
          <Tip content={t("filter")} relationship="label">
            <Button appearance={s.filter !== "all" || s.categoryFilter ? "primary" : "subtle"} icon={<Filter20Regular />} />
          </Tip>
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            {FILTERS.map(([value, key]) => (
              <MenuItemRadio key={value} name="filter" value={value}>
                {t(key)}
              </MenuItemRadio>
            ))}
            {categories.length > 0 && (
              <MenuGroup>
                <MenuDivider />
                <MenuGroupHeader>{t("categoriesLabel")}</MenuGroupHeader>
                {categories.map((c) => (
                  <MenuItemCheckbox
                    key={c.name}
                    name="category"
                    value={c.name}
                    icon={<span style={{ display: "inline-block", width: 14, height: 14, borderRadius: "50%", background: c.color }} />}
                  >
                    {categoryLabel(c, lang)}
                  </MenuItemCheckbox>
                ))}
              </MenuGroup>
            )}
          </MenuList>
        </MenuPopover>
      </Menu>
    </div>

    {(s.filter !== "all" || s.categoryFilter) && (
      <div aria-label={t("filterActive")} role="group" data-filter-chips="" style={{ padding: "6px 12px" }}>
        <TagGroup
          onDismiss={(e, d) => {
            focusAfterChipRemoved(e.target, "[data-filter-chips]", () => rowsBox.current);
            if (d.value === "quick") store.setFilter("all");
            else store.setCategoryFilter(null);
          }}
          style={{ flexWrap: "wrap", gap: 4 }}
        >
          {s.filter !== "all" && filterName && (
            <Tag size="small" value="quick" dismissible dismissIcon={{ "aria-label": t("filterRemove", { name: t(filterName) }) }}>
              {t(filterName)}
            </Tag>
          )}
          {s.categoryFilter && (
            <Tag
              size="small"
              value="category"
              dismissible
              dismissIcon={{ "aria-label": t("filterRemove", { name: t("filterCategoryChip", { name: activeCategory ? categoryLabel(activeCategory, lang) : s.categoryFilter }) }) }}
              media={<span style={{ display: "inline-block", width: 10, height: 10, borderRadius: "50%", background: activeCategory?.color ?? "#8A8886" }} />}
            >
              {activeCategory ? categoryLabel(activeCategory, lang) : s.categoryFilter}
            </Tag>
          )}
        </TagGroup>
      </div>
    )}

    {s.search && (
      <div style={{ padding: "6px 12px", display: "flex", flexDirection: "column", gap: 6, borderBottom: `1px solid ${tokens.colorNeutralStroke3}` }}>
        {s.search.results.length > 0 && (
          <Button
            size="small"
            className="pevo-skip"
            style={{ position: "absolute", width: 1, height: 1, overflow: "hidden", clip: "rect(0 0 0 0)" }}
            onFocus={(e) => Object.assign(e.currentTarget.style, { position: "static", width: "auto", height: "auto", clip: "auto" })}
            onBlur={(e) => Object.assign(e.currentTarget.style, { position: "absolute", width: "1px", height: "1px", clip: "rect(0 0 0 0)" })}
            onClick={() => rowsBox.current?.focus()}
          >
            {t("searchSkipFilters")}
          </Button>
        )}
        <div role="group" aria-label={t("advScope")} style={{ display: "flex", gap: 4 }}>
          {(["all", "folder"] as const).map((scope) => (
            <ToggleButton
              key={scope}
              size="small"
              checked={s.search!.scope === scope}
              disabled={scope === "folder" && !s.current}
              onClick={() => s.search!.scope !== scope && void store.runSearch(s.search!.criteria, scope)}
            >
              {scope === "all" ? t("advScopeAll") : t("advScopeFolder")}
            </ToggleButton>
          ))}
        </div>
        {searchChips.length > 0 && (
          <div role="group" aria-label={t("advActiveFilters")} data-filter-chips="">
            <TagGroup
              onDismiss={(e, d) => {
                focusAfterChipRemoved(e.target, "[data-filter-chips]", () => rowsBox.current);
                void store.runSearch(withoutCriterion(s.search!.criteria, d.value as never), s.search!.scope);
              }}
              style={{ flexWrap: "wrap", gap: 4 }}
            >
              {searchChips.map((c) => (
                <Tag key={c.name} size="small" value={c.name} dismissible dismissIcon={{ "aria-label": t("advRemoveFilter", { name: c.text }) }}>
                  {c.text}
                </Tag>
              ))}
            </TagGroup>
          </div>
        )}
        {s.search.unknown.length > 0 && (
          <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
            {t("searchUnknownFilter", { name: joinList(s.search.unknown.map(isolateLtr), lang) })}
          </Text>
        )}
      </div>
    )}
    </>
  );
}
