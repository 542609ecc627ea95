import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { FilterControls } from './FilterControls';

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const RECORDS = [
  { id: 1, name: '苔原' },
  { id: 2, name: '海湾' },
  { id: 3, name: '山脊' },
];

const optionTexts = (label: string) =>
  Array.from((screen.getByLabelText(label) as HTMLSelectElement).options).map((option) => option.text);

describe('a filter among records', () => {
  const cases: { name: string; value: string; first: string[] }[] = [
    { name: 'none chosen: only the empty choice in the first frame', value: '', first: ['全部组织'] },
    { name: 'one chosen: the empty choice and the chosen record', value: '2', first: ['全部组织', '海湾'] },
    { name: 'a record not in the list: the empty choice alone', value: '9', first: ['全部组织'] },
  ];
  for (const { name, value, first } of cases) {
    it(name, () => {
      const frames: FrameRequestCallback[] = [];
      vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
      vi.stubGlobal('cancelAnimationFrame', () => undefined);
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
      render(
        <FilterControls
          className="app-input"
          filters={[
            { kind: 'records', label: '组织筛选', empty: '全部组织', records: RECORDS, value, onChange: () => {} },
            { kind: 'options', label: '重要度筛选', empty: '全部', options: ['1', '2'], value: '', onChange: () => {} },
          ]}
        />,
      );
      expect(optionTexts('组织筛选')).toEqual(first);
      // The page's own choices are few and drawn at once.
      expect(optionTexts('重要度筛选')).toEqual(['全部', '1', '2']);
      if (value === '2') expect((screen.getByLabelText('组织筛选') as HTMLSelectElement).value).toBe('2');

      act(() => frames.forEach((frame) => frame(0)));
      act(() => vi.runAllTimers());
      expect(optionTexts('组织筛选')).toEqual(['全部组织', '苔原', '海湾', '山脊']);
      if (value === '2') expect((screen.getByLabelText('组织筛选') as HTMLSelectElement).value).toBe('2');
    });
  }
});
