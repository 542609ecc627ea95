// Work done in steps: a generator that yields between parts of its work, so that its caller
// can give the page's thread back between them, or go through them at once.
export type Steps<T> = Generator<void, T>;

// Goes through `steps` at once.
export function runSteps<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// Goes through `steps` in tasks of about `budgetMs` (0: a task for each step), giving the
// page's thread back between them.
export async function inTasks<T>(steps: Steps<T>, budgetMs: number): Promise<T> {
  let begin = performance.now();
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    if (performance.now() - begin >= budgetMs) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      begin = performance.now();
    }
  }
}
