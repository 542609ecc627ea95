// The archives page's head: adding an archive, the search and the person filter.
import { FilePlus2, Upload } from 'lucide-react';
import { SearchInput } from '../../components';
import { PageHeader } from '../../components/PageHeader';
import { RecordSelect } from '../../components/RecordSelect';
import type { ArchivesPageState } from './useArchivesPage';

export function ArchivesToolbar({ page }: { page: ArchivesPageState }) {
  const { search, personFilter, personOptions, changeSearch, changePersonFilter, openDialog } = page;
  return (
    <>
      <PageHeader
        title="资料"
        actions={
          <>
            <button type="button" className="app-button-primary" onClick={() => openDialog('upload')}>
              <Upload className="h-4 w-4" />
              上传档案
            </button>
            <button type="button" className="app-button-secondary" onClick={() => openDialog('markdown')}>
              <FilePlus2 className="h-4 w-4" />
              创建 Markdown
            </button>
          </>
        }
      />

      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-[240px] flex-1">
          <SearchInput value={search} onChange={changeSearch} placeholder="搜索档案" />
        </div>
        <RecordSelect
          label="人物"
          className="app-input h-10 w-48"
          value={personFilter}
          onChange={changePersonFilter}
          empty="全部人物"
          records={personOptions}
        />
      </div>
    </>
  );
}
