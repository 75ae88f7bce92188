import { beforeEach, describe, expect, it } from "vitest";
import type { Address, MessageSummary } from "../../../src/bridge/types";
import {
  displaySubject,
  messageToOpen,
  resetThreadIdMemory,
  rowKey,
  rowsOfThreads,
  subjectKey,
  threadMessages,
  threadSenders,
} from "../../../src/mail/list/threading";

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 2, 1);
let uid = 0;
const a = (email: string, name: string | null = null): Address => ({ name, email });

function msg(over: Partial<MessageSummary> & { day?: number } = {}): MessageSummary {
  const { day = 0, ...rest } = over;
  uid += 1;
  return {
    folder: "INBOX", uid, messageId: `m${uid}@x`, subject: "Hello", from: a("ali@x.org"), to: [a("me@x.org")], cc: [],
    date: new Date(T0 + day * DAY).toISOString(), preview: "", size: 1, isBulk: false, sendAt: null, importance: "normal",
    inReplyTo: null, references: [], smime: null, hasAttachments: false,
    flags: { seen: true, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] },
    ...rest,
  };
}

const groups = (list: MessageSummary[]) =>
  threadMessages(list).map((c) => c.messages.map((m) => m.uid).sort((x, y) => x - y));

beforeEach(() => {
  resetThreadIdMemory();
  uid = 0;
});

describe("grouping", () => {
  it("joins a reply by In-Reply-To whatever its subject, ids matched without case or brackets", () => {
    const first = msg({ messageId: "<Root@X>" });
    const reply = msg({ subject: "Something else", inReplyTo: "root@x", day: 1 });
    expect(groups([first, reply])).toEqual([[1, 2]]);
  });

  it("joins two messages that reference the same unloaded message", () => {
    expect(groups([msg({ subject: "A", references: ["gone@x"] }), msg({ subject: "B", references: ["<GONE@x>"] })])).toEqual([[1, 2]]);
  });

  it.each([
    ["10 days apart with a shared participant", 10, "me@x.org", true],
    ["31 days apart", 31, "me@x.org", false],
    ["without a shared participant", 10, "other@x.org", false],
  ])("matches subjects %s: %s", (_, days, to, together) => {
    const list = [
      msg({ subject: "Hello", from: a("ali@x.org"), to: [a("me@x.org")] }),
      msg({ subject: "Re[2]: hello", from: a("sara@x.org"), to: [a(to)], day: days }),
    ];
    expect(groups(list)).toHaveLength(together ? 1 : 2);
  });

  it("lets a message without headers join one that has them, but not start the match itself", () => {
    const withHeaders = msg({ subject: "Re: Plan", references: ["elsewhere@x"] });
    const plain = msg({ subject: "Plan", day: 1 });
    expect(groups([withHeaders, plain])).toEqual([[1, 2]]);
    const twoWithHeaders = [msg({ subject: "Plan", references: ["p@x"] }), msg({ subject: "Plan", references: ["q@x"], day: 1 })];
    expect(groups(twoWithHeaders)).toHaveLength(2);
  });

  it("joins a message without a Message-ID by subject", () => {
    expect(groups([msg({ messageId: null }), msg({ messageId: null, subject: "RE: Hello", day: 2 })])).toEqual([[1, 2]]);
  });
});

describe("conversation ids", () => {
  it("keep their id when a new message arrives", () => {
    const first = msg({ messageId: "a@x" });
    const before = threadMessages([first])[0].id;
    const after = threadMessages([msg({ messageId: "b@x", inReplyTo: "a@x", day: 1 }), first]);
    expect(after).toHaveLength(1);
    expect(after[0].id).toBe(before);
  });

  it("suffix a second conversation with the same base id", () => {
    // same subject and UID in two folders, no headers, nobody in common: two conversations
    const ids = threadMessages([
      msg({ messageId: null, folder: "A", uid: 5, from: a("p@x"), to: [a("q@x")] }),
      msg({ messageId: null, folder: "B", uid: 5, from: a("r@x"), to: [a("s@x")], day: 1 }),
    ]).map((c) => c.id);
    expect(ids.sort()).toEqual(["subj:hello#5", "subj:hello#5~2"]);
  });
});

describe("summaries and rows", () => {
  it("summarises importance, unread and pins", () => {
    const [c] = threadMessages([
      msg({ importance: "low", flags: { seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: ["$pinned"] } }),
      msg({ importance: "high", inReplyTo: "m1@x", day: 1 }),
    ]);
    expect([c.importance, c.unread, c.pinned, c.count]).toEqual(["high", 1, true, 2]);
    const [low] = threadMessages([msg({ importance: "low" }), msg({ importance: "low", inReplyTo: "m3@x", day: 1 })]);
    expect(low.importance).toBe("low");
  });

  it("opens the oldest unread message, else the latest", () => {
    const unseen = { seen: false, flagged: false, answered: false, draft: false, forwarded: false, mdnSent: false, keywords: [] };
    const [c] = threadMessages([
      msg({ day: 0 }),
      msg({ day: 1, inReplyTo: "m1@x", flags: unseen }),
      msg({ day: 2, inReplyTo: "m1@x", flags: unseen }),
    ]);
    expect(messageToOpen(c).uid).toBe(2);
  });

  it("expands only conversations of more than one message", () => {
    const threads = threadMessages([msg({ day: 2 }), msg({ subject: "Other", day: 1 }), msg({ inReplyTo: "m1@x", day: 3 })]);
    const rows = rowsOfThreads(threads, new Set(threads.map((t) => t.id)));
    expect(rows.map(rowKey)).toEqual([`t:${threads[0].id}`, "m:INBOX:3", "m:INBOX:1", `t:${threads[1].id}`]);
  });

  it("names up to three distinct senders, newest first", () => {
    const [c] = threadMessages([
      msg({ from: a("Ali@x.org", "Ali"), day: 0 }),
      msg({ from: a("me@x.org"), inReplyTo: "m1@x", day: 1 }),
      msg({ from: a("ali@x.org"), inReplyTo: "m1@x", day: 2 }),
      msg({ from: null, inReplyTo: "m1@x", day: 3 }),
    ]);
    expect(threadSenders(c, ["ME@x.org"]).map((s) => [s.email, s.me])).toEqual([
      ["ali@x.org", false],
      ["me@x.org", true],
    ]);
  });
});

describe("subjects", () => {
  it.each([
    ["Re[2]: hello", "hello"],
    ["RE: Fwd: (3) x", "(3) x"],
    ["رد: إعادة توجيه: أهلاً", "اهلا"],
    ["\u200FAW(2)：Sv: Über", "über"],
  ])("subjectKey(%j) is %j", (subject, key) => {
    expect(subjectKey(subject)).toBe(key);
  });

  it("shows the subject without prefixes, or as it came when only prefixes", () => {
    expect(displaySubject("  Re: Fw: Plan ")).toBe("Plan");
    expect(displaySubject(" Re: FW: ")).toBe("Re: FW:");
  });
});
