// The archives page ("/archives"): every archive with a search and a person filter, one
// archive's details and parse result, and adding, parsing, applying, opening and
// deleting archives.
import { ArchiveDetails } from './ArchiveDetails';
import { ArchiveEntryDialog } from './ArchiveEntryDialog';
import { ArchivesList } from './ArchivesList';
import { ArchivesToolbar } from './ArchivesToolbar';
import { useArchivesPage } from './useArchivesPage';

export default function ArchivesPage() {
  const page = useArchivesPage();
  const { message, dialog } = page;
  return (
    <div className="archives-page flex flex-col gap-5">
      <ArchivesToolbar page={page} />

      {message && dialog === null ? (
        <div
          role="status"
          className="archives-message rounded-2xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700"
        >
          {message}
        </div>
      ) : null}

      <div className="grid gap-5 xl:grid-cols-[1fr_440px]">
        <ArchivesList page={page} />

        <ArchiveDetails page={page} />
      </div>

      <ArchiveEntryDialog page={page} />
    </div>
  );
}
