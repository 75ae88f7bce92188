// The alert shown when a message is larger than the mail server accepts.
import { useRef } from "react";
import { Button, Dialog, DialogActions, DialogBody, DialogContent, DialogSurface, DialogTitle, Text, tokens } from "@fluentui/react-components";
import type { UiAttachment } from "../bridge/types";
import { formatSize } from "../format/format";
import { attachmentSize } from "./sizeEstimate";
import type { SizeDialogState } from "../store/composeHost";
import { useMail, useStore, useT } from "../store/context";
import { useReturnFocusOnClose } from "../ui/focus";

/** The largest attachments first, at most five, with their places in the form. */
export function largestAttachments(list: readonly UiAttachment[]): { index: number; attachment: UiAttachment; size: number }[] {
  return list
    .map((attachment, index) => ({ index, attachment, size: attachmentSize(attachment) }))
    .sort((a, b) => b.size - a.size || a.index - b.index)
    .slice(0, 5);
}

// one empty list, so the store selector answers the same value while nothing is composed
const NO_ATTACHMENTS: readonly UiAttachment[] = [];

export function SizeLimitDialog() {
  const store = useStore();
  const { t, lang } = useT();
  const live = useMail((s) => s.sizeDialog);
  useReturnFocusOnClose(!!live);
  const attachments = useMail((s) => s.compose?.attachments ?? NO_ATTACHMENTS);
  // the alert keeps its last content while it closes
  const last = useRef<SizeDialogState | null>(null);
  if (live) last.current = live;
  const d = live ?? last.current;
  if (!d) return null;
  const shown = largestAttachments(attachments);
  const more = attachments.length - shown.length;
  return (
    <Dialog modalType="alert" open={!!live} onOpenChange={(_, data) => !data.open && store.closeSizeDialog()}>
      <DialogSurface>
        <DialogBody>
          <DialogTitle>{t("sizeLimitTitle")}</DialogTitle>
          <DialogContent style={{ display: "flex", flexDirection: "column", gap: 8 }}>
            <Text>{t("sizeLimitBody", { size: formatSize(d.size, lang), max: formatSize(d.max, lang) })}</Text>
            {!d.known && <Text>{t("sizeLimitUsual", { max: formatSize(d.max, lang) })}</Text>}
            <Text>{t("sizeLimitAdvice")}</Text>
            {d.hasAttachments && shown.length > 0 && (
              <div role="list" aria-label={t("sizeLimitFiles")} style={{ display: "flex", flexDirection: "column", gap: 4 }}>
                <Text weight="semibold">{t("sizeLimitFiles")}</Text>
                {shown.map((a) => (
                  <div role="listitem" key={a.index} style={{ display: "flex", alignItems: "center", gap: 8 }}>
                    <span dir="auto" title={a.attachment.filename} style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                      {a.attachment.filename}
                    </span>
                    <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
                      {formatSize(a.size, lang)}
                    </Text>
                    <Button size="small" aria-label={t("sizeLimitRemoveFile", { name: a.attachment.filename })} onClick={() => store.removeAttachmentToFit(a.index)}>
                      {t("removeShort")}
                    </Button>
                  </div>
                ))}
                {more > 0 && <Text size={200}>{t("sizeLimitMoreFiles", { n: more })}</Text>}
              </div>
            )}
          </DialogContent>
          <DialogActions>
            <Button appearance="primary" onClick={() => store.closeSizeDialog()}>
              {t("sizeLimitBack")}
            </Button>
            {d.hasAttachments && <Button onClick={() => store.removeAttachmentsToFit()}>{t("sizeLimitRemove")}</Button>}
          </DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}
