// The Insert tab's signature menu and its My templates toggle.
import { Menu, MenuButton, MenuDivider, MenuItem, MenuItemRadio, MenuList, MenuPopover, MenuTrigger } from "@fluentui/react-components";
import { DocumentText20Regular, Signature20Regular } from "@fluentui/react-icons";
import { useActiveEditor } from "../compose/editor/activeEditor";
import { currentSignatureId, setSignature } from "../compose/editor/signature";
import { readSignatureSet, signatureDisplayName } from "../compose/signatures";
import { useMail, useStore, useT } from "../store/context";
import { Cmd } from "../ui/ribbonParts";
import { Tip } from "../ui/common";

const NO_SIGNATURE = "none";

export function SignatureMenu({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t, lang } = useT();
  const { editor } = useActiveEditor();
  const account = useMail((s) => s.accounts.find((a) => a.id === s.compose?.accountId));
  const main = !useMail((s) => s.popOut);
  const set = readSignatureSet(account);
  const current = editor ? currentSignatureId(editor) : null;
  const checked = current === null ? [NO_SIGNATURE] : set.items.some((i) => i.id === current) ? [current] : [];
  const label = t("insertSignature");
  return (
    <Menu
      checkedValues={{ signature: checked }}
      onCheckedValueChange={(_, d) => {
        if (!editor) return;
        const id = d.checkedItems[0];
        setSignature(editor, id === NO_SIGNATURE ? null : set.items.find((i) => i.id === id));
      }}
    >
      <MenuTrigger disableButtonEnhancement>
        <Tip content={label} relationship={compact ? "label" : "description"}>
          <MenuButton appearance="subtle" icon={<Signature20Regular />} aria-label={label} disabled={!editor}>
            {compact ? undefined : label}
          </MenuButton>
        </Tip>
      </MenuTrigger>
      <MenuPopover>
        <MenuList>
          {set.items.map((item) => (
            <MenuItemRadio key={item.id} name="signature" value={item.id}>
              <span dir="auto">{signatureDisplayName(set, item.id, t, lang)}</span>
            </MenuItemRadio>
          ))}
          <MenuItemRadio name="signature" value={NO_SIGNATURE}>
            {t("sigNone")}
          </MenuItemRadio>
          {main && account && (
            <>
              <MenuDivider />
              <MenuItem onClick={() => store.openSignatures(account.id)}>{t("signaturesButton")}</MenuItem>
            </>
          )}
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

/** My templates: pressed while the panel is open; opens or closes it. */
export function MyTemplatesButton({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t } = useT();
  const open = useMail((s) => s.templatesOpen);
  const composing = useMail((s) => s.compose !== null);
  return (
    <Cmd icon={<DocumentText20Regular />} label={t("insertTemplates")} compact={compact} disabled={!composing} active={open} onClick={() => store.openTemplates(!open)} />
  );
}
