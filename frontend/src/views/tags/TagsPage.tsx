// "/tags": the searchable grid of tags with create, edit and delete; a card's name opens
// the tag's drawer.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { Pencil, Plus, Tags, Trash2 } from 'lucide-react';
import { createTag, deleteTag, updateTag } from '../../api';
import { tagsQuery } from '../../api/queries';
import { PageHeader } from '../../components/ui/PageHeader';
import { SearchInput } from '../../components/ui/SearchInput';
import { DEFAULT_FAILURE_TEXT, errorText } from '../../components/ui/errorText';
import { recordText } from '../../components/ui/RecordText';
import { ActionButtons } from '../../components/ui/ActionButtons';
import { addOrUpdate, FormDialog, useFormDialog, type FormField } from '../../components/ui/FormDialog';
import { DISCARD_QUESTION } from '../../components/ui/RecordEditor';
import { TagDeleteDialog, TagDrawer } from '../../components/entities/TagDrawer';
import { useAfterFirstFrame } from '../../lib/useAfterFirstFrame';
import { useDebouncedValue } from '../../lib/useDebouncedValue';
import {
  firstScreenTagCount,
  formFromTag,
  pageTagPayload,
  tagFormDirty,
  tagListQuery,
  TAG_SEARCH_DELAY_MS,
  tagsToDraw,
  visibleTags,
  type TagForm,
} from './tagsRules';
import { type Tag } from '../../api/records';
import { runBusy } from '../../lib/runBusy';

const DANGER = 'app-button-secondary !text-rose-700';

const TAG_FIELDS: readonly FormField<TagForm>[] = [
  { kind: 'text', key: 'name', label: '名称', placeholder: '标签名称' },
  { kind: 'color', key: 'color', label: '颜色' },
  { kind: 'textarea', key: 'description', label: '描述', placeholder: '描述', heightClassName: 'min-h-[96px] py-2' },
];

export default function TagsPage() {
  const [search, setSearch] = useState('');
  const [banner, setBanner] = useState<string | null>(null);
  // The tag being edited (null: a new one), while the editor is open.
  const [editor, setEditor] = useState<{ open: boolean; tag: Tag | null }>({ open: false, tag: null });
  const [deleteTarget, setDeleteTarget] = useState<Tag | null>(null);
  const [deleting, setDeleting] = useState(false);
  // The drawer keeps its tag while it slides out.
  const [drawer, setDrawer] = useState<{ tagId: number | null; open: boolean }>({ tagId: null, open: false });

  const request = useDebouncedValue(tagListQuery(search), TAG_SEARCH_DELAY_MS);
  const list = useQuery({ ...tagsQuery(request.value), placeholderData: keepPreviousData });
  const loading = list.isFetching || !request.settled;
  // Writes invalidate what they change; this asks again for the list shown, joining a load under way.
  const reload = () => void list.refetch({ cancelRefetch: false });
  const tags = visibleTags(list.data?.items ?? [], search);
  // The cards below the screen come in the task after the first frame that shows cards.
  const restDrawn = useAfterFirstFrame(tags.length > 0);
  const drawnTags = tagsToDraw(
    tags,
    restDrawn,
    firstScreenTagCount({ width: window.innerWidth, height: window.innerHeight }),
  );
  const loadError = list.error ? errorText(list.error) : null;

  const openEditor = (tag: Tag | null) => setEditor({ open: true, tag });
  const closeEditor = () => setEditor((previous) => ({ ...previous, open: false }));

  const tagDialog = useFormDialog({
    open: editor.open,
    onClose: closeEditor,
    resetKey: JSON.stringify(editor.tag?.id ?? null),
    formFor: () => formFromTag(editor.tag),
    discardQuestion: DISCARD_QUESTION,
    changed: tagFormDirty,
    build: pageTagPayload,
    send: addOrUpdate(editor.tag, createTag, updateTag),
    failure: DEFAULT_FAILURE_TEXT,
    settle: () => {
      closeEditor();
      setBanner(null);
    },
  });

  const confirmDelete = async () => {
    if (!deleteTarget) return;
    await runBusy(
      setDeleting,
      async () => {
        await deleteTag(deleteTarget.id);
        if (drawer.tagId === deleteTarget.id) setDrawer((previous) => ({ ...previous, open: false }));
        setDeleteTarget(null);
      },
      (error) => setBanner(errorText(error)),
    );
  };

  return (
    <div className="tags-page mx-auto max-w-6xl space-y-6 p-6">
      <PageHeader title="标签管理" action={{ label: '新建标签', icon: Plus, onClick: () => openEditor(null) }} />
      {banner || loadError ? (
        <div role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
          {banner ?? loadError}
        </div>
      ) : null}
      <SearchInput value={search} onChange={setSearch} placeholder="搜索标签" />
      {tags.length === 0 && !loading ? (
        <div className="tags-empty flex flex-col items-center justify-center gap-3 rounded-2xl border border-dashed border-paper-300 bg-paper-50/60 p-10 text-sm text-ink-500">
          <Tags className="h-6 w-6 text-ink-400" />
          暂无标签。
        </div>
      ) : (
        <div className="tags-grid grid grid-cols-2 gap-4 xl:grid-cols-3">
          {drawnTags.map((tag) => (
            <article
              key={tag.id}
              className="tag-card app-panel flex flex-col gap-3 rounded-2xl border border-paper-200 bg-white p-4 shadow-soft"
            >
              <button
                type="button"
                className="flex min-w-0 items-center gap-2 text-left"
                onClick={() => setDrawer({ tagId: tag.id, open: true })}
              >
                <span className="h-3 w-3 shrink-0 rounded-full" style={{ backgroundColor: tag.color || undefined }} />
                <span className="truncate font-semibold text-ink-950 hover:underline" translate="no">
                  {tag.name}
                </span>
              </button>
              <p className="line-clamp-2 min-h-[2.5rem] text-sm text-ink-500">
                {recordText(tag.description, '暂无描述。')}
              </p>
              <div className="flex gap-2">
                <ActionButtons
                  className="app-button-secondary"
                  iconClassName="h-3.5 w-3.5"
                  actions={[
                    { label: '编辑', icon: Pencil, onClick: () => openEditor(tag) },
                    { label: '删除', icon: Trash2, onClick: () => setDeleteTarget(tag), className: DANGER },
                  ]}
                />
              </div>
            </article>
          ))}
        </div>
      )}

      <FormDialog
        dialog={tagDialog}
        title={editor.tag ? '编辑标签' : '新建标签'}
        maxWidthClassName="max-w-lg"
        submitLabel="保存"
        submit={{}}
        className="space-y-4"
        fields={TAG_FIELDS}
      />

      <TagDeleteDialog
        tag={deleteTarget}
        deleting={deleting}
        onClose={() => setDeleteTarget(null)}
        onConfirm={() => void confirmDelete()}
      />

      <TagDrawer
        tagId={drawer.tagId}
        open={drawer.open}
        onClose={() => setDrawer((previous) => ({ ...previous, open: false }))}
        onRefreshGraph={reload}
      />
    </div>
  );
}
