// The ribbon's Insert tab over the compose form: attachments, pictures from
// the picture dialog, the selected picture's options and links.
import { Attach20Regular, Image20Regular, Link20Regular } from "@fluentui/react-icons";
import { useActiveEditor } from "../compose/editor/activeEditor";
import { PictureOptionsMenu } from "../compose/editor/PictureMenus";
import { insertPictures, MESSAGE_PICTURE_WIDTHS, reportPictureFailure } from "../compose/editor/pictures";
import { useMail, useStore, useT } from "../store/context";
import { usePrompt } from "../ui/dialogs";
import { Cmd } from "../ui/ribbonParts";
import { runLinkPrompt } from "../compose/editor/link";
import { MyTemplatesButton, SignatureMenu } from "./InsertSignatureTemplates";
import { pickAndAttach } from "./pickAttachments";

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
