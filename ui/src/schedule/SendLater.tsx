// The compose form's Send split button and the dialog that picks when a
// message goes out later.
import { useRef, useState } from "react";
import { useReturnFocusOnClose } from "../ui/focus";
import {
  Button,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Menu,
  MenuItem,
  MenuList,
  MenuPopover,
  MenuTrigger,
  MessageBar,
  MessageBarBody,
  Radio,
  RadioGroup,
  SplitButton,
  Text,
  tokens,
  type MenuButtonProps,
} from "@fluentui/react-components";
import { Clock20Regular, Send20Regular } from "@fluentui/react-icons";
import { atLeastOneMinuteAhead, combineDateTime, isoDateOf } from "../format/dateTime";
import { fullDateTime } from "../format/format";
import { useMail, useStore, useT } from "../store/context";
import { DateTimeRow, type DateTimeProblem } from "../ui/DateTimeFields";
import { checkDateTime, sendLaterPresets } from "./scheduleLogic";

type Choice = "tomorrow" | "monday" | "custom";

export interface SendLaterDialogProps {
  open: boolean;
  onSchedule: (sendAt: string) => void;
  onClose: () => void;
  /** The clock; tests hand in their own. */
  now?: () => Date;
}

export function SendLaterDialog({ open, onSchedule, onClose, now = () => new Date() }: SendLaterDialogProps) {
  // a new body on every opening, so the presets and the fields start afresh
  const opening = useRef(0);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) opening.current += 1;
  wasOpen.current = open;
  return (
    <Dialog open={open} onOpenChange={(_, d) => !d.open && onClose()}>
      <SendLaterBody key={opening.current} onSchedule={onSchedule} onClose={onClose} now={now} />
    </Dialog>
  );
}

function SendLaterBody({ onSchedule, onClose, now }: Required<Omit<SendLaterDialogProps, "open">>) {
  const { t, lang } = useT();
  const [opened] = useState(now);
  const [presets] = useState(() => sendLaterPresets(opened));
  const [choice, setChoice] = useState<Choice>("tomorrow");
  const [date, setDate] = useState(() => isoDateOf(presets.tomorrow));
  const [time, setTime] = useState("08:00");
  const [dateBad, setDateBad] = useState(false);
  const [timeBad, setTimeBad] = useState(false);
  const [pressed, setPressed] = useState(false);

  const problem: DateTimeProblem | undefined = pressed && choice === "custom" ? checkDateTime(date, time, dateBad, timeBad, now()) : undefined;
  const choose = (next: Choice) => {
    setChoice(next);
    setPressed(false);
  };
  const confirm = () => {
    const at = now();
    if (choice !== "custom") {
      const point = choice === "tomorrow" ? presets.tomorrow : presets.monday;
      if (atLeastOneMinuteAhead(point, at)) onSchedule(point.toISOString());
      return;
    }
    setPressed(true);
    if (checkDateTime(date, time, dateBad, timeBad, at)) return;
    onSchedule(combineDateTime(date, time)!.toISOString());
  };
  const presetLabel = (key: "sendLaterTomorrow" | "sendLaterMonday", when: Date) => (
    <span style={{ display: "flex", flexDirection: "column" }}>
      <span>{t(key)}</span>
      <Text size={200} style={{ color: tokens.colorNeutralForeground3 }}>
        {fullDateTime(when, lang)}
      </Text>
    </span>
  );

  return (
    <DialogSurface data-send-later="" style={{ maxWidth: 560 }}>
      <DialogBody>
        <DialogTitle>{t("sendLaterTitle")}</DialogTitle>
        <DialogContent style={{ display: "flex", flexDirection: "column", gap: 12 }}>
          <MessageBar intent="info">
            <MessageBarBody>{t("sendLaterHint")}</MessageBarBody>
          </MessageBar>
          <Text>{t("sendLaterIntro")}</Text>
          <RadioGroup value={choice} onChange={(_, d) => choose(d.value as Choice)} aria-label={t("sendLaterIntro")}>
            <Radio value="tomorrow" label={presetLabel("sendLaterTomorrow", presets.tomorrow)} />
            <Radio value="monday" label={presetLabel("sendLaterMonday", presets.monday)} />
            <Radio value="custom" label={t("sendLaterCustom")} />
          </RadioGroup>
          {choice === "custom" && (
            <DateTimeRow
              date={date}
              onDate={setDate}
              onDateInvalid={setDateBad}
              time={time}
              onTime={setTime}
              onTimeInvalid={setTimeBad}
              min={isoDateOf(opened)}
              step={30}
              problem={problem}
              lang={lang}
              t={t}
            />
          )}
        </DialogContent>
        <DialogActions>
          <Button appearance="primary" onClick={confirm}>
            {t("sendLaterConfirm")}
          </Button>
          <Button onClick={onClose}>{t("cancel")}</Button>
        </DialogActions>
      </DialogBody>
    </DialogSurface>
  );
}

/** Send, with a menu whose one item schedules the message instead. */
export function SendSplitButton() {
  const store = useStore();
  const { t } = useT();
  const sending = useMail((s) => !!s.compose?.sending);
  const [laterOpen, setLaterOpen] = useState(false);
  useReturnFocusOnClose(laterOpen);
  return (
    <>
      <Menu positioning="below-start">
        <MenuTrigger disableButtonEnhancement>
          {(triggerProps: MenuButtonProps) => (
            <SplitButton
              appearance="primary"
              icon={<Send20Regular />}
              disabled={sending}
              menuButton={{ ...triggerProps, "aria-label": t("sendMore") } as MenuButtonProps}
              primaryActionButton={{ onClick: () => void store.sendCompose() }}
            >
              {sending ? t("sending") : t("send")}
            </SplitButton>
          )}
        </MenuTrigger>
        <MenuPopover>
          <MenuList>
            <MenuItem icon={<Clock20Regular />} onClick={() => setLaterOpen(true)}>
              {t("sendLater")}
            </MenuItem>
          </MenuList>
        </MenuPopover>
      </Menu>
      <SendLaterDialog
        open={laterOpen}
        onClose={() => setLaterOpen(false)}
        onSchedule={(sendAt) => {
          setLaterOpen(false);
          void store.scheduleCompose(sendAt);
        }}
      />
    </>
  );
}
