// The size of a message on the wire, estimated without encoding it: texts in
// UTF-8 bytes, attachments at their base64 size.
import type { UiOutgoing } from "../bridge/types";

export const DEFAULT_SIZE_LIMIT = 26_214_400;
export const MESSAGE_OVERHEAD = 2048;

export type SizeVerdict = "ok" | "near" | "over";

const utf8 = new TextEncoder();
const bytes = (text: string | null | undefined) => (text ? utf8.encode(text).length : 0);

export function attachmentSize(attachment: { size?: unknown; dataBase64?: unknown }): number {
  if (typeof attachment.size === "number" && attachment.size > 0) return attachment.size;
  if (typeof attachment.dataBase64 === "string") {
    const data = attachment.dataBase64;
    let n = Math.floor((data.length * 3) / 4);
    if (data.endsWith("==")) n -= 2;
    else if (data.endsWith("=")) n -= 1;
    return Math.max(0, n);
  }
  return 0;
}

export function estimateMessageSize(message: Pick<UiOutgoing, "subject" | "html" | "text" | "attachments">): number {
  let total = MESSAGE_OVERHEAD + bytes(message.subject) + bytes(message.html) + bytes(message.text);
  for (const a of message.attachments ?? []) total += Math.ceil((attachmentSize(a) * 4) / 3);
  return total;
}

export function effectiveSizeLimit(limit: number | null | undefined): number {
  return typeof limit === "number" && limit > 0 ? limit : DEFAULT_SIZE_LIMIT;
}

export function sizeVerdict(estimate: number, limit: number | null | undefined): SizeVerdict {
  const max = effectiveSizeLimit(limit);
  if (estimate > max) return "over";
  return estimate > max * 0.8 ? "near" : "ok";
}
