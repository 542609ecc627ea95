import { describe, expect, it, vi } from 'vitest';
import { runBusy } from './runBusy';

describe('runBusy', () => {
  const cases: { name: string; step: () => Promise<void>; failure: unknown }[] = [
    { name: 'a step that succeeds reports nothing', step: async () => {}, failure: undefined },
    {
      name: 'a step that rejects reports its reason',
      step: () => Promise.reject(new Error('disk full')),
      failure: new Error('disk full'),
    },
    {
      name: 'a step that throws at once reports it too',
      step: () => {
        throw 'refused';
      },
      failure: 'refused',
    },
  ];
  it.each(cases)('$name, with the flag up only while it runs', async ({ step, failure }) => {
    const flags: boolean[] = [];
    const onFailure = vi.fn();
    await expect(runBusy((busy) => flags.push(busy), step, onFailure)).resolves.toBeUndefined();
    expect(flags).toEqual([true, false]);
    if (failure === undefined) expect(onFailure).not.toHaveBeenCalled();
    else expect(onFailure).toHaveBeenCalledWith(failure);
  });
});
