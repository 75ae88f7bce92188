// Whether to offer a read receipt, whether the address needs confirming, and
// what the reading pane does for each preference.
import type { Address, FolderRole, MessageDetail } from "../../bridge/types";
import { receiptAnswered } from "../../store/storage";

export { receiptAnswered, rememberReceiptAnswered } from "../../store/storage";

type ReceiptMessage = Pick<MessageDetail, "readReceiptTo" | "from" | "flags">;

export function shouldOfferReceipt(
  message: ReceiptMessage,
  folderRole: FolderRole | null | undefined,
  accountEmail: string,
): boolean {
  if (!message.readReceiptTo) return false;
  if (message.flags.mdnSent) return false;
  if (folderRole === "sent" || folderRole === "drafts" || folderRole === "junk") return false;
  const sender = (message.from?.email ?? "").trim().toLowerCase();
  return sender === "" || sender !== accountEmail.trim().toLowerCase();
}

export function receiptNeedsConfirmation(detail: Pick<MessageDetail, "readReceiptMatchesSender" | "isBulk">): boolean {
  return !(detail.readReceiptMatchesSender === true && !detail.isBulk);
}

export type ReceiptPolicy =
  | { action: "none" }
  | { action: "sendAutomatically" }
  | { action: "banner"; style: "info"; textKey: "receiptAsked" }
  | { action: "banner"; style: "warning"; textKey: "receiptAskedBulk" | "receiptAskedThirdParty"; address: Address };

/** What the reading pane does with a shown message's receipt request. */
export function receiptPolicy(
  detail: ReceiptMessage & Pick<MessageDetail, "readReceiptMatchesSender" | "isBulk" | "messageId">,
  folderRole: FolderRole | null | undefined,
  accountEmail: string,
  preference: "ask" | "always" | "never",
): ReceiptPolicy {
  if (preference === "never") return { action: "none" };
  if (!shouldOfferReceipt(detail, folderRole, accountEmail)) return { action: "none" };
  if (receiptAnswered(accountEmail, detail.messageId)) return { action: "none" };
  if (receiptNeedsConfirmation(detail)) {
    return {
      action: "banner",
      style: "warning",
      textKey: detail.readReceiptMatchesSender ? "receiptAskedBulk" : "receiptAskedThirdParty",
      address: detail.readReceiptTo!,
    };
  }
  return preference === "always"
    ? { action: "sendAutomatically" }
    : { action: "banner", style: "info", textKey: "receiptAsked" };
}
