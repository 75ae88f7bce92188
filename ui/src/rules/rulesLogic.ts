// The rules an account keeps on its mail server, as the rules dialog and the
// automatic-reply dialog see them: the choices of the rule editor, new rules,
// the draft checks, the one-line summary of a rule and the sentence that tells
// why a server offers no rules.
import type { Folder, MailRule, RuleAction, RuleCondition, RuleField, RuleOp } from "../bridge/types";
import { folderLabel, isolateAuto, isValidEmail } from "../format/format";
import { flattenFolderTree, type AccountOrder } from "../format/folderTree";
import type { TextKey } from "../texts/en";
import { joinList, type Translate } from "../texts/translate";

export type ActionType = RuleAction["type"];

export const RULE_FIELDS: readonly RuleField[] = ["from", "to", "cc", "toOrCc", "subject", "body"];
export const RULE_OPS: readonly RuleOp[] = ["contains", "notContains", "is"];
export const RULE_ACTION_TYPES: readonly ActionType[] = ["moveTo", "copyTo", "markRead", "flag", "forward"];

export const FIELD_KEYS: Record<RuleField, TextKey> = {
  from: "ruleFieldFrom",
  to: "ruleFieldTo",
  cc: "ruleFieldCc",
  toOrCc: "ruleFieldToOrCc",
  subject: "ruleFieldSubject",
  body: "ruleFieldBody",
};

export const OP_KEYS: Record<RuleOp, TextKey> = {
  contains: "ruleOpContains",
  notContains: "ruleOpNotContains",
  is: "ruleOpIs",
};

export const ACTION_KEYS: Record<ActionType, TextKey> = {
  moveTo: "ruleActMove",
  copyTo: "ruleActCopy",
  markRead: "ruleActMarkRead",
  flag: "ruleActFlag",
  forward: "ruleActForward",
};

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** "rule-" and eight random base-36 characters. */
export function newRuleId(random: () => number = Math.random): string {
  let id = "rule-";
  for (let i = 0; i < 8; i++) id += BASE36[Math.min(35, Math.floor(random() * 36))];
  return id;
}

export function newRule(random?: () => number): MailRule {
  return { id: newRuleId(random), name: "", enabled: true, matchAll: true, conditions: [], actions: [], stop: false };
}

export const blankCondition = (): RuleCondition => ({ field: "from", op: "contains", value: "" });
export const blankAction = (): RuleAction => ({ type: "moveTo", folder: "" });

/** What Add rule opens: a new rule with one empty condition and one empty action. */
export function startedRule(random?: () => number): MailRule {
  return { ...newRule(random), conditions: [blankCondition()], actions: [blankAction()] };
}

export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function copyRule(rule: MailRule): MailRule {
  return JSON.parse(JSON.stringify(rule)) as MailRule;
}

/** A fresh action of another type, keeping what the two kinds share. */
export function changeActionType(previous: RuleAction, type: ActionType): RuleAction {
  switch (type) {
    case "moveTo":
    case "copyTo":
      return { type, folder: previous.type === "moveTo" || previous.type === "copyTo" ? previous.folder : "" };
    case "forward":
      return previous.type === "forward"
        ? { type, to: previous.to, keepCopy: previous.keepCopy }
        : { type, to: "", keepCopy: false };
    default:
      return { type };
  }
}

export interface RuleProblems {
  name?: TextKey;
  actions?: TextKey;
  /** per condition, in order */
  conditions: (TextKey | undefined)[];
  /** per action, in order */
  actionItems: (TextKey | undefined)[];
}

export function checkRuleDraft(rule: MailRule): RuleProblems {
  return {
    name: rule.name.trim() === "" ? "ruleErrName" : undefined,
    actions: rule.actions.length === 0 ? "ruleErrActions" : undefined,
    conditions: rule.conditions.map((c) => (c.value.trim() === "" ? "ruleErrValue" : undefined)),
    actionItems: rule.actions.map((a) => {
      if (a.type === "moveTo" || a.type === "copyTo") return a.folder === "" ? "ruleErrFolder" : undefined;
      if (a.type === "forward") return isValidEmail(a.to) ? undefined : "ruleErrEmail";
      return undefined;
    }),
  };
}

export function hasProblems(p: RuleProblems): boolean {
  return Boolean(p.name || p.actions || p.conditions.some(Boolean) || p.actionItems.some(Boolean));
}

/** The rule as it is saved: name, values and forward addresses trimmed, nothing else touched. */
export function cleanRule(rule: MailRule): MailRule {
  return {
    ...rule,
    name: rule.name.trim(),
    conditions: rule.conditions.map((c) => ({ ...c, value: c.value.trim() })),
    actions: rule.actions.map((a) => (a.type === "forward" ? { ...a, to: a.to.trim() } : { ...a })),
  };
}

/** The list with the rule appended, or put in the place of the rule with its id. */
export function withRule(list: readonly MailRule[], rule: MailRule, isNew: boolean): MailRule[] {
  return isNew ? [...list, rule] : list.map((r) => (r.id === rule.id ? rule : r));
}

export function swapRules(list: readonly MailRule[], index: number, by: -1 | 1): MailRule[] {
  const other = index + by;
  if (index < 0 || other < 0 || other >= list.length) return [...list];
  const out = [...list];
  [out[index], out[other]] = [out[other], out[index]];
  return out;
}

export function ruleDisplayName(rule: MailRule, t: Translate): string {
  return rule.name.trim() || t("ruleUnnamed");
}

/** A folder path as the user knows it: the role name or the folder's own name, else the path. */
export function ruleFolderName(path: string, folders: readonly Folder[] | undefined, t: Translate): string {
  const f = folders?.find((x) => x.path === path);
  return f ? folderLabel(f, t) : path;
}

/** The second line of a rule's row, every group, value and action isolated. */
export function ruleSummary(rule: MailRule, t: Translate, lang: string, folders: readonly Folder[] | undefined): string {
  const connector = t(rule.matchAll ? "ruleAnd" : "ruleOr");
  const groups: { field: RuleField; op: RuleOp; values: string[] }[] = [];
  for (const c of rule.conditions) {
    const last = groups[groups.length - 1];
    if (last && last.field === c.field && last.op === c.op) last.values.push(c.value);
    else groups.push({ field: c.field, op: c.op, values: [c.value] });
  }
  const head =
    groups.length === 0
      ? t("ruleAllMessages")
      : groups
          .map((g) => {
            const values = g.values.map(isolateAuto).join(` ${connector}\u00A0`);
            return isolateAuto(`${t(FIELD_KEYS[g.field])} ${t(OP_KEYS[g.op])} ${values}`);
          })
          .join(` ${connector}\u00A0`);
  const actions = rule.actions.map((a) => {
    switch (a.type) {
      case "moveTo":
        return isolateAuto(t("ruleSumMove", { folder: isolateAuto(ruleFolderName(a.folder, folders, t)) }));
      case "copyTo":
        return isolateAuto(t("ruleSumCopy", { folder: isolateAuto(ruleFolderName(a.folder, folders, t)) }));
      case "forward":
        return isolateAuto(t("ruleSumForward", { to: isolateAuto(a.to) }));
      case "markRead":
        return isolateAuto(t("ruleActMarkRead"));
      case "flag":
        return isolateAuto(t("ruleActFlag"));
    }
  });
  const arrow = lang === "ar" ? "←" : "→";
  const stop = rule.stop ? ` (${t("ruleSumStop")})` : "";
  return `${head} ${arrow} ${joinList(actions, lang)}${stop}`;
}

export interface FolderChoice {
  path: string;
  label: string;
  depth: number;
  missing?: boolean;
}

/**
 * The folders a move or copy can name, in the folder pane's order; a chosen
 * path that the account no longer has is offered too, so an untouched rule
 * keeps it.
 */
export function ruleFolderChoices(
  folders: readonly Folder[] | undefined,
  order: AccountOrder | undefined,
  chosen: string,
  t: Translate,
): FolderChoice[] {
  const rows: FolderChoice[] = flattenFolderTree(folders ?? [], order)
    .filter((r) => r.folder.selectable)
    .map((r) => ({ path: r.folder.path, label: folderLabel(r.folder, t), depth: r.depth }));
  if (chosen !== "" && !rows.some((r) => r.path === chosen)) {
    rows.push({ path: chosen, label: t("ruleFolderMissing", { folder: isolateAuto(chosen) }), depth: 0, missing: true });
  }
  return rows;
}

/** The sentence that tells why a server offers no rules, chosen from its reason text. */
export function unsupportedReasonKey(reason: string | null | undefined): TextKey {
  const r = (reason ?? "").toLowerCase();
  if (/did not answer|no answer|timed out/.test(r)) return "rulesWhyNoAnswer";
  if (/secure|tls|starttls/.test(r)) return "rulesWhyInsecure";
  return "rulesWhyNone";
}
