// The signatures dialog of one account: its list, the visual editor or the
// HTML source with a preview, the two defaults, and saving the whole set.
import { useEffect, useMemo, useRef, useState, type ChangeEvent } from "react";
import {
  Badge,
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Dropdown,
  Field,
  Input,
  Listbox,
  MessageBar,
  MessageBarBody,
  Option,
  Text,
  Textarea,
  ToolbarButton,
  ToolbarDivider,
  ToolbarToggleButton,
  makeStyles,
  tokens,
} from "@fluentui/react-components";
import { Add20Regular, Code20Regular, Delete20Regular, Dismiss24Regular, Image20Regular, ImageGlobe20Regular, Signature24Regular } from "@fluentui/react-icons";
import { EditorContent, useEditor } from "@tiptap/react";
import type { AccountView } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { isolateAuto, localNumber } from "../format/format";
import { hasCustomLayout, sanitizeFragment } from "../format/sanitize";
import {
  cleanedForSave,
  pictureName,
  randomId,
  readSignatureSet,
  restorePlaceholders,
  signatureDirection,
  signatureDisplayName,
  signatureSetTooLarge,
  sourceWithPlaceholders,
  withSignature,
  withoutBlank,
  withoutSignature,
  takeSignatureRequest,
  type PicturePlaceholders,
  type SignatureItem,
  type SignatureSet,
} from "./signatures";
import { keepModEnter, signatureExtensions } from "./editor/fragmentExtensions";
import { SIGNATURE_PICTURE_WIDTHS, pictureParagraph, reportPictureFailure } from "./editor/pictures";
import { readPictureFile } from "../format/pictureFile";
import { useMail, useStore, useT } from "../store/context";
import { Tip } from "../ui/common";
import { useConfirm, usePrompt } from "../ui/dialogs";
import { EditorToolbar } from "./editor/EditorToolbar";
import { otherPopupOpen, useReturnFocusOnClose } from "../ui/focus";

const NONE = "none";

/** A picture's width and height for a signature: at most 200 px wide, in proportion. */
export function signaturePictureSize(picture: { width: number | null; height: number | null }): { width: number; height: number | null } {
  const width = picture.width ? Math.min(picture.width, 200) : 200;
  const height = picture.width && picture.height ? Math.round((picture.height * width) / picture.width) : null;
  return { width, height };
}

/** A picture address typed for Picture from link: https and something after it. */
export const isPictureLink = (text: string) => /^https:\/\/\S+/i.test(text.trim());

const useStyles = makeStyles({
  surface: {
    width: "min(880px, calc(100vw - 24px))",
    maxWidth: "none",
    height: "min(680px, calc(100vh - 24px))",
    display: "flex",
    flexDirection: "column",
    padding: "20px",
    boxSizing: "border-box",
  },
  body: { display: "flex", flexDirection: "column", flex: 1, minHeight: 0, gap: "12px" },
  titleRow: { display: "flex", alignItems: "flex-start", gap: "8px" },
  content: { flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: "12px", overflow: "hidden", padding: 0 },
  columns: {
    flex: 1,
    minHeight: 0,
    display: "grid",
    gridTemplateColumns: "208px minmax(0, 1fr)",
    gap: "16px",
    "@media (max-width: 640px)": { gridTemplateColumns: "minmax(0, 1fr)", gridTemplateRows: "auto minmax(0, 1fr)", overflowY: "auto" },
  },
  side: { display: "flex", flexDirection: "column", gap: "8px", minHeight: 0 },
  list: {
    flex: 1,
    minHeight: 0,
    overflowY: "auto",
    maxHeight: "none",
    "@media (max-width: 640px)": { maxHeight: "140px", flex: "none" },
  },
  option: { display: "flex", flexDirection: "column", alignItems: "flex-start", gap: "2px" },
  editArea: { display: "flex", flexDirection: "column", gap: "8px", minHeight: 0, minWidth: 0 },
  nameRow: { display: "flex", alignItems: "flex-end", gap: "8px" },
  box: {
    flex: 1,
    minHeight: "160px",
    display: "flex",
    flexDirection: "column",
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    overflow: "hidden",
  },
  visual: {
    flex: 1,
    overflowY: "auto",
    padding: "8px 12px",
    "& .ProseMirror": { minHeight: "120px", outline: "none", fontSize: "14.5px", lineHeight: 1.5 },
    "& .ProseMirror p": { margin: 0 },
    "& .ProseMirror ul, & .ProseMirror ol": { margin: "4px 0", paddingInlineStart: "24px" },
    "& .ProseMirror a": { color: tokens.colorBrandForegroundLink },
    "& .ProseMirror img": { maxWidth: "100%" },
    "& .ProseMirror img.ProseMirror-selectednode": { outline: `2px solid ${tokens.colorBrandStroke1}`, outlineOffset: "1px" },
  },
  htmlView: {
    flex: 1,
    minHeight: 0,
    display: "grid",
    gridTemplateColumns: "minmax(0, 1fr) minmax(0, 1fr)",
    gridTemplateRows: "auto minmax(0, 1fr)",
    gap: "8px",
    padding: "8px",
    "@media (max-width: 760px)": { gridTemplateColumns: "minmax(0, 1fr)", gridAutoRows: "minmax(120px, 1fr)", overflowY: "auto" },
  },
  wide: { gridColumn: "1 / -1" },
  source: { display: "flex", flexDirection: "column", minHeight: 0 },
  sourceFieldBox: { display: "grid", gridTemplateRows: "auto minmax(0, 1fr)", minHeight: 0 },
  sourceField: {
    height: "100%",
    minHeight: "120px",
    maxHeight: "none",
    "& textarea": { fontFamily: tokens.fontFamilyMonospace, fontSize: tokens.fontSizeBase200, height: "100%", maxHeight: "none" },
  },
  previewBox: {
    flex: 1,
    minHeight: "120px",
    overflow: "auto",
    padding: "8px",
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    borderRadius: tokens.borderRadiusMedium,
    "& img": { maxWidth: "100%" },
    "& p": { margin: 0 },
  },
  defaults: { display: "flex", gap: "12px", flexWrap: "wrap", "& > *": { flex: "1 1 200px", minWidth: 0 } },
  empty: { flex: 1, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: "8px", textAlign: "center" },
});

/** The dialog of the account the store names, built anew for every account. */
export function SignatureEditorHost() {
  const account = useMail((s) => (s.signaturesFor ? s.accounts.find((a) => a.id === s.signaturesFor) : undefined));
  useReturnFocusOnClose(!!account);
  if (!account) return null;
  return <SignatureEditor key={account.id} account={account} />;
}

interface Opening {
  set: SignatureSet;
  json: string;
  selected: string | null;
}

function openingOf(account: AccountView): Opening {
  const set = readSignatureSet(account);
  const wanted = takeSignatureRequest(account.id);
  const selected = wanted && set.items.some((i) => i.id === wanted) ? wanted : (set.items[0]?.id ?? null);
  return { set, json: JSON.stringify(set), selected };
}

const isCustom = (item: SignatureItem | undefined) => !!item && hasCustomLayout(item.html);

export function SignatureEditor({ account }: { account: AccountView }) {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const { confirm, confirmDialog } = useConfirm(t);
  const { prompt, promptDialog } = usePrompt(t);
  const [opening] = useState(() => openingOf(account));
  const [set, setSet] = useState<SignatureSet>(opening.set);
  const [selected, setSelected] = useState<string | null>(opening.selected);
  const [view, setView] = useState<"visual" | "html">(() => (isCustom(opening.set.items.find((i) => i.id === opening.selected)) ? "html" : "visual"));
  const [source, setSource] = useState("");
  const [saving, setSaving] = useState(false);
  const placeholders = useRef(new Map<string, PicturePlaceholders>());
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const surface = useRef<HTMLDivElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const pictureSignatureInput = useRef<HTMLInputElement>(null);
  const insertPictureInput = useRef<HTMLInputElement>(null);
  const item = set.items.find((i) => i.id === selected);

  const writeHtml = (html: string) => {
    const id = selectedRef.current;
    setSet((s) => ({ ...s, items: s.items.map((i) => (i.id === id ? { ...i, html } : i)) }));
  };

  const editor = useEditor(
    {
      extensions: signatureExtensions(),
      content: "<p></p>",
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      editorProps: { attributes: { role: "textbox", "aria-multiline": "true", "aria-label": t("signature") } },
      onUpdate: ({ editor: e }) => writeHtml(e.getHTML()),
    },
    [],
  );
  const [ready, setReady] = useState(false);
  useEffect(() => setReady(!!editor), [editor]);

  // A newly chosen signature, or the way back to the visual editor, loads its HTML without counting as an edit.
  const shownHtml = item?.html;
  useEffect(() => {
    if (!editor || view !== "visual" || !selected) return;
    editor.commands.setContent(shownHtml || "<p></p>", { emitUpdate: false });
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only a change of signature or view reloads; edits come from the editor itself
  }, [editor, selected, view]);

  const openSource = (target: SignatureItem) => {
    const built = sourceWithPlaceholders(target.html, lang, placeholders.current.get(target.id));
    placeholders.current.set(target.id, built.placeholders);
    setSource(built.source);
  };
  useEffect(() => {
    if (view === "html" && item) openSource(item);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the source is built on entering the view, not on every edit of it
  }, [view, selected]);

  const choose = (id: string | null) => {
    const next = set.items.find((i) => i.id === id);
    setSelected(id);
    setView(isCustom(next) ? "html" : "visual");
  };

  const add = (next: SignatureItem) => {
    setSet((s) => withSignature(s, next));
    setSelected(next.id);
    setView("visual");
    setTimeout(() => nameField.current?.focus(), 0);
  };

  const switchView = async () => {
    if (!item) return;
    if (view === "visual") {
      setView("html");
      return;
    }
    if (hasCustomLayout(item.html) && !(await confirm({ title: t("sigSimplifyTitle"), body: t("sigSimplifyConfirm"), confirmLabel: t("sigSwitch") }))) return;
    setView("visual");
  };

  const remove = async () => {
    if (!item) return;
    const name = signatureDisplayName(set, item.id, t, lang);
    if (!(await confirm({ title: t("sigDelete"), body: t("sigDeleteConfirm", { name: isolateAuto(name) }), confirmLabel: t("delete") }))) return;
    const at = set.items.findIndex((i) => i.id === item.id);
    const next = withoutSignature(set, item.id);
    setSet(next);
    choose(next.items[Math.min(at, next.items.length - 1)]?.id ?? null);
  };

  const fileOf = (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0] ?? null;
    e.target.value = "";
    return file;
  };

  const pictureSignature = async (file: File | null) => {
    if (!file) return;
    try {
      const picture = await readPictureFile(file);
      const name = pictureName(file.name);
      add({ id: randomId("sig-"), name, html: pictureParagraph(picture, name) });
    } catch (failure) {
      reportPictureFailure(failure);
    }
  };

  const insertPicture = async (file: File | null) => {
    if (!file || !editor) return;
    try {
      const picture = await readPictureFile(file);
      const { width, height } = signaturePictureSize(picture);
      editor
        .chain()
        .focus()
        .insertContent({ type: "image", attrs: { src: picture.src, alt: pictureName(file.name), width, ...(height === null ? {} : { height }) } })
        .run();
    } catch (failure) {
      reportPictureFailure(failure);
    }
  };

  const pictureFromLink = async () => {
    if (!editor) return;
    const answer = await prompt({
      title: t("sigPictureFromLink"),
      label: t("sigPictureUrlPrompt"),
      initialValue: "https://",
      direction: "ltr",
      validate: (text) => (isPictureLink(text) ? null : t("sigPictureUrlInvalid")),
    });
    if (answer === null) return;
    editor.chain().focus().insertContent({ type: "image", attrs: { src: answer.trim() } }).run();
  };

  const save = async () => {
    if (saving) return;
    const cleaned = cleanedForSave(set);
    if (cleaned.blank > 0) {
      const go = await confirm({ title: t("sigBlankTitle"), body: t("sigBlankConfirm", { count: localNumber(cleaned.blank, lang) }), confirmLabel: t("sigBlankRemove") });
      if (!go) return;
    }
    const final = withoutBlank(cleaned.set);
    if (signatureSetTooLarge(final)) {
      showToast({ intent: "error", title: t("err_tooLarge") });
      return;
    }
    setSaving(true);
    try {
      await store.updateAccount(account.id, { signatures: final });
      showToast({ intent: "success", title: t("sigSaved") });
      store.openSignatures(null);
    } catch (failure) {
      setSaving(false);
      showToast({ intent: "error", title: errorText(failure, t, { tooLarge: "err_tooLarge" }) });
    }
  };

  const close = async () => {
    if (saving) return;
    if (JSON.stringify(set) !== opening.json) {
      const go = await confirm({ title: t("discardChangesTitle"), body: t("sigDiscardConfirm"), confirmLabel: t("discard"), cancelLabel: t("keepEditing") });
      if (!go) return;
    }
    store.openSignatures(null);
  };

  const badge = (id: string) => {
    const isNew = set.defaultNew === id;
    const isReply = set.defaultReply === id;
    if (isNew && isReply) return t("sigChipDefault");
    if (isNew) return t("sigChipNew");
    if (isReply) return t("sigChipReply");
    return null;
  };

  const names = set.items.map((i) => ({ id: i.id, name: signatureDisplayName(set, i.id, t, lang) }));
  const defaultPicker = (label: string, field: "defaultNew" | "defaultReply") => {
    const value = set[field];
    return (
      <Field label={label}>
        <Dropdown
          value={value ? (names.find((n) => n.id === value)?.name ?? "") : t("sigNoneOption")}
          selectedOptions={[value ?? NONE]}
          onOptionSelect={(_, d) => setSet((s) => ({ ...s, [field]: d.optionValue && d.optionValue !== NONE ? d.optionValue : null }))}
        >
          <Option value={NONE}>{t("sigNoneOption")}</Option>
          {names.map((n) => (
            <Option key={n.id} value={n.id} text={n.name}>
              <span dir="auto">{n.name}</span>
            </Option>
          ))}
        </Dropdown>
      </Field>
    );
  };

  const preview = useMemo(() => (view === "html" && item ? sanitizeFragment(item.html) : ""), [view, item]);
  const formatting = ready && !!item && view === "visual";
  const at = item ? set.items.indexOf(item) : -1;

  const pictureButtons = (
    <>
      <Tip content={t("sigPictureFromLink")} relationship="label">
        <ToolbarButton appearance="subtle" icon={<ImageGlobe20Regular />} disabled={!formatting} onClick={() => void pictureFromLink()} />
      </Tip>
      <ToolbarDivider />
      <Tip content={t("sigHtmlMode")} relationship="description">
        <ToolbarToggleButton appearance="subtle" name="view" value="html" icon={<Code20Regular />} disabled={!item} onClick={() => void switchView()}>
          {t("sigHtmlShort")}
        </ToolbarToggleButton>
      </Tip>
    </>
  );

  return (
    <Dialog
      modalType="modal"
      open
      onOpenChange={(_, data) => {
        if (data.open) return;
        if (data.type === "escapeKeyDown" && otherPopupOpen(surface.current)) return;
        void close();
      }}
    >
      <DialogSurface ref={surface} className={styles.surface} data-signature-editor="" onKeyDown={keepModEnter}>
        <DialogBody className={styles.body}>
          <div className={styles.titleRow}>
            <div style={{ flex: 1, minWidth: 0 }}>
              <DialogTitle>{t("sigDialogTitle")}</DialogTitle>
              <Text size={200} block style={{ color: tokens.colorNeutralForeground3 }}>
                <span dir="ltr">{account.email}</span>
              </Text>
            </div>
            <Button appearance="subtle" aria-label={t("close")} icon={<Dismiss24Regular />} onClick={() => void close()} />
          </div>
          <DialogContent className={styles.content}>
            {set.items.length === 0 ? (
              <div className={styles.empty}>
                <Signature24Regular style={{ width: 48, height: 48, color: tokens.colorBrandForeground1 }} />
                <Text weight="semibold" size={400}>
                  {t("sigEmptyTitle")}
                </Text>
                <Text>{t("sigEmptyBody")}</Text>
                <div style={{ display: "flex", gap: 8, flexWrap: "wrap", justifyContent: "center" }}>
                  <Button appearance="primary" icon={<Add20Regular />} onClick={() => add({ id: randomId("sig-"), name: "", html: "<p></p>" })}>
                    {t("sigNew")}
                  </Button>
                  <Button icon={<Image20Regular />} onClick={() => pictureSignatureInput.current?.click()}>
                    {t("sigPicture")}
                  </Button>
                </div>
              </div>
            ) : (
              <>
                <div className={styles.columns}>
                  <div className={styles.side}>
                    <Button icon={<Add20Regular />} onClick={() => add({ id: randomId("sig-"), name: "", html: "<p></p>" })}>
                      {t("sigNew")}
                    </Button>
                    <Button icon={<Image20Regular />} onClick={() => pictureSignatureInput.current?.click()}>
                      {t("sigPicture")}
                    </Button>
                    <Listbox
                      aria-label={t("sigListLabel")}
                      className={styles.list}
                      selectedOptions={selected ? [selected] : []}
                      onOptionSelect={(_, d) => d.optionValue && d.optionValue !== selected && choose(d.optionValue)}
                    >
                      {names.map((n) => {
                        const chip = badge(n.id);
                        return (
                          <Option key={n.id} value={n.id} text={n.name} checkIcon={null}>
                            <span className={styles.option}>
                              <span dir="auto">{n.name}</span>
                              {chip && (
                                <Badge size="small" appearance="tint" color="brand">
                                  {chip}
                                </Badge>
                              )}
                            </span>
                          </Option>
                        );
                      })}
                    </Listbox>
                  </div>
                  {item && (
                    <div className={styles.editArea}>
                      <div className={styles.nameRow}>
                        <Field label={t("sigName")} style={{ flex: 1 }}>
                          <Input
                            ref={nameField}
                            value={item.name}
                            dir="auto"
                            placeholder={t("sigNumbered", { n: localNumber(at + 1, lang) })}
                            onChange={(_, d) => setSet((s) => ({ ...s, items: s.items.map((i) => (i.id === item.id ? { ...i, name: d.value } : i)) }))}
                          />
                        </Field>
                        <Tip content={t("sigDelete")} relationship="label">
                          <Button appearance="subtle" icon={<Delete20Regular />} onClick={() => void remove()} />
                        </Tip>
                      </div>
                      <div className={styles.box}>
                        <EditorToolbar
                          editor={editor}
                          pictureWidths={SIGNATURE_PICTURE_WIDTHS}
                          disabled={!formatting}
                          onPicture={() => insertPictureInput.current?.click()}
                          extra={pictureButtons}
                          checked={{ view: view === "html" ? ["html"] : [] }}
                        />
                        <div className={styles.visual} dir={signatureDirection(item.html)} hidden={view !== "visual"} onClick={() => editor?.commands.focus()}>
                          <EditorContent editor={editor} />
                        </div>
                        {view === "html" && (
                          <div className={styles.htmlView} style={hasCustomLayout(item.html) ? undefined : { gridTemplateRows: "minmax(0, 1fr)" }}>
                            {hasCustomLayout(item.html) && (
                              <MessageBar intent="info" className={styles.wide}>
                                <MessageBarBody>{t("sigCustomLayout")}</MessageBarBody>
                              </MessageBar>
                            )}
                            <Field label={t("sigHtmlSource")} className={styles.sourceFieldBox}>
                              <Textarea
                                className={styles.sourceField}
                                value={source}
                                dir="ltr"
                                spellCheck={false}
                                resize="none"
                                onChange={(_, d) => {
                                  setSource(d.value);
                                  writeHtml(restorePlaceholders(d.value, placeholders.current.get(item.id) ?? new Map()));
                                }}
                              />
                            </Field>
                            <div className={styles.source}>
                              <Text id="sig-preview-label" weight="semibold" size={300} style={{ paddingBottom: 4 }}>
                                {t("sigPreview")}
                              </Text>
                              <div className={styles.previewBox} role="region" aria-labelledby="sig-preview-label" dir="auto" dangerouslySetInnerHTML={{ __html: preview }} />
                            </div>
                          </div>
                        )}
                      </div>
                    </div>
                  )}
                </div>
                <div className={styles.defaults}>
                  {defaultPicker(t("sigForNew"), "defaultNew")}
                  {defaultPicker(t("sigForReplies"), "defaultReply")}
                </div>
              </>
            )}
            <input ref={pictureSignatureInput} type="file" accept="image/*" hidden data-pevo-picture-signature="" onChange={(e) => void pictureSignature(fileOf(e))} />
            <input ref={insertPictureInput} type="file" accept="image/*" hidden data-pevo-insert-picture="" onChange={(e) => void insertPicture(fileOf(e))} />
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" disabled={saving} onClick={() => void save()}>
              {t("save")}
            </Button>
            <Button disabled={saving} onClick={() => void close()}>
              {t("cancel")}
            </Button>
          </DialogActions>
        </DialogBody>
        {confirmDialog}
        {promptDialog}
      </DialogSurface>
    </Dialog>
  );
}
