// The form in which every message is written. It keeps no message state of
// its own: every change goes straight into the store's compose record.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from "react";
import {
  Button,
  Dropdown,
  Input,
  InteractionTag,
  InteractionTagPrimary,
  InteractionTagSecondary,
  Link,
  Option,
  TagGroup,
  Text,
  Toolbar,
  tokens,
} from "@fluentui/react-components";
import { Attach20Regular, Delete20Regular, WindowNew20Regular } from "@fluentui/react-icons";
import { EditorContent, useEditor } from "@tiptap/react";
import type { Editor } from "@tiptap/core";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { clockTime, formatSize } from "../format/format";
import { defaultSignature, readSignatureSet, requestSignature } from "./signatures";
import { sanitizeFragment } from "../format/sanitize";
import { signatureBlock } from "./compose";
import type { ComposeState } from "./compose";
import { useMail, useStore, useT } from "../store/context";
import { ActiveEditor } from "./editor/activeEditor";
import { composeExtensions } from "./editor/extensions";
import { findSignature, refreshSignature, setSignature, signatureElement, stripSignatureMarks } from "./editor/signature";
import { useConfirm } from "../ui/dialogs";
import { DropZone, pastePictures, useComposeDrop } from "./ComposeDrop";
import { RecipientField } from "./RecipientField";
import { useToolbarBand } from "./toolbarBand";
import { SendSplitButton } from "../schedule/SendLater";
import { TemplatesPanel } from "./Templates";

/** Pasted HTML comes in cleaned and never as a second signature block. */
export function cleanPastedHtml(html: string): string {
  return sanitizeFragment(stripSignatureMarks(html));
}

const signatureKind = (form: Pick<ComposeState, "inReplyTo" | "mode">): "new" | "reply" =>
  form.inReplyTo || form.mode === "reply" || form.mode === "replyAll" || form.mode === "forward" ? "reply" : "new";

/** Keeps the signature in step with a change of the sending account. */
export function followAccountSignature(
  editor: Editor,
  form: Pick<ComposeState, "inReplyTo" | "mode">,
  before: Parameters<typeof readSignatureSet>[0],
  after: Parameters<typeof readSignatureSet>[0],
): void {
  const kind = signatureKind(form);
  const next = defaultSignature(readSignatureSet(after), kind) ?? null;
  if (findSignature(editor)) {
    setSignature(editor, next, { onlyReplace: true });
    return;
  }
  if (form.mode === "new" && !defaultSignature(readSignatureSet(before), kind) && next) {
    editor.chain().insertContentAt(editor.state.doc.content.size, signatureBlock(next)).run();
  }
}

const row = { display: "flex", alignItems: "center", gap: 8, minHeight: 40, borderBottom: `1px solid ${tokens.colorNeutralStroke2}` } as const;
// A recipient row keeps its label and the Cc and Bcc links on the line of the
// first chip when the chips wrap onto more lines. In a narrow form the links go
// to a line of their own rather than squeeze the chips: the field keeps room
// for a name of some twenty characters.
const recipientRow = { ...row, alignItems: "baseline", flexWrap: "wrap", columnGap: 8, rowGap: 0 } as const;
const recipientBox = { flex: "1 1 17em", minWidth: 0 } as const;

/**
 * The Cc and Bcc links are drawn at the end of the To row but come after the
 * body in the page, so that Tab goes from To to the next field the user types
 * in and reaches them after the fields: where the To row stands in the form,
 * and how much room the links take at its end.
 */
function useLinksPlace(form: RefObject<HTMLElement | null>, toRow: RefObject<HTMLElement | null>, links: RefObject<HTMLElement | null>) {
  const [place, setPlace] = useState({ top: 0, width: 0 });
  const measure = useCallback(() => {
    if (!form.current || !toRow.current) return;
    const top = Math.round(toRow.current.getBoundingClientRect().top - form.current.getBoundingClientRect().top);
    const width = Math.ceil(links.current?.getBoundingClientRect().width ?? 0);
    setPlace((p) => (p.top === top && p.width === width ? p : { top, width }));
  }, [form, toRow, links]);
  useLayoutEffect(measure);
  useEffect(() => {
    if (typeof ResizeObserver === "undefined" || !form.current) return;
    const watch = new ResizeObserver(measure);
    watch.observe(form.current);
    return () => watch.disconnect();
  }, [form, measure]);
  return place;
}

function SignatureBar({ editor, scroller, accountId }: { editor: Editor; scroller: HTMLElement | null; accountId: string }) {
  const store = useStore();
  const { t } = useT();
  const popOut = useMail((s) => s.popOut);
  const [place, setPlace] = useState<{ top: number; side: "left" | "right"; offset: number } | null>(null);
  const [hover, setHover] = useState(false);
  const [focusInside, setFocusInside] = useState(false);
  const [, redraw] = useState(0);
  useEffect(() => {
    const on = () => redraw((n) => n + 1);
    editor.on("transaction", on);
    return () => {
      editor.off("transaction", on);
    };
  }, [editor]);
  const block = signatureElement(editor);
  // Measured after every render, since an edit or a change of layout moves the
  // signature; the functional update keeps an unchanged place, so a render
  // that moves nothing sets no state.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- on every render by design
  useLayoutEffect(() => {
    if (!block || !scroller) {
      setPlace(null);
      return;
    }
    const b = block.getBoundingClientRect();
    const s = scroller.getBoundingClientRect();
    const rtl = getComputedStyle(block).direction === "rtl";
    const top = b.top - s.top + scroller.scrollTop - 4 - 34;
    const offset = rtl ? b.left - s.left + 24 : s.right - b.right + 24;
    setPlace((p) => (p && p.top === top && p.offset === offset && p.side === (rtl ? "left" : "right") ? p : { top, side: rtl ? "left" : "right", offset }));
  });
  useEffect(() => {
    if (!block) return;
    const enter = () => setHover(true);
    const leave = () => setHover(false);
    block.addEventListener("mouseenter", enter);
    block.addEventListener("mouseleave", leave);
    return () => {
      block.removeEventListener("mouseenter", enter);
      block.removeEventListener("mouseleave", leave);
    };
  }, [block]);
  if (!block || !place) return null;
  const found = findSignature(editor);
  const selected = editor.isFocused && !!found && editor.state.selection.from === found.pos && editor.state.selection.to === found.pos + found.size;
  const visible = hover || selected || focusInside;
  return (
    <div
      role="group"
      aria-label={t("signature")}
      data-signature-bar=""
      onMouseDown={(e) => e.stopPropagation()}
      onClick={(e) => e.stopPropagation()}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      onFocus={() => setFocusInside(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusInside(false);
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          editor.commands.focus();
        }
      }}
      style={{
        position: "absolute",
        top: place.top,
        [place.side]: place.offset,
        height: 34,
        display: "flex",
        alignItems: "center",
        gap: 2,
        padding: "0 4px",
        background: tokens.colorNeutralBackground1,
        border: `1px solid ${tokens.colorNeutralStroke2}`,
        borderRadius: tokens.borderRadiusMedium,
        boxShadow: tokens.shadow4,
        opacity: visible ? 1 : 0,
        pointerEvents: visible ? "auto" : "none",
      }}
    >
      {!popOut && (
        <>
          <Button
            size="small"
            appearance="subtle"
            aria-label={t("sigEdit")}
            onClick={() => {
              const id = findSignature(editor)?.id;
              if (id) requestSignature(accountId, id);
              store.openSignatures(accountId);
            }}
          >
            {t("sigEditShort")}
          </Button>
          <span aria-hidden style={{ width: 1, height: 16, background: tokens.colorNeutralStroke2 }} />
        </>
      )}
      <Button
        size="small"
        appearance="subtle"
        aria-label={t("sigRemove")}
        onClick={() => {
          setSignature(editor, null);
          editor.commands.focus();
        }}
      >
        {t("sigRemoveShort")}
      </Button>
    </div>
  );
}

function ComposeBody({ form }: { form: ComposeState }) {
  const store = useStore();
  const { t } = useT();
  // Held as state, not a ref: the editor exists at the first render, before
  // this element does, and the signature bar places itself against it, so
  // the element's arrival has to draw the bar again.
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  const initial = useRef(form.html);
  const editor = useEditor(
    {
      extensions: composeExtensions(),
      content: initial.current,
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      editorProps: {
        attributes: { role: "textbox", "aria-multiline": "true", "aria-label": t("tabMessage") },
        transformPastedHTML: cleanPastedHtml,
        handlePaste: pastePictures,
      },
      // A change only the editor's own rules made after a step that changed nothing
      // (the empty line it keeps after a closing quote, added when the body takes the
      // focus) is not the user's writing: the form stays as clean as it was.
      onUpdate: ({ editor: e, transaction }) =>
        store.updateCompose(transaction.docChanged ? { html: e.getHTML() } : { html: e.getHTML(), dirty: store.getState().compose?.dirty ?? false }),
      onTransaction: () => ActiveEditor.bump(),
    },
    [form.id],
  );
  useEffect(() => {
    if (!editor) return;
    ActiveEditor.set(editor);
    // The editor's own rules settle the loaded body now (the empty line it keeps
    // after a closing quote), not inside the first focus, whose step they would
    // leave behind the document.
    editor.view.dispatch(editor.state.tr);
    // A forward still needs its recipients: its To field keeps the focus.
    if (form.mode === "reply" || form.mode === "replyAll" || form.mode === "draft") {
      const timer = setTimeout(() => editor.commands.focus("start"), 0);
      return () => {
        clearTimeout(timer);
        if (ActiveEditor.get().editor === editor) ActiveEditor.set(null);
      };
    }
    return () => {
      if (ActiveEditor.get().editor === editor) ActiveEditor.set(null);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per form
  }, [editor]);

  // The signature follows the sending account and the account's saved signatures.
  const account = useMail((s) => s.accounts.find((a) => a.id === form.accountId));
  const last = useRef(account);
  useEffect(() => {
    const before = last.current;
    last.current = account;
    if (!editor || !account || !before || before === account) return;
    if (before.id !== account.id) {
      followAccountSignature(editor, form, before, account);
      return;
    }
    const id = findSignature(editor)?.id;
    const item = id ? readSignatureSet(account).items.find((i) => i.id === id) : undefined;
    if (item) refreshSignature(editor, item);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the account record is what changes
  }, [account, editor]);

  return (
    <div
      ref={setScroller}
      className="pevo-compose-body"
      style={{ position: "relative", flex: 1, minHeight: 0, overflowY: "auto" }}
      onClick={(e) => {
        if (!(e.target as HTMLElement).closest(".ProseMirror,[data-signature-bar]")) editor?.commands.focus();
      }}
    >
      <EditorContent editor={editor} />
      {editor && <SignatureBar editor={editor} scroller={scroller} accountId={form.accountId} />}
    </div>
  );
}

// Below these toolbar widths Discard, then Pop out, show their icons alone.
const TOOLBAR_STEPS = [490, 420];

export function ComposeForm() {
  const store = useStore();
  const { t, lang } = useT();
  const form = useMail((s) => s.compose);
  const accounts = useMail((s) => s.accounts);
  const api = useMail((s) => s.api);
  const inWindow = useMail((s) => s.popOut !== null);
  const { confirm, confirmDialog } = useConfirm(t);
  const toolbar = useRef<HTMLDivElement>(null);
  const band = useToolbarBand(toolbar, TOOLBAR_STEPS);
  const id = form?.id;
  const bodyArea = useRef<HTMLDivElement>(null);
  const drop = useComposeDrop(store, bodyArea, !!form?.sending);
  // The row a Cc or Bcc link opened takes the focus the link leaves with.
  const [opened, setOpened] = useState<"cc" | "bcc" | null>(null);
  const formBox = useRef<HTMLElement>(null);
  const toRow = useRef<HTMLDivElement>(null);
  const linksBox = useRef<HTMLDivElement>(null);
  const links = useLinksPlace(formBox, toRow, linksBox);

  useEffect(() => {
    if (!id) return;
    const timer = setInterval(() => void store.saveDraftNow(), 10_000);
    return () => clearInterval(timer);
  }, [id, store]);

  const attachFile = useMemo(
    () => async () => {
      if (!api) return;
      try {
        const picked = await api.pickAttachments();
        const cur = store.getState().compose;
        if (cur && Array.isArray(picked) && picked.length) store.updateCompose({ attachments: [...cur.attachments, ...picked] });
      } catch (failure) {
        showToast({ intent: "error", title: errorText(failure, store.getState().t) });
      }
    },
    [api, store],
  );

  if (!form) return null;
  const sending = form.sending;
  const discard = async () => {
    if (store.getState().compose?.dirty && !(await confirm({ title: t("discardConfirm"), confirmLabel: t("discard"), cancelLabel: t("keepEditing") }))) return;
    void store.discardCompose();
  };
  const optionTags: { key: string; text: string; clear: Partial<ComposeState>; brand?: boolean }[] = [];
  if (form.importance === "high") optionTags.push({ key: "high", text: t("importanceHigh"), clear: { importance: "normal" }, brand: true });
  if (form.importance === "low") optionTags.push({ key: "low", text: t("importanceLow"), clear: { importance: "normal" } });
  if (form.requestReadReceipt) optionTags.push({ key: "receipt", text: t("receiptRequestedChip"), clear: { requestReadReceipt: false } });

  return (
    <section ref={formBox} {...drop.handlers} aria-label={t("tabMessage")} data-compose-form="" style={{ position: "relative", height: "100%", display: "flex", flexDirection: "column", background: tokens.colorNeutralBackground1, borderRadius: tokens.borderRadiusLarge, overflow: "hidden" }}>
      <Toolbar ref={toolbar} style={{ padding: "6px 12px", gap: 8, borderBottom: `1px solid ${tokens.colorNeutralStroke2}` }}>
        <SendSplitButton />
        <Button appearance="subtle" icon={<Delete20Regular />} aria-label={t("discard")} disabled={sending} onClick={() => void discard()}>
          {band >= 1 ? undefined : t("discard")}
        </Button>
        <span style={{ flex: 1 }} />
        {!inWindow && (
          <Button appearance="subtle" icon={<WindowNew20Regular />} aria-label={t("popOutOpen")} disabled={sending} onClick={() => void store.openComposeWindow()}>
            {band >= 2 ? undefined : t("popOutOpen")}
          </Button>
        )}
        <Button appearance="subtle" icon={<Attach20Regular />} aria-label={t("attachFile")} onClick={() => void attachFile()}>
          {t("attachFile")}
        </Button>
      </Toolbar>
      <div style={{ padding: "0 16px", flexShrink: 0, position: "relative" }}>
        <DropZone kind="attach" target={drop.target} />
        {accounts.length > 1 && (
          <div style={row}>
            <Text id="compose-from" style={{ color: tokens.colorNeutralForeground3 }}>
              {t("composeFrom")}
            </Text>
            <Dropdown
              aria-labelledby="compose-from"
              appearance="filled-lighter"
              value={accounts.find((a) => a.id === form.accountId)?.email ?? ""}
              selectedOptions={[form.accountId]}
              onOptionSelect={(_, d) => d.optionValue && d.optionValue !== form.accountId && store.updateCompose({ accountId: d.optionValue })}
            >
              {accounts.map((a) => (
                <Option key={a.id} value={a.id}>
                  {a.email}
                </Option>
              ))}
            </Dropdown>
          </div>
        )}
        <div ref={toRow} style={{ ...recipientRow, paddingInlineEnd: links.width ? links.width + 8 : 0 }}>
          <Button size="small" appearance="subtle">
            {t("to")}
          </Button>
          <div style={recipientBox}>
            <RecipientField value={form.to} onChange={(to) => store.updateCompose({ to })} autoFocus={form.mode === "new" || form.mode === "forward"} label={t("to")} />
          </div>
        </div>
        {form.showCc && (
          <div style={recipientRow}>
            <Text style={{ minWidth: 40, paddingInlineStart: 10, color: tokens.colorNeutralForeground3 }}>{t("cc")}</Text>
            <div style={recipientBox}>
              <RecipientField value={form.cc} onChange={(cc) => store.updateCompose({ cc })} autoFocus={opened === "cc"} label={t("cc")} />
            </div>
          </div>
        )}
        {form.showBcc && (
          <div style={recipientRow}>
            <Text style={{ minWidth: 40, paddingInlineStart: 10, color: tokens.colorNeutralForeground3 }}>{t("bcc")}</Text>
            <div style={recipientBox}>
              <RecipientField value={form.bcc} onChange={(bcc) => store.updateCompose({ bcc })} autoFocus={opened === "bcc"} label={t("bcc")} />
            </div>
          </div>
        )}
        <div style={row}>
          <Input
            appearance="underline"
            aria-label={t("subject")}
            placeholder={t("addSubject")}
            value={form.subject}
            dir="auto"
            onChange={(_, d) => store.updateCompose({ subject: d.value })}
            style={{ flex: 1, fontSize: 18, border: "none" }}
          />
        </div>
        {optionTags.length > 0 && (
          <TagGroup aria-label={t("composeOptions")} style={{ ...row, flexWrap: "wrap", padding: "6px 0" }}>
            {optionTags.map((o) => (
              <InteractionTag key={o.key} value={o.key} size="small" appearance={o.brand ? "brand" : "outline"}>
                <InteractionTagPrimary hasSecondaryAction>{o.text}</InteractionTagPrimary>
                <InteractionTagSecondary aria-labelledby={undefined} aria-label={t("chipRemove", { name: o.text })} onClick={() => store.updateCompose(o.clear)} />
              </InteractionTag>
            ))}
          </TagGroup>
        )}
        {form.attachments.length > 0 && (
          <TagGroup aria-label={t("attachFile")} style={{ ...row, flexWrap: "wrap", gap: 6, padding: "6px 0" }}>
            {form.attachments.map((a, i) => (
              <InteractionTag key={`${i}:${a.filename}`} value={String(i)} size="small" appearance="outline">
                <InteractionTagPrimary hasSecondaryAction secondaryText={typeof a.size === "number" ? formatSize(a.size, lang) : undefined}>
                  <span dir="auto">{a.filename}</span>
                </InteractionTagPrimary>
                <InteractionTagSecondary
                  aria-labelledby={undefined}
                  aria-label={t("chipRemove", { name: a.filename })}
                  onClick={() => {
                    const cur = store.getState().compose;
                    if (cur) store.updateCompose({ attachments: cur.attachments.filter((_, j) => j !== i) });
                  }}
                />
              </InteractionTag>
            ))}
          </TagGroup>
        )}
      </div>
      <div ref={bodyArea} style={{ position: "relative", flex: 1, minHeight: 0, display: "flex", flexDirection: "column" }}>
        <ComposeBody key={form.id} form={form} />
        <DropZone kind="body" target={drop.target} />
      </div>
      {(!form.showCc || !form.showBcc) && (
        <div ref={linksBox} style={{ position: "absolute", top: links.top, insetInlineEnd: 16, minHeight: 40, display: "flex", alignItems: "center", gap: 8 }}>
          {!form.showCc && (
            <Link
              as="button"
              onClick={() => {
                setOpened("cc");
                store.updateCompose({ showCc: true });
              }}
            >
              {t("cc")}
            </Link>
          )}
          {!form.showBcc && (
            <Link
              as="button"
              onClick={() => {
                setOpened("bcc");
                store.updateCompose({ showBcc: true });
              }}
            >
              {t("bcc")}
            </Link>
          )}
        </div>
      )}
      <Text size={200} role="status" style={{ padding: "4px 16px", minHeight: 24, color: tokens.colorNeutralForeground3 }}>
        {form.savedAt ? t("draftSaved", { time: clockTime(new Date(form.savedAt), lang) }) : ""}
      </Text>
      {confirmDialog}
    </section>
  );
}

/** The compose area of the reading pane, with My templates beside the form. */
export function ComposeFrame() {
  const store = useStore();
  const id = useMail((s) => s.compose?.id);
  const templatesOpen = useMail((s) => s.templatesOpen);
  useEffect(() => () => store.openTemplates(false), [store]);
  return (
    <div style={{ position: "relative", height: "100%", display: "flex", minWidth: 0 }}>
      <div style={{ flex: 1, minWidth: 0, height: "100%" }}>
        <ComposeForm key={id} />
      </div>
      {templatesOpen && <TemplatesPanel />}
    </div>
  );
}
