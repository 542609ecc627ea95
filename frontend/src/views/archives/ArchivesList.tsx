// The archives page's cards: each archive with its person, file and notes, and opening
// or deleting it.
import { ExternalLink, FileText, Loader2, Trash2 } from 'lucide-react';
import { joinParts, recordText } from '../../components/ui/RecordText';
import { formatArchiveSize } from '../../components/entities/archives/archiveRules';
import { openArchiveFile } from './archiveFiles';
import type { ArchivesPageState } from './useArchivesPage';

export function ArchivesList({ page }: { page: ArchivesPageState }) {
  const { archives, list, selected, setSelected, setMessage, remove } = page;
  return (
    <div className="grid content-start gap-3 md:grid-cols-2">
      {list.loading && archives.length === 0 ? (
        <div className="col-span-full flex justify-center py-16" aria-label="加载中">
          <Loader2 className="h-6 w-6 animate-spin text-ink-400" />
        </div>
      ) : archives.length === 0 ? (
        <p className="col-span-full rounded-2xl border border-dashed border-paper-300 p-8 text-center text-sm text-ink-500">
          暂无档案。
        </p>
      ) : (
        archives.map((archive) => (
          <article
            key={archive.id}
            data-archive-id={archive.id}
            className={`archive-card cursor-pointer rounded-2xl border bg-white p-4 transition hover:border-paper-300 ${
              selected?.id === archive.id ? 'border-moss-500 ring-2 ring-moss-100' : 'border-paper-200'
            }`}
            // Up to 100 cards: those out of sight are laid out only when scrolled to.
            style={{ contentVisibility: 'auto', containIntrinsicSize: 'auto 150px' }}
            onClick={() => setSelected(archive)}
          >
            <div className="flex items-start gap-2">
              <FileText className="mt-0.5 h-4 w-4 shrink-0 text-ink-400" />
              <h2 className="min-w-0 flex-1 truncate font-semibold text-ink-950">
                {recordText(archive.title, '未命名')}
              </h2>
            </div>
            <p className="mt-1 truncate text-xs text-ink-500">
              {joinParts([
                recordText(archive.person_name, '未关联人物'),
                recordText(archive.file_name, 'Markdown'),
                formatArchiveSize(archive.size_bytes),
              ])}
            </p>
            {archive.notes ? (
              <p className="mt-2 line-clamp-2 text-sm text-ink-600" translate="no">
                {archive.notes}
              </p>
            ) : null}
            <div className="mt-3 flex gap-2">
              {archive.stored_path ? (
                <button
                  type="button"
                  className="app-button-secondary h-8 px-3 text-xs"
                  onClick={(event) => {
                    event.stopPropagation();
                    openArchiveFile(archive.id, setMessage);
                  }}
                >
                  <ExternalLink className="h-3.5 w-3.5" />
                  打开
                </button>
              ) : null}
              <button
                type="button"
                className="app-button-ghost h-8 px-3 text-xs text-rose-600"
                onClick={(event) => {
                  event.stopPropagation();
                  void remove(archive);
                }}
              >
                <Trash2 className="h-3.5 w-3.5" />
                删除
              </button>
            </div>
          </article>
        ))
      )}
    </div>
  );
}
