// My templates beside the compose form, and the dialog that writes one.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  Input,
  Text,
  makeStyles,
  tokens,
} from "@fluentui/react-components";
import { Add20Regular, Delete20Regular, DocumentText24Regular, Dismiss20Regular, Dismiss24Regular, Edit20Regular, Save20Regular } from "@fluentui/react-icons";
import { EditorContent, useEditor } from "@tiptap/react";
import type { Editor } from "@tiptap/core";
import type { AccountView } from "../bridge/types";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { isolateAuto } from "../format/format";
import { sanitizeFragment } from "../format/sanitize";
import { isBlankFragment } from "./signatures";
import {
  newTemplateId,
  readTemplates,
  templateHtmlOfMessage,
  templateListTooLarge,
  templatePreview,
  withTemplate,
  type MessageTemplate,
} from "./templates";
import { ActiveEditor, useActiveEditor } from "./editor/activeEditor";
import { insertTemplateHtml } from "./editor/template";
import { keepModEnter, templateExtensions } from "./editor/fragmentExtensions";
import { MESSAGE_PICTURE_WIDTHS, insertPictures, reportPictureFailure } from "./editor/pictures";
import type { MailStore } from "../store/mailStore";
import { useMail, useStore, useT } from "../store/context";
import type { Translate } from "../texts/translate";
import { Tip } from "../ui/common";
import { useConfirm, usePrompt } from "../ui/dialogs";
import { EditorToolbar } from "./editor/EditorToolbar";
import { otherPopupOpen, useReturnFocusOnClose } from "../ui/focus";

/**
 * Saves an account's whole list (null when empty) after the size check;
 * answers whether it was saved. Failures are shown as notices.
 */
export async function saveTemplates(store: MailStore, accountId: string, list: MessageTemplate[], t: Translate): Promise<boolean> {
  if (templateListTooLarge(list)) {
    showToast({ intent: "error", title: t("tplTooLarge") });
    return false;
  }
  try {
    await store.updateAccount(accountId, { templates: list.length > 0 ? list : null });
    return true;
  } catch (failure) {
    showToast({ intent: "error", title: errorText(failure, t, { tooLarge: "tplTooLarge" }) });
    return false;
  }
}

/** Puts a template at the selection (before a selected signature block) and fills a blank subject. */
export function insertTemplate(store: MailStore, editor: Editor | null, template: MessageTemplate): void {
  if (!editor) return;
  insertTemplateHtml(editor, template.html);
  const form = store.getState().compose;
  if (form && form.subject.trim() === "" && template.subject.trim() !== "") store.updateCompose({ subject: template.subject });
}

const useStyles = makeStyles({
  panel: {
    width: "300px",
    flexShrink: 0,
    display: "flex",
    flexDirection: "column",
    minHeight: 0,
    backgroundColor: tokens.colorNeutralBackground1,
    borderLeft: `1px solid ${tokens.colorNeutralStroke2}`,
    "@media (max-width: 1500px)": {
      position: "absolute",
      right: 0,
      top: 0,
      bottom: 0,
      width: "min(340px, 100%)",
      boxShadow: tokens.shadow16,
      zIndex: 2,
    },
  },
  head: { display: "flex", alignItems: "center", gap: "4px", padding: "8px 8px 8px 12px", borderBottom: `1px solid ${tokens.colorNeutralStroke2}` },
  title: { flex: 1, minWidth: 0 },
  scroll: { flex: 1, minHeight: 0, overflowY: "auto", padding: "8px" },
  hint: { color: tokens.colorNeutralForeground3, display: "block", padding: "0 4px 8px" },
  list: { listStyle: "none", margin: 0, padding: 0, display: "flex", flexDirection: "column", gap: "2px" },
  row: {
    position: "relative",
    display: "flex",
    alignItems: "stretch",
    borderRadius: tokens.borderRadiusMedium,
    ":hover": { backgroundColor: tokens.colorSubtleBackgroundHover },
    "& [data-row-actions]": { opacity: 0 },
    ":hover [data-row-actions], :focus-within [data-row-actions]": { opacity: 1 },
    "@media (hover: none)": { "& [data-row-actions]": { opacity: 1 } },
  },
  insert: {
    flex: 1,
    minWidth: 0,
    display: "flex",
    flexDirection: "column",
    alignItems: "stretch",
    gap: "2px",
    padding: "8px",
    border: "none",
    background: "none",
    textAlign: "start",
    cursor: "pointer",
    color: tokens.colorNeutralForeground1,
    font: "inherit",
    borderRadius: tokens.borderRadiusMedium,
  },
  name: { fontWeight: tokens.fontWeightSemibold, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" },
  preview: { fontSize: tokens.fontSizeBase200, color: tokens.colorNeutralForeground3, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" },
  actions: { display: "flex", alignItems: "center", gap: "0" },
  empty: { display: "flex", flexDirection: "column", alignItems: "center", gap: "8px", textAlign: "center", padding: "32px 12px" },
  foot: { padding: "8px", borderTop: `1px solid ${tokens.colorNeutralStroke2}` },
  surface: {
    width: "min(760px, calc(100vw - 24px))",
    maxWidth: "none",
    height: "min(620px, calc(100vh - 24px))",
    display: "flex",
    flexDirection: "column",
    padding: "20px",
    boxSizing: "border-box",
  },
  body: { display: "flex", flexDirection: "column", flex: 1, minHeight: 0, gap: "12px" },
  titleRow: { display: "flex", alignItems: "flex-start", gap: "8px" },
  content: { flex: 1, minHeight: 0, display: "flex", flexDirection: "column", gap: "12px", overflowY: "auto", padding: "2px" },
  fields: { display: "flex", alignItems: "flex-start", gap: "12px", "& > *": { flex: 1, minWidth: 0 }, "@media (max-width: 640px)": { flexDirection: "column", alignItems: "stretch" } },
  bodyBox: {
    display: "flex",
    flexDirection: "column",
    minHeight: "220px",
    flex: 1,
    border: `1px solid ${tokens.colorNeutralStroke1}`,
    borderRadius: tokens.borderRadiusMedium,
    overflow: "hidden",
  },
  editor: {
    flex: 1,
    overflowY: "auto",
    padding: "8px 12px",
    "& .ProseMirror": { minHeight: "180px", outline: "none", fontSize: "14.5px", lineHeight: 1.5 },
    "& .ProseMirror p": { margin: 0, unicodeBidi: "plaintext", textAlign: "start" },
    "& .ProseMirror ul, & .ProseMirror ol": { margin: "4px 0", paddingInlineStart: "24px" },
    "& .ProseMirror a": { color: tokens.colorBrandForegroundLink },
    "& .ProseMirror img": { maxWidth: "100%" },
    "& .ProseMirror img.ProseMirror-selectednode": { outline: `2px solid ${tokens.colorBrandStroke1}`, outlineOffset: "1px" },
  },
});

function TemplateRow({ template, main, onEdit, onDelete }: { template: MessageTemplate; main: boolean; onEdit: () => void; onDelete: () => void }) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const { editor } = useActiveEditor();
  const name = template.name.trim() || t("tplUntitled");
  return (
    <li className={styles.row}>
      <button type="button" className={styles.insert} onClick={() => insertTemplate(store, editor, template)}>
        <span className={styles.name} dir="auto">
          {name}
        </span>
        <span className={styles.preview} dir="auto">
          {templatePreview(template.html) ?? t("tplPictureOnly")}
        </span>
      </button>
      {main && (
        <span className={styles.actions} data-row-actions="">
          <Tip content={t("tplEdit")} relationship="description">
            <Button size="small" appearance="subtle" icon={<Edit20Regular />} aria-label={`${t("tplEdit")}: ${isolateAuto(name)}`} onClick={onEdit} />
          </Tip>
          <Tip content={t("tplDelete")} relationship="description">
            <Button size="small" appearance="subtle" icon={<Delete20Regular />} aria-label={`${t("tplDelete")}: ${isolateAuto(name)}`} onClick={onDelete} />
          </Tip>
        </span>
      )}
    </li>
  );
}

export function TemplatesPanel() {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const accountId = useMail((s) => s.compose?.accountId);
  const account = useMail((s) => s.accounts.find((a) => a.id === s.compose?.accountId));
  const main = !useMail((s) => s.popOut);
  const { confirm, confirmDialog } = useConfirm(t);
  const { prompt, promptDialog } = usePrompt(t);
  const [editing, setEditing] = useState<{ template: MessageTemplate | null } | null>(null);
  useReturnFocusOnClose(editing !== null);
  if (!accountId || !account) return null;
  const templates = readTemplates(account);

  const close = () => {
    store.openTemplates(false);
    ActiveEditor.get().editor?.commands.focus();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || e.defaultPrevented) return;
    e.preventDefault();
    close();
  };

  const remove = async (template: MessageTemplate) => {
    const name = template.name.trim() || t("tplUntitled");
    if (!(await confirm({ title: t("tplDeleteTitle"), body: t("tplDeleteConfirm", { name: isolateAuto(name) }), confirmLabel: t("delete") }))) return;
    const list = readTemplates(store.getState().accounts.find((a) => a.id === accountId)).filter((x) => x.id !== template.id);
    if (await saveTemplates(store, accountId, list, t)) showToast({ intent: "info", title: t("tplDeleted") });
  };

  const saveMessage = async () => {
    const form = store.getState().compose;
    if (!form) return;
    const html = templateHtmlOfMessage(form.html);
    if (html === null) {
      showToast({ intent: "warning", title: t("tplNothingToSave") });
      return;
    }
    const name = await prompt({
      title: t("tplSaveMessage"),
      label: t("tplName"),
      initialValue: form.subject.trim().slice(0, 80),
      confirmLabel: t("save"),
      validate: (text) => (text.trim() === "" ? t("tplNameRequired") : null),
    });
    if (name === null) return;
    const list = readTemplates(store.getState().accounts.find((a) => a.id === form.accountId));
    const next = [...list, { id: newTemplateId(), name: name.trim(), subject: form.subject.trim(), html }];
    if (await saveTemplates(store, form.accountId, next, t)) showToast({ intent: "success", title: t("tplSaved") });
  };

  return (
    <section aria-label={t("insertTemplates")} className={styles.panel} data-templates-panel="" onKeyDown={onKeyDown}>
      <div className={styles.head}>
        <Text weight="semibold" size={400} className={styles.title}>
          {t("insertTemplates")}
        </Text>
        {templates.length > 0 && main && (
          <Button size="small" appearance="subtle" icon={<Add20Regular />} aria-label={t("tplNewLabel")} onClick={() => setEditing({ template: null })}>
            {t("tplNew")}
          </Button>
        )}
        <Tip content={t("tplPanelClose")} relationship="label">
          <Button size="small" appearance="subtle" icon={<Dismiss20Regular />} onClick={close} />
        </Tip>
      </div>
      <div className={styles.scroll}>
        {templates.length > 0 ? (
          <>
            <Text size={200} className={styles.hint}>
              {t("tplHint")}
            </Text>
            <ul className={styles.list} aria-label={t("tplListLabel")}>
              {templates.map((x) => (
                <TemplateRow key={x.id} template={x} main={main} onEdit={() => setEditing({ template: x })} onDelete={() => void remove(x)} />
              ))}
            </ul>
          </>
        ) : (
          <div className={styles.empty}>
            <DocumentText24Regular style={{ width: 40, height: 40, color: tokens.colorBrandForeground1 }} />
            <Text weight="semibold">{t("tplEmptyTitle")}</Text>
            <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
              {t("tplEmptyBody")}
            </Text>
            {main && (
              <Button appearance="primary" icon={<Add20Regular />} onClick={() => setEditing({ template: null })}>
                {t("tplNew")}
              </Button>
            )}
          </div>
        )}
      </div>
      {main && (
        <div className={styles.foot}>
          <Button appearance="subtle" icon={<Save20Regular />} onClick={() => void saveMessage()} style={{ width: "100%", justifyContent: "flex-start" }}>
            {t("tplSaveMessage")}
          </Button>
        </div>
      )}
      {editing && <TemplateEditorDialog key={editing.template?.id ?? "new"} account={account} template={editing.template} onClose={() => setEditing(null)} />}
      {confirmDialog}
      {promptDialog}
    </section>
  );
}

/** The body editor of a template, with its compact toolbar. */
export function TemplateBodyEditor({ html, label, onChange, disabled }: { html: string; label: string; onChange: (html: string) => void; disabled: boolean }) {
  const styles = useStyles();
  const store = useStore();
  const initial = useRef(html || "<p></p>");
  const editor = useEditor({
    extensions: templateExtensions(),
    content: initial.current,
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: { attributes: { role: "textbox", "aria-multiline": "true", "aria-label": label } },
    onUpdate: ({ editor: e }) => onChange(e.getHTML()),
  });
  const pickPictures = async () => {
    const api = store.getState().api;
    if (!editor || !api) return;
    try {
      const pictures = await api.pickImages();
      insertPictures(editor, pictures);
    } catch (failure) {
      reportPictureFailure(failure);
    }
  };
  return (
    <div className={styles.bodyBox}>
      <EditorToolbar editor={editor} pictureWidths={MESSAGE_PICTURE_WIDTHS} disabled={disabled} onPicture={() => void pickPictures()} />
      <div className={styles.editor} onClick={() => editor?.commands.focus()}>
        <EditorContent editor={editor} />
      </div>
    </div>
  );
}

export function TemplateEditorDialog({ account, template, onClose }: { account: AccountView; template: MessageTemplate | null; onClose: () => void }) {
  const store = useStore();
  const { t } = useT();
  const styles = useStyles();
  const { confirm, confirmDialog } = useConfirm(t);
  const [opened] = useState(() => ({ name: template?.name ?? "", subject: template?.subject ?? "", html: template?.html ?? "" }));
  const [name, setName] = useState(opened.name);
  const [subject, setSubject] = useState(opened.subject);
  const [html, setHtml] = useState(opened.html);
  const [nameError, setNameError] = useState(false);
  const [bodyError, setBodyError] = useState(false);
  const [saving, setSaving] = useState(false);
  const surface = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const save = async () => {
    if (saving) return;
    const cleaned = sanitizeFragment(html);
    const noName = name.trim() === "";
    const noBody = isBlankFragment(cleaned);
    setNameError(noName);
    setBodyError(noBody);
    if (noName || noBody) return;
    setSaving(true);
    const item = { id: template?.id ?? newTemplateId(), name: name.trim(), subject: subject.trim(), html: cleaned };
    const list = withTemplate(readTemplates(store.getState().accounts.find((a) => a.id === account.id)), item);
    const ok = await saveTemplates(store, account.id, list, t);
    if (!mounted.current) return;
    setSaving(false);
    if (!ok) return;
    showToast({ intent: "success", title: t("tplSaved") });
    onClose();
  };

  const close = async () => {
    if (saving) return;
    const bodyChanged = html !== opened.html && !(opened.html === "" && html === "<p></p>");
    const changed = name !== opened.name || subject !== opened.subject || bodyChanged;
    if (changed && !(await confirm({ title: t("discardChangesTitle"), body: t("tplDiscardConfirm"), confirmLabel: t("discard"), cancelLabel: t("keepEditing") }))) return;
    onClose();
  };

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
      <DialogSurface ref={surface} className={styles.surface} data-template-editor="" onKeyDown={keepModEnter}>
        <DialogBody className={styles.body}>
          <div className={styles.titleRow}>
            <div style={{ flex: 1, minWidth: 0 }}>
              <DialogTitle>{template ? t("tplEdit") : t("tplNewLabel")}</DialogTitle>
              <Text size={200} block style={{ color: tokens.colorNeutralForeground3 }}>
                <span dir="ltr">{account.email}</span>
              </Text>
            </div>
            <Button appearance="subtle" aria-label={t("close")} icon={<Dismiss24Regular />} onClick={() => void close()} />
          </div>
          <DialogContent className={styles.content}>
            <div className={styles.fields}>
              <Field label={t("tplName")} required validationState={nameError ? "error" : "none"} validationMessage={nameError ? t("tplNameRequired") : undefined}>
                <Input
                  value={name}
                  dir="auto"
                  onChange={(_, d) => {
                    setName(d.value);
                    setNameError(false);
                  }}
                />
              </Field>
              <Field label={t("tplSubject")} hint={t("tplSubjectHint")}>
                <Input value={subject} dir="auto" onChange={(_, d) => setSubject(d.value)} />
              </Field>
            </div>
            <Field
              label={t("tplBody")}
              validationState={bodyError ? "error" : "none"}
              validationMessage={bodyError ? t("tplBodyRequired") : undefined}
              style={{ flex: 1, display: "flex", flexDirection: "column" }}
            >
              <TemplateBodyEditor
                html={opened.html}
                label={t("tplBody")}
                disabled={saving}
                onChange={(next) => {
                  setHtml(next);
                  setBodyError(false);
                }}
              />
            </Field>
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
      </DialogSurface>
    </Dialog>
  );
}
