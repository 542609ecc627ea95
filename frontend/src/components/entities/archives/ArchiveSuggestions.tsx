// The panel's "智能识别" box: the selected archive's state, parsing it, and the suggested
// values to tick and apply to the person.
import { Loader2, Sparkles } from 'lucide-react';
import { recordText } from '../../ui/RecordText';
import { panelStatusLine } from './archiveRules';
import type { ArchivePanelState } from './useArchivePanel';

export function ArchiveSuggestions({ panel }: { panel: ArchivePanelState }) {
  const { selected, saving, rows, chosen, parse, apply, toggleKey, setFieldChoice } = panel;
  return (
    <div className="rounded-2xl border border-paper-200 bg-paper-50/60 p-4">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div>
          <div className="flex items-center gap-1.5 text-sm font-semibold text-ink-800">
            <Sparkles className="h-4 w-4 text-moss-600" />
            智能识别
          </div>
          <p className="mt-0.5 text-xs text-ink-500">{panelStatusLine(selected)}</p>
        </div>
        <div className="flex gap-2">
          <button
            type="button"
            className="app-button-secondary h-8 px-3 text-xs"
            disabled={!selected || saving}
            onClick={() => void parse()}
          >
            {saving ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : null}
            解析
          </button>
          <button
            type="button"
            className="app-button-primary h-8 px-3 text-xs"
            disabled={!selected || saving || rows.length === 0}
            onClick={() => void apply()}
          >
            应用勾选
          </button>
        </div>
      </div>
      {rows.length > 0 ? (
        <div className="mt-3 space-y-2">
          <table className="w-full text-left text-xs">
            <thead className="text-ink-400">
              <tr>
                <th className="w-8 py-1" aria-label="选择" />
                <th className="py-1">字段</th>
                <th className="py-1">当前值</th>
                <th className="py-1">建议值</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((row) => (
                <tr key={row.key} className="border-t border-paper-200 align-top">
                  <td className="py-1.5">
                    <input
                      type="checkbox"
                      aria-label={row.label}
                      checked={chosen.keys.includes(row.key)}
                      disabled={row.key === 'tags'}
                      onChange={() => toggleKey(row.key)}
                    />
                  </td>
                  <td className="py-1.5 font-medium text-ink-700">{row.label}</td>
                  <td className="py-1.5 text-ink-500">{recordText(row.current, '空')}</td>
                  <td className="whitespace-pre-wrap break-words py-1.5 text-ink-800" translate="no">
                    {row.value}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <label className="flex items-center gap-2 text-xs text-ink-600">
            <input
              type="checkbox"
              checked={chosen.overwrite}
              onChange={(event) => setFieldChoice({ ...chosen, overwrite: event.target.checked })}
            />
            覆盖已有字段
          </label>
        </div>
      ) : selected?.parse_error ? (
        <div className="mt-3 rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-700">
          {selected.parse_error}
        </div>
      ) : null}
    </div>
  );
}
