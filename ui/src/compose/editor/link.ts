// The link prompt of the editors and the ribbon, and the address typed into it
// made into a link or refused.
import type { Editor } from "@tiptap/core";
import type { usePrompt } from "../../ui/dialogs";
import type { Translate } from "../../texts/translate";

const SCHEME = /^(?:https?:\/\/|mailto:|tel:)\S+$/i;
const HOST = /^(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\.)+[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?::\d{1,5})?(?:[/?#]\S*)?$/;

/** "" removes the link; null is an address that cannot be one. */
export function normalizeLink(text: string): string | null {
  const value = text.trim();
  if (value === "") return "";
  if (SCHEME.test(value)) return value;
  if (HOST.test(value)) return "https://" + value;
  return null;
}

/** Asks for a link address and sets it on the link at the cursor (or removes it). */
export async function runLinkPrompt(editor: Editor, prompt: ReturnType<typeof usePrompt>["prompt"], t: Translate): Promise<void> {
  const current = (editor.getAttributes("link").href as string | undefined) ?? "";
  const answer = await prompt({
    title: t("link"),
    label: t("linkPrompt"),
    initialValue: current || "https://",
    direction: "ltr",
    removeLabel: current ? t("linkRemove") : undefined,
    validate: (text) => (normalizeLink(text) === null ? t("linkInvalid") : null),
  });
  if (answer === null) return;
  const href = normalizeLink(answer);
  const chain = editor.chain().focus().extendMarkRange("link");
  if (!href) chain.unsetLink().run();
  else chain.setLink({ href }).run();
}
