// One step of a form or a panel that writes: the busy flag is up while it runs (its
// buttons wait), and a failure goes to the place that shows it instead of rejecting. The
// flag comes down whether the step succeeds or fails.
export async function runBusy(
  setBusy: (busy: boolean) => void,
  step: () => Promise<void>,
  onFailure: (failure: unknown) => void,
): Promise<void> {
  setBusy(true);
  try {
    await step();
  } catch (failure) {
    onFailure(failure);
  } finally {
    setBusy(false);
  }
}
