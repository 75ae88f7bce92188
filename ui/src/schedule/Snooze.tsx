// Snoozing selected messages: the menu of ready-made times and the dialog for
// a time of the user's own.
import { useRef, useState, type ReactElement } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Menu,
  MenuDivider,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarBody,
} from "@fluentui/react-components";
import { combineDateTime, isoDateOf, tomorrowMorning } from "../format/dateTime";
import { fullDateTime } from "../format/format";
import { useMail, useStore, useT } from "../store/context";
import type { MessageRef } from "../store/views";
import { DateTimeRow } from "../ui/DateTimeFields";
import { useReturnFocusOnClose } from "../ui/focus";
import { checkDateTime, roundUpToQuarterHour, SNOOZE_PRESET_LABELS, snoozePresets, type SnoozePreset } from "./scheduleLogic";

export interface SnoozeMenuProps {
  refs: readonly MessageRef[];
  trigger: ReactElement;
  inSnoozed: boolean;
  /** The clock; tests hand in their own. */
  now?: () => Date;
}

export function SnoozeMenu({ refs, trigger, inSnoozed, now = () => new Date() }: SnoozeMenuProps) {
  const store = useStore();
  const { t, lang } = useT();
  // "now" is taken when the menu opens, so a menu left open does not drift
  const [presets, setPresets] = useState<SnoozePreset[]>(() => snoozePresets(now(), lang));
  return (
    <Menu onOpenChange={(_, d) => d.open && setPresets(snoozePresets(now(), lang))}>
      <MenuTrigger disableButtonEnhancement>{trigger}</MenuTrigger>
      <MenuPopover>
        <MenuList data-snooze-menu="">
          {inSnoozed && (
            <>
              <MenuItem onClick={() => void store.unsnooze([...refs])}>{t("unsnooze")}</MenuItem>
              <MenuDivider />
            </>
          )}
          {presets.map((p) => (
            <MenuItem key={p.id} data-snooze-preset={p.id} secondaryContent={fullDateTime(p.when, lang)} onClick={() => void store.snooze([...refs], p.when)}>
              {t(SNOOZE_PRESET_LABELS[p.id])}
            </MenuItem>
          ))}
          <MenuItem onClick={() => store.openSnoozeDialog([...refs])}>{t("snoozeChoose")}</MenuItem>
        </MenuList>
      </MenuPopover>
    </Menu>
  );
}

/** The dialog of the store's `snoozeDialog`: a day and a quarter-hour time. */
export function SnoozeDialog({ now = () => new Date() }: { now?: () => Date }) {
  const store = useStore();
  const target = useMail((s) => s.snoozeDialog);
  useReturnFocusOnClose(!!target);
  const opening = useRef(0);
  const wasOpen = useRef(false);
  if (target && !wasOpen.current) opening.current += 1;
  wasOpen.current = !!target;
  return (
    <Dialog open={!!target} onOpenChange={(_, d) => !d.open && store.closeSnoozeDialog()}>
      <SnoozeBody key={opening.current} refs={target?.refs ?? []} now={now} />
    </Dialog>
  );
}

function SnoozeBody({ refs, now }: { refs: readonly MessageRef[]; now: () => Date }) {
  const store = useStore();
  const { t, lang } = useT();
  const [opened] = useState(now);
  const [date, setDate] = useState(() => isoDateOf(tomorrowMorning(opened)));
  const [time, setTime] = useState("08:00");
  const [dateBad, setDateBad] = useState(false);
  const [timeBad, setTimeBad] = useState(false);
  const [pressed, setPressed] = useState(false);
  const problem = pressed ? checkDateTime(date, time, dateBad, timeBad, now()) : undefined;
  const confirm = () => {
    setPressed(true);
    if (checkDateTime(date, time, dateBad, timeBad, now())) return;
    const when = roundUpToQuarterHour(combineDateTime(date, time)!);
    store.closeSnoozeDialog();
    void store.snooze([...refs], when);
  };
  return (
    <DialogSurface data-snooze-dialog="" style={{ maxWidth: 560 }}>
      <DialogBody>
        <DialogTitle>{t("snoozeDialogTitle")}</DialogTitle>
        <DialogContent style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          <MessageBar intent="info">
            <MessageBarBody>{t("snoozeHint")}</MessageBarBody>
          </MessageBar>
          <DateTimeRow
            date={date}
            onDate={setDate}
            onDateInvalid={setDateBad}
            time={time}
            onTime={setTime}
            onTimeInvalid={setTimeBad}
            min={isoDateOf(opened)}
            step={15}
            problem={problem}
            lang={lang}
            t={t}
          />
        </DialogContent>
        <DialogActions>
          <Button appearance="primary" onClick={confirm}>
            {t("snooze")}
          </Button>
          <Button onClick={() => store.closeSnoozeDialog()}>{t("cancel")}</Button>
        </DialogActions>
      </DialogBody>
    </DialogSurface>
  );
}
