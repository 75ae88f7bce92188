// The address typed into the link prompt, made into a link or refused.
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
