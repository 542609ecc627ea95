// "相识": the address book. A searchable, filtered, paged list of persons with contact
// buttons, the editor, the detail, the contacts import, batch edits over a selection that
// spans pages, deletion, and the management of organizations, tags and relationship
// types. Addresses: ?new=true, ?person={id}, ?focus=stale, ?manage={tab}.
import { X } from 'lucide-react';
import { PersonsDialogs } from './PersonsDialogs';
import { PersonsList } from './PersonsList';
import { PersonsToolbar } from './PersonsToolbar';
import { usePersonsPage } from './usePersonsPage';

export default function PersonsPage() {
  const persons = usePersonsPage();
  const { actionError, setActionError, notice, setNotice, banner, batchSkipped, setBatchSkipped } = persons;
  return (
    <div className="persons-page" data-testid="persons-page">
      {/* Dialogs stay outside the spaced column: a fixed layer must not take its margin. */}
      <div className="space-y-5">
        <PersonsToolbar persons={persons} />

        {banner ? (
          <div
            role="alert"
            className="flex items-start justify-between gap-3 rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700"
          >
            <span>{banner}</span>
            {actionError ? (
              <button type="button" aria-label="关闭提示" onClick={() => setActionError(null)}>
                <X className="h-4 w-4" />
              </button>
            ) : null}
          </div>
        ) : null}
        {notice ? (
          <div
            role="status"
            className="flex items-start justify-between gap-3 rounded-xl border border-emerald-200 bg-emerald-50 px-4 py-3 text-sm text-emerald-700"
          >
            <span>{notice}</span>
            <button type="button" aria-label="关闭提示" onClick={() => setNotice(null)}>
              <X className="h-4 w-4" />
            </button>
          </div>
        ) : null}

        {batchSkipped.length > 0 ? (
          <div
            role="status"
            data-batch-skipped
            className="flex items-start justify-between gap-3 rounded-xl border border-amber-200 bg-amber-50 px-4 py-3 text-sm text-amber-800 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
          >
            <div className="min-w-0">
              <p>以下人物未修改：</p>
              <ul className="mt-1 space-y-1">
                {batchSkipped.map((skip) => (
                  <li key={skip.id} data-batch-skip={skip.id}>
                    <span className="font-medium">{skip.name ?? `#${skip.id}`}</span>
                    <span>：</span>
                    <span>{skip.reason}</span>
                  </li>
                ))}
              </ul>
            </div>
            <button type="button" aria-label="关闭提示" onClick={() => setBatchSkipped([])}>
              <X className="h-4 w-4" />
            </button>
          </div>
        ) : null}

        <PersonsList persons={persons} />
      </div>

      <PersonsDialogs persons={persons} />
    </div>
  );
}
