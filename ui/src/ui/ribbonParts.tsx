// The parts every ribbon tab is built of: a command button (label, icon only
// when compact, the reason it is unavailable as its tooltip) and the divider.
import { Button, makeStyles, tokens } from "@fluentui/react-components";
import { Tip } from "./common";

const useStyles = makeStyles({
  active: {
    backgroundColor: tokens.colorSubtleBackgroundSelected,
    color: tokens.colorBrandForeground1,
    boxShadow: `inset 0 -2px 0 ${tokens.colorBrandStroke1}`,
  },
});

export function Cmd({
  icon,
  label,
  onClick,
  disabled,
  reason,
  iconOnly,
  compact,
  active,
}: {
  icon: React.ReactElement;
  label: string;
  onClick?: (e: React.MouseEvent) => void;
  disabled?: boolean;
  reason?: string;
  iconOnly?: boolean;
  compact?: boolean;
  active?: boolean;
}) {
  const styles = useStyles();
  const bare = iconOnly || compact;
  return (
    <Tip content={reason ?? label} relationship={reason ? "description" : bare ? "label" : "description"}>
      <Button
        appearance="subtle"
        icon={icon}
        aria-label={label}
        aria-pressed={active === undefined ? undefined : active}
        className={active ? styles.active : undefined}
        disabled={(disabled || !!reason) && !reason ? true : undefined}
        disabledFocusable={!!reason}
        onClick={reason ? undefined : onClick}
        style={bare ? { minWidth: 32, width: 32 } : { whiteSpace: "nowrap" }}
      >
        {bare ? undefined : label}
      </Button>
    </Tip>
  );
}

export const Divider = () => <span aria-hidden style={{ width: 1, height: 24, background: tokens.colorNeutralStroke2, margin: "0 4px", flexShrink: 0 }} />;
