// The panel's archives beside the selected one's preview, with its full-screen and delete
// buttons.
import { Maximize2, Trash2 } from 'lucide-react';
import { RecordText, recordText } from '../../ui/RecordText';
import { ArchivePreviewBody } from './ArchivePreviewBody';
import { failureText } from './archiveRules';
import type { ArchivePanelState } from './useArchivePanel';

export function ArchiveBrowser({ panel }: { panel: ArchivePanelState }) {
  const {
    archives,
    effectiveId,
    setSelectedId,
    selected,
    shown,
    preview,
    setFullScreen,
    setDeleteError,
    setDeleteTarget,
  } = panel;
  return (
    <div className="grid gap-3 md:grid-cols-[200px_1fr]">
      <div className="space-y-1.5">
        {archives.length === 0 ? (
          <p className="rounded-xl border border-dashed border-paper-300 p-3 text-xs text-ink-500">暂无人物资料。</p>
        ) : (
          archives.map((archive) => (
            <button
              key={archive.id}
              type="button"
              className={`block w-full rounded-xl border px-3 py-2 text-left text-xs ${
                archive.id === effectiveId
                  ? 'border-ink-950 bg-ink-950 text-white'
                  : 'border-paper-200 bg-white text-ink-700'
              }`}
              onClick={() => setSelectedId(archive.id)}
            >
              <div className="truncate font-semibold">{recordText(archive.title, '未命名')}</div>
              <div className="truncate opacity-70">{recordText(archive.file_name, 'Markdown 档案')}</div>
            </button>
          ))
        )}
      </div>
      <div className="min-w-0 rounded-xl border border-paper-200 bg-white p-3">
        {selected && shown ? (
          <div className="space-y-3">
            <div className="flex items-center justify-between gap-2">
              <RecordText as="div" className="truncate text-sm font-semibold text-ink-950" value={selected.title} />
              <div className="flex shrink-0 gap-1.5">
                <button type="button" className="app-button-ghost h-7 px-2 text-xs" onClick={() => setFullScreen(true)}>
                  <Maximize2 className="h-3.5 w-3.5" />
                  大屏
                </button>
                <button
                  type="button"
                  className="app-button-ghost h-7 px-2 text-xs text-rose-600"
                  onClick={() => {
                    setDeleteError(null);
                    setDeleteTarget(selected);
                  }}
                >
                  <Trash2 className="h-3.5 w-3.5" />
                  删除
                </button>
              </div>
            </div>
            <ArchivePreviewBody archiveId={selected.id} preview={shown} />
          </div>
        ) : preview.error && selected ? (
          <p className="text-sm text-rose-700">{failureText(preview, '档案预览失败。')}</p>
        ) : (
          <p className="p-6 text-center text-sm text-ink-400">选择资料查看内容。</p>
        )}
      </div>
    </div>
  );
}
