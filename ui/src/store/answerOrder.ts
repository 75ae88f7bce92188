// Requests for one thing (an account's folder list, a folder's newest page)
// may run on two connections at once and answer out of order. A request takes
// a number when it is asked; its answer is dropped when one asked after it has
// already been shown.
export function newestAnswers() {
  const asked: Record<string, number> = {};
  const shown: Record<string, number> = {};
  return {
    ask(key: string): number {
      return (asked[key] = (asked[key] ?? 0) + 1);
    },
    /** True when a later request's answer is already shown; otherwise this one becomes the shown one. */
    overtaken(key: string, ticket: number): boolean {
      if ((shown[key] ?? 0) > ticket) return true;
      shown[key] = ticket;
      return false;
    },
  };
}
