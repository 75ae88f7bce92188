// What the message list shows instead of rows, or above them: the account's
// connection and the list's own failure, the rows' placeholders while the
// first page loads, and an empty folder or search.
import { Button, MessageBar, MessageBarActions, MessageBarBody, Skeleton, SkeletonItem, Text, tokens } from "@fluentui/react-components";
import { textOnly } from "../search/search";
import { joinList, type Translate } from "../../texts/translate";
import { useStore, useT } from "../../store/context";
import type { SyncState } from "../../bridge/types";
import type { SearchState } from "../../store/views";

export function ListNotices({ sync, listError }: { sync: SyncState | undefined; listError: string | null }) {
  const store = useStore();
  const { t } = useT();
  return (
    <>
      {sync === "offline" && (
        <MessageBar intent="warning" style={{ margin: 8 }}>
          <MessageBarBody>{t("offline")}</MessageBarBody>
        </MessageBar>
      )}
      {sync === "error" && (
        <MessageBar intent="error" style={{ margin: 8 }}>
          <MessageBarBody>{t("err_auth")}</MessageBarBody>
          <MessageBarActions>
            <Button size="small" onClick={() => store.openAddAccount(true)}>
              {t("signIn")}
            </Button>
          </MessageBarActions>
        </MessageBar>
      )}
      {listError && (
        <MessageBar intent="error" style={{ margin: 8 }}>
          <MessageBarBody>{listError}</MessageBarBody>
        </MessageBar>
      )}
    </>
  );
}

export function EmptyList({ search, searchChips }: { search: SearchState | null; searchChips: { text: string }[] }) {
  const store = useStore();
  const { t, lang } = useT();
  const searching = !!search;
  return (
    <div style={{ display: "flex", flexDirection: "column", alignItems: "center", gap: 8, padding: "48px 16px", textAlign: "center" }}>
      <SmallEnvelope />
      <Text weight="semibold">{searching ? t("noResults") : t("emptyFolderTitle")}</Text>
      {!searching && <Text style={{ color: tokens.colorNeutralForeground3 }}>{t("emptyFolderText")}</Text>}
      {searching && searchChips.length > 0 && (
        <>
          <Text size={200}>{t("searchFiltersOn", { list: joinList(searchChips.map((c) => c.text), lang) })}</Text>
          <Button size="small" onClick={() => void store.runSearch(textOnly(search!.criteria), search!.scope)}>
            {t("searchClearFilters")}
          </Button>
        </>
      )}
    </div>
  );
}

export function SkeletonRows({ t }: { t: Translate }) {
  return (
    <Skeleton aria-label="…" style={{ padding: 12, display: "flex", flexDirection: "column", gap: 16 }}>
      {Array.from({ length: 8 }, (_, i) => (
        <div key={i} style={{ display: "flex", gap: 10 }} title={t("loading")}>
          <SkeletonItem shape="circle" size={32} />
          <div style={{ flex: 1, display: "flex", flexDirection: "column", gap: 6 }}>
            <SkeletonItem size={12} style={{ width: "45%" }} />
            <SkeletonItem size={12} style={{ width: "80%" }} />
            <SkeletonItem size={12} style={{ width: "65%" }} />
          </div>
        </div>
      ))}
    </Skeleton>
  );
}

function SmallEnvelope() {
  return (
    <svg width={112} height={96} viewBox="0 0 112 96" aria-hidden>
      <circle cx="56" cy="48" r="40" fill="#DEECF9" />
      <rect x="26" y="30" width="60" height="40" rx="4" fill="#FFFFFF" stroke="#0F6CBD" strokeWidth="2.5" />
      <path d="M28 33 L56 54 L84 33" fill="none" stroke="#0F6CBD" strokeWidth="2.5" />
    </svg>
  );
}
