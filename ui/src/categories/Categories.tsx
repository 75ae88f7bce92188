// Putting categories on messages and keeping the account's list: the menu of
// the ribbon and the list, the colour swatches, and the dialog that creates a
// category or renames, recolours and deletes them.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactElement } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Divider,
  Field,
  Input,
  Menu,
  MenuDivider,
  MenuItem,
  MenuItemCheckbox,
  MenuList,
  MenuPopover,
  MenuTrigger,
  Popover,
  PopoverSurface,
  PopoverTrigger,
  Text,
  tokens,
} from "@fluentui/react-components";
import { Delete20Regular } from "@fluentui/react-icons";
import { folderLabel, localNumber } from "../format/format";
import {
  accountCategories,
  CATEGORY_COLORS,
  categoryKeyword,
  categoryLabel,
  isValidCategoryName,
  NEW_CATEGORY_COLOR,
  type Category,
} from "../mail/keywords";
import { useMail, useStore, useT } from "../store/context";
import { currentFolder, type MessageRef } from "../store/views";
import { uiDir } from "../texts/translate";
import { chipColors } from "./CategoryChips";
import { nextSwatch, referencedMessages, roomCounter, rowCommit, sharedCategories } from "./categoryLogic";
import { Tip, useDark } from "../ui/common";
import { useReturnFocusOnClose } from "../ui/focus";

/** The big dot of a category in menus and rows. */
export function CategoryDot({ color, size = 14 }: { color: string; size?: number }) {
  const dark = useDark();
  return (
    <span
      aria-hidden
      style={{
        display: "inline-block",
        width: size,
        height: size,
        borderRadius: "50%",
        background: color,
        outline: `1px solid ${chipColors(color, dark).border}`,
        flexShrink: 0,
      }}
    />
  );
}

// ---- the menu ------------------------------------------------------------------

export function CategoryMenu({ refs, accountId, trigger }: { refs: readonly MessageRef[]; accountId: string; trigger: ReactElement }) {
  const store = useStore();
  const { t, lang } = useT();
  const account = useMail((s) => s.accounts.find((a) => a.id === accountId));
  const categories = accountCategories(account);
  // a text, so that the store's snapshot stays the same between renders
  const shared = useMail((s) => sharedCategories(referencedMessages(s, refs), accountCategories(s.accounts.find((a) => a.id === accountId))).join("\u0001"));
  const checked = shared === "" ? [] : shared.split("\u0001");
  return (
    <Menu checkedValues={{ category: checked }}>
      <MenuTrigger disableButtonEnhancement>{trigger}</MenuTrigger>
      <MenuPopover>
        <MenuList>
          {categories.map((c) => {
            const on = checked.includes(c.name);
            return (
              <MenuItemCheckbox
                key={categoryKeyword(c.name)}
                name="category"
                value={c.name}
                persistOnClick={false}
                icon={<CategoryDot color={c.color} />}
                data-category={c.name}
                onClick={() => void store.setCategory([...refs], c.name, !on)}
              >
                <span dir="auto">{categoryLabel(c, lang)}</span>
              </MenuItemCheckbox>
            );
          })}
          {categories.length > 0 && <MenuDivider />}
          <MenuItem onClick={() => store.openCategories("new", [...refs])}>{t("newCategory")}</MenuItem>
          <MenuItem onClick={() => store.openCategories("manage")}>{t("manageCategories")}</MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

// ---- the swatches ------------------------------------------------------------

export function ColorSwatches({ value, onChange, label }: { value: string; onChange: (color: string) => void; label: string }) {
  const { t, lang } = useT();
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const chosen = CATEGORY_COLORS.findIndex((c) => c.color.toLowerCase() === value.toLowerCase());
  const focusable = chosen >= 0 ? chosen : 0;
  const onKeyDown = (i: number) => (e: KeyboardEvent) => {
    const next = nextSwatch(i, e.key, uiDir(lang), CATEGORY_COLORS.length);
    if (next === null) return;
    e.preventDefault();
    onChange(CATEGORY_COLORS[next].color);
    buttons.current[next]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} style={{ display: "flex", flexWrap: "wrap", gap: 2 }}>
      {CATEGORY_COLORS.map((c, i) => {
        const name = t(c.key);
        const on = i === chosen;
        return (
          <Tip key={c.color} content={name} relationship="label">
            <button
              ref={(el) => {
                buttons.current[i] = el;
              }}
              type="button"
              role="radio"
              aria-checked={on}
              aria-label={name}
              data-color={c.color}
              tabIndex={i === focusable ? 0 : -1}
              onClick={() => onChange(c.color)}
              onKeyDown={onKeyDown(i)}
              style={{
                width: 32,
                height: 32,
                boxSizing: "border-box",
                display: "inline-flex",
                alignItems: "center",
                justifyContent: "center",
                padding: 0,
                cursor: "pointer",
                background: "transparent",
                borderRadius: tokens.borderRadiusMedium,
                border: `2px solid ${on ? tokens.colorNeutralForeground1 : "transparent"}`,
              }}
            >
              <span
                aria-hidden
                // the outline keeps the black and grey squares visible on a dark surface
                style={{ width: 20, height: 20, boxSizing: "border-box", borderRadius: tokens.borderRadiusSmall, background: c.color, border: `1px solid ${tokens.colorNeutralStroke1}` }}
              />
            </button>
          </Tip>
        );
      })}
    </div>
  );
}

// ---- the add form --------------------------------------------------------------

export function CategoryAddForm({
  onAdd,
  submitLabel,
  autoFocus = false,
  formId,
}: {
  onAdd: (category: { name: string; color: string }) => Promise<boolean>;
  submitLabel: string;
  autoFocus?: boolean;
  formId?: string;
}) {
  const { t } = useT();
  const [name, setName] = useState("");
  const [color, setColor] = useState(NEW_CATEGORY_COLOR);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (running.current) return;
    const trimmed = name.trim();
    if (trimmed === "") return setError(t("categoryNameRequired"));
    if (!isValidCategoryName(trimmed)) return setError(t("categoryTooLong"));
    running.current = true;
    setBusy(true);
    try {
      if (await onAdd({ name: trimmed, color })) {
        setName("");
        setError(null);
      }
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return (
    <form id={formId} onSubmit={(e) => void submit(e)} style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      <Field label={t("categoryName")} validationState={error ? "error" : "none"} validationMessage={error ?? undefined}>
        <Input
          value={name}
          dir="auto"
          autoFocus={autoFocus}
          onChange={(_, d) => {
            setName(d.value);
            setError(null);
          }}
        />
      </Field>
      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <Text weight="semibold" size={300}>
          {t("categoryColor")}
        </Text>
        <ColorSwatches value={color} onChange={setColor} label={t("categoryColor")} />
      </div>
      {!formId && (
        <div>
          <Button type="submit" appearance="primary" disabled={busy}>
            {submitLabel}
          </Button>
        </div>
      )}
    </form>
  );
}

// ---- one row of the manage mode ------------------------------------------------

export function CategoryRow({
  accountId,
  category,
  list,
  onRenamed,
}: {
  accountId: string;
  category: Category;
  list: readonly Category[];
  onRenamed?: (from: string, to: string) => void;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const label = categoryLabel(category, lang);
  const [text, setText] = useState(label);
  const [error, setError] = useState<string | null>(null);
  const [colorsOpen, setColorsOpen] = useState(false);
  const committing = useRef(false);
  const saves = useRef<Promise<unknown>>(Promise.resolve());
  useEffect(() => {
    setText(label);
    setError(null);
  }, [label]);

  // The list as the store holds it when the change runs, so that quick changes build on each other.
  const latest = () => accountCategories(store.getState().accounts.find((a) => a.id === accountId));
  const recolor = (color: string) => {
    saves.current = saves.current.then(() =>
      store.saveCategories(accountId, latest().map((c) => (c.name === category.name ? { ...c, color } : c))),
    );
  };
  const rowRef = useRef<HTMLDivElement>(null);
  const remove = async () => {
    // The row and its focused button go away: a neighbour's Delete, else the add field, keeps the keyboard in the dialog.
    const here = rowRef.current;
    const next = (here?.nextElementSibling ?? here?.previousElementSibling)?.querySelector<HTMLElement>("[data-category-delete]");
    const fallback = here?.closest('[role="dialog"]')?.querySelector<HTMLElement>("form input");
    if (!(await store.saveCategories(accountId, latest().filter((c) => c.name !== category.name)))) return;
    setTimeout(() => {
      const active = document.activeElement;
      if (!active || active === document.body) (next?.isConnected ? next : fallback)?.focus({ preventScroll: true });
    }, 0);
  };

  const commit = async () => {
    if (committing.current) return;
    const verdict = rowCommit(text, category, list, lang);
    if (verdict.kind === "restore") {
      setText(label);
      setError(null);
      return;
    }
    if (verdict.kind === "error") {
      setError(t(verdict.key, verdict.params));
      return;
    }
    setError(null);
    committing.current = true;
    // The row stays the same element under its new name, so the field keeps the focus.
    onRenamed?.(category.name, verdict.name);
    try {
      if (!(await store.renameCategory(accountId, category.name, verdict.name))) {
        onRenamed?.(verdict.name, category.name);
        setError(t("categoryInvalid"));
      }
    } finally {
      committing.current = false;
    }
  };

  const room = roomCounter(text);
  const colorLabel = t("categoryColorOf", { name: label });
  const deleteLabel = t("categoryDelete", { name: label });
  return (
    <div ref={rowRef} role="listitem" data-category-row={category.name} style={{ display: "flex", alignItems: "flex-start", gap: 8, padding: "4px 0" }}>
      <Popover open={colorsOpen} onOpenChange={(_, d) => setColorsOpen(d.open)} positioning="below" trapFocus>
        <PopoverTrigger disableButtonEnhancement>
          <Tip content={colorLabel} relationship="label">
            <Button appearance="subtle" aria-label={colorLabel} icon={<CategoryDot color={category.color} />} />
          </Tip>
        </PopoverTrigger>
        <PopoverSurface style={{ width: 300, maxWidth: "calc(100vw - 24px)", boxSizing: "border-box", padding: 12 }}>
          <ColorSwatches value={category.color} onChange={recolor} label={t("categoryColor")} />
        </PopoverSurface>
      </Popover>
      <Field
        style={{ flex: 1, minWidth: 0 }}
        validationState={error ? "error" : "none"}
        validationMessage={error ?? undefined}
        hint={
          room ? (
            <span data-category-room={room.key} style={{ color: room.key === "categoryRoomOver" ? tokens.colorPaletteRedForeground1 : undefined }}>
              {t(room.key, { n: localNumber(room.n, lang) })}
            </span>
          ) : undefined
        }
      >
        <Input
          value={text}
          dir="auto"
          aria-label={t("categoryNameOf", { name: label })}
          onChange={(_, d) => {
            setText(d.value);
            setError(null);
          }}
          onBlur={() => void commit()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commit();
            }
          }}
        />
      </Field>
      <Tip content={deleteLabel} relationship="label">
        <Button appearance="subtle" aria-label={deleteLabel} data-category-delete="" icon={<Delete20Regular />} onClick={() => void remove()} />
      </Tip>
    </div>
  );
}

// ---- the dialog ----------------------------------------------------------------

const NEW_FORM_ID = "pevo-category-new";

export function CategoriesDialog() {
  const store = useStore();
  const { t } = useT();
  const dialog = useMail((s) => s.categoriesDialog);
  const account = useMail((s) => (dialog ? s.accounts.find((a) => a.id === dialog.accountId) : undefined));
  const folder = useMail((s) => currentFolder(s));
  useReturnFocusOnClose(dialog !== null);
  // the dialog keeps its content while it fades out
  const shown = useRef(dialog);
  if (dialog) shown.current = dialog;
  const d = dialog ?? shown.current;
  const close = () => store.closeCategories();
  const list = accountCategories(account);
  // Rows are keyed by an id of their own that follows a rename: keyed by the
  // name, a renamed row would be built anew and the focus would fall out of
  // the dialog.
  const rowIds = useRef(new Map<string, number>());
  const nextRowId = useRef(0);
  const rowKey = (name: string) => {
    let id = rowIds.current.get(name);
    if (id === undefined) {
      id = nextRowId.current++;
      rowIds.current.set(name, id);
    }
    return id;
  };
  const renamed = (from: string, to: string) => {
    const id = rowIds.current.get(from);
    if (id === undefined) return;
    rowIds.current.delete(from);
    rowIds.current.set(to, id);
  };

  const create = async (c: { name: string; color: string }) => {
    if (!d || !(await store.addCategory(d.accountId, c))) return false;
    if (d.apply.length > 0) await store.setCategory(d.apply, c.name, true);
    close();
    return true;
  };

  return (
    <Dialog modalType="modal" open={dialog !== null} onOpenChange={(_, data) => !data.open && close()}>
      <DialogSurface style={{ maxWidth: 520 }}>
        {d && (
          <DialogBody>
            <DialogTitle>{t(d.mode === "new" ? "newCategoryTitle" : "manageCategoriesTitle")}</DialogTitle>
            <DialogContent>
              {d.mode === "new" ? (
                <CategoryAddForm onAdd={create} submitLabel={t("categoryCreate")} autoFocus formId={NEW_FORM_ID} />
              ) : (
                <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
                  <Text block>{folder ? t("categoryRenameHint", { folder: folderLabel(folder, t) }) : t("categoryRenameHintNoFolder")}</Text>
                  <Text block>{t("categoryDeleteHint")}</Text>
                  {list.length > 0 ? (
                    <div role="list" aria-label={t("categoriesLabel")}>
                      {list.map((c) => (
                        <CategoryRow key={rowKey(c.name)} accountId={d.accountId} category={c} list={list} onRenamed={renamed} />
                      ))}
                    </div>
                  ) : (
                    <Text block>{t("categoriesEmpty")}</Text>
                  )}
                  <Divider />
                  <Text as="h3" weight="semibold" style={{ margin: 0 }}>
                    {t("categoryAddRow")}
                  </Text>
                  <CategoryAddForm onAdd={(c) => store.addCategory(d.accountId, c)} submitLabel={t("categoryCreate")} />
                </div>
              )}
            </DialogContent>
            <DialogActions>
              {d.mode === "new" ? (
                <>
                  <Button appearance="primary" type="submit" form={NEW_FORM_ID}>
                    {t("categoryCreate")}
                  </Button>
                  <Button onClick={close}>{t("cancel")}</Button>
                </>
              ) : (
                <Button appearance="primary" onClick={close}>
                  {t("close")}
                </Button>
              )}
            </DialogActions>
          </DialogBody>
        )}
      </DialogSurface>
    </Dialog>
  );
}
