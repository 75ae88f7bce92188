// The settings section that opens the automatic-reply and rules dialogs for
// the rules account: the account of the current folder, else the first one.
import { useEffect, useRef } from "react";
import { Button, Text, tokens } from "@fluentui/react-components";
import { isolateLtr } from "../format/format";
import { useMail, useStore, useT } from "../store/context";
import { Tip } from "../ui/common";

export function RulesSettings() {
  const store = useStore();
  const { t } = useT();
  const account = useMail((s) => s.accounts.find((a) => a.id === s.current?.accountId) ?? s.accounts[0]);
  const result = useMail((s) => (account ? s.mailRules[account.id] : undefined));
  const hasResult = result !== undefined;
  const asked = useRef(new Set<string>());

  // one load per account while the drawer is open; a failure leaves the buttons usable
  useEffect(() => {
    if (!account || hasResult || asked.current.has(account.id)) return;
    asked.current.add(account.id);
    store.loadMailRules(account.id).catch(() => undefined);
  }, [store, account, hasResult]);

  const unavailable = account && result?.supported === false ? t("rulesUnavailable", { email: isolateLtr(account.email) }) : null;
  const button = (label: string, open: () => void, mark: string) => {
    const b = (
      <Button disabledFocusable={!account || unavailable !== null} onClick={() => account && !unavailable && open()} {...{ [mark]: "" }}>
        {label}
      </Button>
    );
    return unavailable ? (
      <Tip content={unavailable} relationship="description">
        {b}
      </Tip>
    ) : (
      b
    );
  };

  return (
    <>
      <Text style={{ color: tokens.colorNeutralForeground3 }}>{t("rulesSectionHint")}</Text>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
        {button(t("autoReplyButton"), () => account && store.openAutoReply(account.id), "data-settings-auto-reply")}
        {button(t("rulesButton"), () => account && store.openRules(account.id), "data-settings-rules")}
      </div>
      {unavailable && (
        <Text size={200} data-rules-unavailable="">
          {unavailable}
        </Text>
      )}
    </>
  );
}
