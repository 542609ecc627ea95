// The archives page's head: adding an archive, the search and the person filter.
import { FilePlus2, Upload } from 'lucide-react';
import { SearchInput } from '../../components/ui/SearchInput';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { PageHeader } from '../../components/ui/PageHeader';
import { FilterControls } from '../../components/ui/FilterControls';
import type { ArchivesPageState } from './useArchivesPage';

export function ArchivesToolbar({ page }: { page: ArchivesPageState }) {
  const { search, personFilter, personOptions, changeSearch, changePersonFilter, openDialog } = page;
  return (
    <>
      <PageHeader
        title="资料"
        actions={
          <ActionButtons
            className="app-button-secondary"
            actions={[
              { label: '上传档案', icon: Upload, onClick: () => openDialog('upload'), className: 'app-button-primary' },
              { label: '创建 Markdown', icon: FilePlus2, onClick: () => openDialog('markdown') },
            ]}
          />
        }
      />

      <div className="flex flex-wrap items-center gap-3">
        <div className="min-w-[240px] flex-1">
          <SearchInput value={search} onChange={changeSearch} placeholder="搜索档案" />
        </div>
        <FilterControls
          className="app-input h-10 w-48"
          filters={[
            {
              kind: 'records',
              label: '人物',
              empty: '全部人物',
              records: personOptions,
              value: personFilter,
              onChange: changePersonFilter,
            },
          ]}
        />
      </div>
    </>
  );
}
