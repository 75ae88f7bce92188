// The ribbon's Insert tab over the compose form: attachments, pictures from
// the picture dialog, the selected picture's options and links.
import { Attach20Regular, Image20Regular, Link20Regular } from "@fluentui/react-icons";
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { useActiveEditor } from "../compose/editor/activeEditor";
import { addAttachments } from "../compose/editor/files";
import { PictureOptionsMenu } from "../compose/editor/PictureMenus";
import { insertPictures, MESSAGE_PICTURE_WIDTHS, reportPictureFailure } from "../compose/editor/pictures";
import { useMail, useStore, useT } from "../store/context";
import type { MailStore } from "../store/mailStore";
import { usePrompt } from "../ui/dialogs";
import { Cmd } from "../ui/ribbonParts";
import { runLinkPrompt } from "../compose/editor/link";
import { MyTemplatesButton, SignatureMenu } from "./InsertSignatureTemplates";

/** Asks the attachment dialog and adds the chosen files to the form; a cancelled dialog adds nothing. */
export async function pickAndAttach(store: MailStore): Promise<void> {
  const api = store.getState().api;
  if (!api) return;
  try {
    const picked = await api.pickAttachments();
    if (Array.isArray(picked)) addAttachments(store, picked);
  } catch (failure) {
    showToast({ intent: "error", title: errorText(failure, store.getState().t) });
  }
}

export function InsertTab({ compact }: { compact: boolean }) {
  const store = useStore();
  const { t, lang } = useT();
  const { editor } = useActiveEditor();
  const form = useMail((s) => s.compose);
  const api = useMail((s) => s.api);
  const { prompt, promptDialog } = usePrompt(t);
  const picture = async () => {
    if (!api || !editor) return;
    try {
      insertPictures(editor, await api.pickImages());
    } catch (failure) {
      reportPictureFailure(failure, lang);
    }
  };
  return (
    <>
      <Cmd icon={<Attach20Regular />} label={t("attachFile")} compact={compact} disabled={!form} onClick={() => void pickAndAttach(store)} />
      <Cmd icon={<Image20Regular />} label={t("insertPicture")} compact={compact} disabled={!editor} onClick={() => void picture()} />
      <PictureOptionsMenu editor={editor} widths={MESSAGE_PICTURE_WIDTHS} compact={compact} />
      <Cmd icon={<Link20Regular />} label={t("link")} compact={compact} disabled={!editor} onClick={() => editor && void runLinkPrompt(editor, prompt, t)} />
      <SignatureMenu compact={compact} />
      <MyTemplatesButton compact={compact} />
      {promptDialog}
    </>
  );
}
