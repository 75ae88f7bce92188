// Pieces every screen of the main window shares: the dark flag, the start
// edge, tooltips, the brand marks and the person avatar.
import { cloneElement, createContext, useContext, useId, useRef, useState, type ReactElement, type SyntheticEvent } from "react";
import { Avatar, Tooltip, type TooltipProps } from "@fluentui/react-components";
import { avatarInitials } from "../format/format";
import { uiDir } from "../texts/translate";

export const DarkContext = createContext(false);
export const useDark = () => useContext(DarkContext);

/**
 * The physical side where the interface's lines start. A name, subject or
 * folder label keeps its own direction (`dir="auto"`, which also isolates it),
 * but aligns to this side, so that Arabic and Latin texts in one list share
 * one straight edge; `text-align: start` would follow each text's own
 * direction instead.
 */
export function startEdge(lang: string): "left" | "right" {
  return uiDir(lang) === "rtl" ? "right" : "left";
}

// The font stack: the desktop's own interface font first, then Noto, which
// Linux desktops carry and which draws Arabic well (fonts-noto-core).
export const UI_FONT_FAMILY = "system-ui, 'Noto Sans', 'Noto Sans Arabic', sans-serif";

type TriggerProps = {
  onPointerDown?: (e: SyntheticEvent) => void;
  onPointerLeave?: (e: SyntheticEvent) => void;
  onClick?: (e: SyntheticEvent) => void;
  onBlur?: (e: SyntheticEvent) => void;
};

function after<E>(own: ((e: E) => void) | undefined, then: () => void): (e: E) => void {
  return (e: E) => {
    own?.(e);
    then();
  };
}

/**
 * A tooltip that closes when its control is clicked and when the pointer
 * leaves it. The plain one reopens on the focus that a click gives the
 * control and stays while the control keeps it; this one stays quiet after a
 * click until the pointer leaves or the focus goes. Focus from the keyboard
 * still shows it.
 */
export function Tip({ children, visible: forced, onVisibleChange, ...props }: Omit<TooltipProps, "children"> & { children: ReactElement<TriggerProps> }) {
  const [visible, setVisible] = useState(false);
  const quiet = useRef(false);
  const hush = () => {
    quiet.current = true;
    setVisible(false);
  };
  const own = children.props;
  return (
    <Tooltip
      {...props}
      visible={forced === false ? false : visible}
      onVisibleChange={(e, data) => {
        if (data.visible && quiet.current) return;
        setVisible(data.visible);
        onVisibleChange?.(e, data);
      }}
    >
      {cloneElement(children, {
        onPointerDown: after(own.onPointerDown, hush),
        onClick: after(own.onClick, hush),
        onPointerLeave: after(own.onPointerLeave, () => {
          quiet.current = false;
          setVisible(false);
        }),
        onBlur: after(own.onBlur, () => {
          quiet.current = false;
        }),
      })}
    </Tooltip>
  );
}
// Menu and popover triggers hand their props through to the control inside.
(Tip as unknown as { isFluentTriggerComponent: boolean }).isFluentTriggerComponent = true;

// The mark: a swift's wing sweeping over an open envelope.
const MARK_PATH =
  "M14 150 C40 96 84 60 140 50 C164 46 180 48 186 52 C150 60 116 82 94 112 C120 98 150 92 178 96 C140 110 104 132 80 152 Z";
const MARK_COMPACT = "M14 150 C40 96 84 60 140 50 C164 46 180 48 186 52 C150 60 116 82 94 112 C120 98 150 92 178 96 C140 110 104 132 80 152 Z";

export function BrandMark({
  width = 40,
  color,
  compact,
  title,
}: {
  width?: number;
  color?: string;
  compact?: boolean;
  title?: string;
}) {
  const id = useId().replace(/:/g, "");
  const height = Math.round(((width * 108) / 176) * 10) / 10;
  const small = compact ?? width <= 40;
  const fill = color ?? `url(#pevo-g-${id})`;
  return (
    <svg
      width={width}
      height={height}
      viewBox="12 46 176 108"
      {...(title ? { role: "img", "aria-label": title } : { "aria-hidden": true })}
    >
      {!color && (
        <defs>
          <linearGradient id={`pevo-g-${id}`} gradientUnits="userSpaceOnUse" x1="14" y1="48" x2="186" y2="152">
            <stop offset="0" stopColor="#1BB2FF" />
            <stop offset="0.5" stopColor="#0A86F8" />
            <stop offset="1" stopColor="#0748C8" />
          </linearGradient>
        </defs>
      )}
      <path d={small ? MARK_COMPACT : MARK_PATH} fill={fill} />
    </svg>
  );
}

export function BrandIcon({ size = 48, title }: { size?: number; title?: string }) {
  const scale = size <= 40 ? 0.9 : 0.84;
  const w = 176 * scale;
  const h = 108 * scale;
  return (
    <svg width={size} height={size} viewBox="0 0 200 200" {...(title ? { role: "img", "aria-label": title } : { "aria-hidden": true })}>
      <rect x="1" y="1" width="198" height="198" rx="45" fill="#FFFFFF" stroke="rgba(11,79,191,.14)" strokeWidth="2" />
      <svg x={100 - w / 2} y={100 - h / 2} width={w} height={h} viewBox="12 46 176 108">
        <defs>
          <linearGradient id="pevo-icon-g" gradientUnits="userSpaceOnUse" x1="14" y1="48" x2="186" y2="152">
            <stop offset="0" stopColor="#1BB2FF" />
            <stop offset="0.5" stopColor="#0A86F8" />
            <stop offset="1" stopColor="#0748C8" />
          </linearGradient>
        </defs>
        <path d={MARK_COMPACT} fill="url(#pevo-icon-g)" />
      </svg>
    </svg>
  );
}

export function BrandWordmark({ name, size = 26 }: { name: string; size?: number }) {
  const dark = useDark();
  const [first, ...rest] = name.split(" ");
  return (
    <span dir="ltr" style={{ unicodeBidi: "isolate", fontSize: size, fontWeight: 800, lineHeight: "32px", whiteSpace: "nowrap" }}>
      <span style={{ color: dark ? "#6AB0FF" : "#0B4FBF" }}>{first}</span>
      {rest.length > 0 && <span style={{ color: dark ? "#A5D2FF" : "#1A8CFF" }}>{" " + rest.join(" ")}</span>}
    </span>
  );
}

export function PersonAvatar({ name, address, size = 32 }: { name?: string | null; address?: string | null; size?: 16 | 20 | 24 | 28 | 32 | 36 | 40 | 48 | 56 | 64 | 96 }) {
  const shown = (name ?? "").trim() || (address ?? "").trim();
  return (
    <Avatar
      size={size}
      name={shown || "?"}
      initials={avatarInitials(shown) || "?"}
      color="colorful"
      idForColor={(address ?? "").toLowerCase() || shown || "?"}
      aria-hidden
    />
  );
}

/** The shared empty-mailbox picture: a closed envelope on a circle. */
export function EmptyEnvelope({ width = 200, height = 150 }: { width?: number; height?: number }) {
  return (
    <svg width={width} height={height} viewBox="0 0 200 150" aria-hidden>
      <circle cx="100" cy="75" r="62" fill="#DEECF9" />
      <rect x="52" y="48" width="96" height="62" rx="6" fill="#FFFFFF" stroke="#0F6CBD" strokeWidth="3" />
      <path d="M54 52 L100 86 L146 52" fill="none" stroke="#0F6CBD" strokeWidth="3" strokeLinejoin="round" />
    </svg>
  );
}
