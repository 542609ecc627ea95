// "人物资料": one person's archives inside the person detail. Lists them, previews the
// selected one, adds text or file archives, parses one and applies chosen values to the
// person.
import { FileText, FolderOpen, Upload } from 'lucide-react';
import { navigate } from '../../../lib/uiStore';
import { ArchiveBrowser } from './ArchiveBrowser';
import { ArchivePanelDialogs } from './ArchivePanelDialogs';
import type { PersonArchive } from '../../../api/records';
import { ArchiveSuggestions } from './ArchiveSuggestions';
import { useArchivePanel } from './useArchivePanel';

export interface ArchivePanelProps {
  personId: number;
  archives: readonly PersonArchive[];
  onRefresh: () => Promise<unknown> | void;
}

export function ArchivePanel({ personId, archives, onRefresh }: ArchivePanelProps) {
  const panel = useArchivePanel(personId, archives, onRefresh);
  const { openEntry, error, entry, selected } = panel;
  // Every person's archives are on the archives page, the selected one opened there.
  const openArchivesPage = () => navigate('archives', selected ? `/archives?archive=${selected.id}` : '/archives');
  return (
    <section className="archive-panel flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-ink-950">人物资料</h3>
        <div className="flex gap-2">
          <button type="button" className="app-button-ghost h-8 px-3 text-xs" onClick={openArchivesPage}>
            <FolderOpen className="h-3.5 w-3.5" />
            全部资料
          </button>
          <button type="button" className="app-button-secondary h-8 px-3 text-xs" onClick={() => openEntry('upload')}>
            <Upload className="h-3.5 w-3.5" />
            上传
          </button>
          <button type="button" className="app-button-secondary h-8 px-3 text-xs" onClick={() => openEntry('markdown')}>
            <FileText className="h-3.5 w-3.5" />
            Markdown
          </button>
        </div>
      </div>
      {error && entry === null ? (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {error}
        </div>
      ) : null}

      <ArchiveSuggestions panel={panel} />

      <ArchiveBrowser panel={panel} />

      <ArchivePanelDialogs panel={panel} />
    </section>
  );
}
