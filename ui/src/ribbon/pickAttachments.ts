// Attach file, on the Message and the Insert tab alike.
import { errorText } from "../bridge/errors";
import { showToast } from "../format/notices";
import { addAttachments } from "../compose/editor/files";
import type { MailStore } from "../store/mailStore";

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
