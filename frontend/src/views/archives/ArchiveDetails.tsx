// The archives page's side column: the selected archive's parse result, its text, and
// parsing it, applying it to the person and opening its file.
import { ExternalLink, Loader2, Sparkles, Wand2 } from 'lucide-react';
import { recordText } from '../../components/ui/RecordText';
import { archiveText, parsedFieldTiles, parseStatusChip } from '../../components/entities/archives/archiveRules';
import { openArchiveFile } from './archiveFiles';
import type { ArchivesPageState } from './useArchivesPage';

const CHIP_TONES: Record<string, string> = {
  parsed: 'border-emerald-200 bg-emerald-50 text-emerald-700',
  failed: 'border-rose-200 bg-rose-50 text-rose-700',
};

export function ArchiveDetails({ page }: { page: ArchivesPageState }) {
  const { selected, preview, previewPending, parsing, applying, parse, apply, setMessage } = page;
  const tiles = parsedFieldTiles(selected);
  const text = archiveText(selected, preview);
  return (
    <aside className="archive-details app-panel h-fit space-y-4 p-5">
      {selected ? (
        <>
          <div>
            <h2 className="break-words text-lg font-semibold text-ink-950">{recordText(selected.title, '未命名')}</h2>
            <p className="mt-0.5 text-xs text-ink-500">
              {selected.person_name || '未关联人物'} · {selected.file_name || 'Markdown 档案'}
            </p>
          </div>
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              className="app-button-secondary h-9 px-3 text-sm"
              disabled={parsing}
              onClick={() => void parse()}
            >
              {parsing ? <Loader2 className="h-4 w-4 animate-spin" /> : <Sparkles className="h-4 w-4" />}
              {parsing ? '解析中' : '解析档案'}
            </button>
            <button
              type="button"
              className="app-button-primary h-9 px-3 text-sm"
              disabled={applying || selected.parse_status !== 'parsed'}
              onClick={() => void apply()}
            >
              {applying ? <Loader2 className="h-4 w-4 animate-spin" /> : <Wand2 className="h-4 w-4" />}
              {applying ? '反写中' : '反写人物简介'}
            </button>
          </div>
          <section className="space-y-2">
            <div className="flex items-center justify-between">
              <h3 className="text-sm font-semibold text-ink-700">解析结果</h3>
              <span
                className={`rounded-full border px-2 py-0.5 text-xs ${
                  CHIP_TONES[selected.parse_status ?? ''] ?? 'border-paper-200 bg-paper-50 text-ink-500'
                }`}
              >
                {parseStatusChip(selected.parse_status)}
              </span>
            </div>
            {selected.parse_error ? (
              <div className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-xs text-rose-700">
                {selected.parse_error}
              </div>
            ) : null}
            <p className="whitespace-pre-wrap break-words text-sm text-ink-600">
              {recordText(selected.parsed_summary, '还没有解析结果。')}
            </p>
            {tiles.length > 0 ? (
              <div className="grid grid-cols-2 gap-2">
                {tiles.map((tile) => (
                  <div key={tile.key} className="rounded-xl border border-paper-200 bg-paper-50/60 p-2">
                    <div className="text-[11px] text-ink-400">{tile.label}</div>
                    <div className="break-words text-sm text-ink-800" translate="no">
                      {tile.value}
                    </div>
                  </div>
                ))}
              </div>
            ) : null}
          </section>
          {selected.notes ? (
            <p className="whitespace-pre-wrap text-sm text-ink-600" translate="no">
              {selected.notes}
            </p>
          ) : null}
          {text ? (
            <pre
              translate="no"
              className="archive-text max-h-[520px] overflow-auto whitespace-pre-wrap break-words rounded-xl border border-paper-200 bg-paper-50/60 p-3 font-mono text-xs text-ink-700"
            >
              {text}
            </pre>
          ) : previewPending ? null : (
            <p className="rounded-xl border border-dashed border-paper-300 p-3 text-xs text-ink-500">
              该档案为二进制文件，可点击打开查看或下载。
            </p>
          )}
          {selected.stored_path ? (
            <button
              type="button"
              className="app-button-secondary"
              onClick={() => openArchiveFile(selected.id, setMessage)}
            >
              <ExternalLink className="h-4 w-4" />
              打开文件
            </button>
          ) : null}
        </>
      ) : (
        <p className="py-10 text-center text-sm text-ink-400">选择一个档案查看详情。</p>
      )}
    </aside>
  );
}
