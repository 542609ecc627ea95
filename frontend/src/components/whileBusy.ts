// One write of a page while its flag shows it runs: the flag is up for the write's whole
// time (its buttons wait), and a failure goes to `failed` (the page's banner) instead of
// escaping the click that started it.
export async function whileBusy(
  setBusy: (busy: boolean) => void,
  write: () => Promise<void>,
  failed: (failure: unknown) => void,
): Promise<void> {
  setBusy(true);
  try {
    await write();
  } catch (failure) {
    failed(failure);
  } finally {
    setBusy(false);
  }
}
