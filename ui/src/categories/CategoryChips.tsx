// Category chips of a message: full chips in the reading pane, dots in the list.
import { accountCategories, categoryChips } from "../mail/keywords";
import { useMail, useStore, useT } from "../store/context";
import { Tip, useDark } from "../ui/common";

type Rgb = [number, number, number];
const parse = (hex: string): Rgb => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)) as Rgb;
const hex = (c: Rgb) => "#" + c.map((v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, "0")).join("");
const mix = (a: Rgb, b: Rgb, share: number): Rgb => a.map((v, i) => Math.max(0, Math.min(255, Math.round(v * share + b[i] * (1 - share))))) as Rgb;
function luminance(c: Rgb): number {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export function contrast(a: Rgb, b: Rgb): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

/** Background, border and a readable text colour of a chip of that colour. */
export function chipColors(color: string, dark: boolean): { background: string; border: string; text: string } {
  const c = /^#[0-9a-f]{6}$/i.test(color) ? parse(color) : parse("#8A8886");
  const surface: Rgb = dark ? [0x29, 0x29, 0x29] : [255, 255, 255];
  const ink: Rgb = dark ? [255, 255, 255] : [0, 0, 0];
  const background = mix(c, surface, 0.16);
  const border = mix(c, surface, 0.6);
  let text = ink;
  for (let step = 0; step <= 20; step++) {
    const candidate = mix(ink, c, step / 20);
    if (contrast(candidate, background) >= 4.5) {
      text = candidate;
      break;
    }
  }
  return { background: hex(background), border: hex(border), text: hex(text) };
}

export function CategoryChips({
  accountId,
  keywords,
  dots = false,
  filterable = false,
}: {
  accountId: string;
  keywords: readonly string[] | null | undefined;
  dots?: boolean;
  filterable?: boolean;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const dark = useDark();
  const account = useMail((s) => s.accounts.find((a) => a.id === accountId));
  const chips = categoryChips(keywords, accountCategories(account), lang);
  if (chips.length === 0) return null;
  const filter = (name: string) => (e: React.MouseEvent) => {
    e.stopPropagation();
    store.setCategoryFilter(name);
  };
  return (
    <div role="group" aria-label={t("categoriesLabel")} data-categories="" style={{ display: "flex", flexWrap: "wrap", gap: 4, minWidth: 0 }}>
      {chips.map((chip) => {
        const colors = chipColors(chip.color, dark);
        const dot = (
          <span
            aria-hidden={!dots}
            style={{ display: "inline-block", width: 10, height: 10, borderRadius: "50%", background: chip.color, outline: `1px solid ${colors.border}`, flexShrink: 0 }}
          />
        );
        if (dots) {
          const props = { "data-category-dot": chip.name, "aria-label": chip.label };
          return (
            <Tip key={chip.name} content={chip.label} relationship="description">
              {filterable ? (
                <button type="button" {...props} onClick={filter(chip.name)} style={{ border: 0, background: "none", padding: 2, cursor: "pointer", display: "inline-flex" }}>
                  {dot}
                </button>
              ) : (
                <span tabIndex={0} {...props} style={{ display: "inline-flex", padding: 2 }}>
                  {dot}
                </span>
              )}
            </Tip>
          );
        }
        const style: React.CSSProperties = {
          display: "inline-flex",
          alignItems: "center",
          gap: 4,
          minHeight: 20,
          padding: "0 7px",
          border: `1px solid ${colors.border}`,
          borderRadius: 999,
          background: colors.background,
          color: colors.text,
          fontSize: 12,
          fontWeight: 600,
          maxWidth: 180,
          overflow: "hidden",
          whiteSpace: "nowrap",
          textOverflow: "ellipsis",
        };
        const label = (
          <span dir="auto" style={{ overflow: "hidden", textOverflow: "ellipsis" }}>
            {chip.label}
          </span>
        );
        return filterable ? (
          <button
            key={chip.name}
            type="button"
            data-category={chip.name}
            aria-label={t("categoryFilterBy", { name: chip.label })}
            onClick={filter(chip.name)}
            style={{ ...style, cursor: "pointer", font: "inherit", fontSize: 12, fontWeight: 600 }}
          >
            {dot}
            {label}
          </button>
        ) : (
          <span key={chip.name} data-category={chip.name} style={style}>
            {dot}
            {label}
          </span>
        );
      })}
    </div>
  );
}
