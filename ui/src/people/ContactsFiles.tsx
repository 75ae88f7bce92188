// The import preview and the export dialog of the People screen.
import { useMemo, useState } from "react";
import {
  Button,
  Checkbox,
  Dialog,
  DialogActions,
  DialogBody,
  DialogContent,
  DialogSurface,
  DialogTitle,
  Field,
  makeStyles,
  Radio,
  RadioGroup,
  Text,
  tokens,
} from "@fluentui/react-components";
import { Dismiss24Regular } from "@fluentui/react-icons";
import { errorText } from "../bridge/errors";
import { isolateAuto, localNumber } from "../format/format";
import { showToast } from "../format/notices";
import { importPeople, personDisplayName, type AddressBook, type Person } from "./addressBook";
import { writeContactsCsv } from "./contactsCsv";
import type { ParseResult } from "./contactRecord";
import { writeVcard } from "./vcard";
import { useMail, useStore, useT } from "../store/context";

const useStyles = makeStyles({
  surface: { width: "min(480px, calc(100vw - 48px))" },
  column: { display: "flex", flexDirection: "column", gap: "12px" },
  counts: { display: "grid", gridTemplateColumns: "1fr auto", columnGap: "24px", rowGap: "6px", margin: 0 },
  count: { fontWeight: tokens.fontWeightSemibold, fontVariantNumeric: "tabular-nums", margin: 0 },
  muted: { color: tokens.colorNeutralForeground3, overflowWrap: "anywhere" },
  list: {
    display: "flex",
    flexDirection: "column",
    maxHeight: "220px",
    overflowY: "auto",
    border: `1px solid ${tokens.colorNeutralStroke2}`,
    borderRadius: tokens.borderRadiusMedium,
    padding: "4px 0",
  },
  label: { overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" },
});

const fixedId = () => "p-preview";

function Frame({ title, onClose, actions, children }: { title: string; onClose: () => void; actions: React.ReactNode; children: React.ReactNode }) {
  const { t } = useT();
  const styles = useStyles();
  return (
    <Dialog modalType="modal" open onOpenChange={(_, data) => !data.open && onClose()}>
      <DialogSurface className={styles.surface}>
        <DialogBody>
          <DialogTitle action={<Button appearance="subtle" aria-label={t("close")} icon={<Dismiss24Regular />} onClick={onClose} />}>{title}</DialogTitle>
          <DialogContent className={styles.column}>{children}</DialogContent>
          <DialogActions>{actions}</DialogActions>
        </DialogBody>
      </DialogSurface>
    </Dialog>
  );
}

/** What an import would do to the book, without changing it. */
export function importCounts(book: AddressBook, parsed: ParseResult): { added: number; merged: number; skipped: number } {
  const { added, merged } = importPeople(book, parsed.contacts, fixedId);
  return { added, merged, skipped: parsed.skipped };
}

export function ImportPreview({
  fileName,
  parsed,
  onClose,
  onImported,
}: {
  fileName: string;
  parsed: ParseResult;
  onClose: () => void;
  onImported: () => void;
}) {
  const store = useStore();
  const { t, lang } = useT();
  const styles = useStyles();
  const book = useMail((s) => s.addressBook);
  const [running, setRunning] = useState(false);
  const counts = useMemo(() => (book ? importCounts(book, parsed) : { added: 0, merged: 0, skipped: parsed.skipped }), [book, parsed]);
  const nothing = counts.added + counts.merged === 0;
  // Each name in an element of its own direction: a trailing "." of a Latin
  // name must not jump to the other end inside an Arabic sentence.
  const separator = lang === "ar" ? "، " : ", ";
  const names = parsed.contacts.slice(0, 4).map((c, i) => (
    <span key={i}>
      {i > 0 && separator}
      <bdi>{personDisplayName(c)}</bdi>
    </span>
  ));

  const run = async () => {
    setRunning(true);
    let done = { added: 0, merged: 0 };
    const ok = await store.changeAddressBook((current) => {
      const result = importPeople(current, parsed.contacts);
      done = { added: result.added, merged: result.merged };
      return result.book;
    });
    setRunning(false);
    if (!ok) return;
    showToast({
      intent: "success",
      title: t("ctImported", { added: localNumber(done.added, lang), merged: localNumber(done.merged, lang) }),
    });
    onImported();
  };

  const row = (label: string, n: number, key: string) => (
    <div key={key} style={{ display: "contents" }} data-pevo-count={key}>
      <dt>{label}</dt>
      <dd className={styles.count}>{localNumber(n, lang)}</dd>
    </div>
  );

  return (
    <Frame
      title={t("ctImportFile", { file: isolateAuto(fileName) })}
      onClose={onClose}
      actions={
        <>
          <Button appearance="primary" disabledFocusable={running} disabled={nothing} onClick={() => void run()}>
            {t("ctImportAction")}
          </Button>
          <Button onClick={onClose}>{t("cancel")}</Button>
        </>
      }
    >
      <dl className={styles.counts}>
        {row(t("ctImportNew"), counts.added, "new")}
        {row(t("ctImportDuplicates"), counts.merged, "merged")}
        {row(t("ctImportSkipped"), counts.skipped, "skipped")}
      </dl>
      {nothing ? <Text>{t("ctImportNothing")}</Text> : <Text className={styles.muted}>{names}</Text>}
    </Frame>
  );
}

export type ExportFormat = "vcf" | "csv";

/** The file of the chosen people, in the book's order. */
export function exportFile(people: readonly Person[], chosen: ReadonlySet<string>, format: ExportFormat): { name: string; content: string } {
  const list = people.filter((p) => chosen.has(p.id));
  return format === "vcf" ? { name: "contacts.vcf", content: writeVcard(list) } : { name: "contacts.csv", content: writeContactsCsv(list) };
}

const wasCancelled = (answer: unknown) =>
  typeof answer === "object" && answer !== null && (answer as { cancelled?: unknown }).cancelled === true;

export function ExportDialog({ people, onClose }: { people: readonly Person[]; onClose: () => void }) {
  const { t, lang } = useT();
  const styles = useStyles();
  const api = useMail((s) => s.api);
  const [format, setFormat] = useState<ExportFormat>("vcf");
  const [chosen, setChosen] = useState<Set<string>>(() => new Set(people.map((p) => p.id)));
  const [running, setRunning] = useState(false);
  const count = people.filter((p) => chosen.has(p.id)).length;
  const all = count === people.length && count > 0;

  const toggle = (id: string, on: boolean) =>
    setChosen((old) => {
      const next = new Set(old);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const run = async () => {
    if (!api) return;
    const file = exportFile(people, chosen, format);
    setRunning(true);
    try {
      const answer = await api.saveTextFile(file.name, file.content);
      setRunning(false);
      // A dismissed save dialog wrote nothing: the choices stay, and nothing is reported.
      if (wasCancelled(answer)) return;
      showToast({ intent: "success", title: t("ctExported") });
      onClose();
    } catch (failure) {
      setRunning(false);
      showToast({ intent: "error", title: errorText(failure, t) });
    }
  };

  return (
    <Frame
      title={t("ctExport")}
      onClose={onClose}
      actions={
        <>
          <Button appearance="primary" disabledFocusable={running} disabled={count === 0} onClick={() => void run()}>
            {t("ctExportAction", { n: localNumber(count, lang) })}
          </Button>
          <Button onClick={onClose}>{t("cancel")}</Button>
        </>
      }
    >
      <Field label={t("ctExportFormat")}>
        <RadioGroup value={format} onChange={(_, d) => setFormat(d.value as ExportFormat)}>
          <Radio value="vcf" label={t("ctFormatVcf")} />
          <Radio value="csv" label={t("ctFormatCsv")} />
        </RadioGroup>
      </Field>
      <div role="group" aria-label={t("ctExportWhich")} className={styles.column} style={{ gap: 4 }}>
        <Text weight="semibold">{t("ctExportWhich")}</Text>
        <Checkbox
          checked={all ? true : count > 0 ? "mixed" : false}
          label={`${t("selectAll")} (${localNumber(people.length, lang)})`}
          onChange={() => setChosen(all ? new Set() : new Set(people.map((p) => p.id)))}
        />
        <div className={styles.list} data-pevo-export-list="">
          {people.map((p) => (
            <Checkbox
              key={p.id}
              checked={chosen.has(p.id)}
              onChange={(_, d) => toggle(p.id, d.checked === true)}
              label={
                <span className={styles.label} dir="auto">
                  {personDisplayName(p)}
                </span>
              }
            />
          ))}
        </div>
      </div>
    </Frame>
  );
}
