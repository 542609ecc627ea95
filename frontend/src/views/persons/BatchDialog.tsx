// "批量操作人物": one edit or a deletion applied to every selected person, across pages.
// The settings, their error and the run belong to the persons page (usePersonsBatch); the
// dialog is the shared form dialog over them, its primary button the batch's own.
import { Trash2 } from 'lucide-react';
import { FormDialog, type FormDialogState, type FormField } from '../../components/ui/FormDialog';
import { toggleBatchTag, type BatchSettings } from './listRules';
import { RelatedPersonsFields } from './RelatedPersonsFields';
import type { NamedRecord } from './usePersonEditor';

const SCALE_CHOICES = ['5', '4', '3', '2', '1'];

// A choice left at "不修改" changes nothing.
type Choice = { value: string; label: string; written?: boolean };
const unchanged = (options: readonly Choice[]): Choice[] => [{ value: '', label: '不修改' }, ...options];
const named = (values: readonly string[]): Choice[] => values.map((value) => ({ value, label: value }));
// The user's own words (relationship types, organizations' names), shown as written.
const written = (choices: readonly { value: string; label: string }[]): Choice[] =>
  choices.map((choice) => ({ ...choice, written: true }));
const SCALE = named(SCALE_CHOICES);

type BatchKey = 'relationship_type' | 'organization' | 'starred' | 'importance' | 'closeness' | 'trust_level';
const select = (label: string, key: BatchKey, options: readonly Choice[]): FormField<BatchSettings> => ({
  kind: 'select',
  key,
  label,
  options: unchanged(options),
});
const input = (label: string, key: 'city' | 'title' | 'source'): FormField<BatchSettings> => ({
  kind: 'text',
  key,
  label,
  placeholder: '不修改',
});

const DELETE_MODE: FormField<BatchSettings> = {
  kind: 'custom',
  name: 'deleteMode',
  render: (settings, set) => (
    <label className="flex items-center gap-2 rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm font-medium text-rose-700">
      <input
        type="checkbox"
        checked={settings.deleteMode}
        onChange={(event) => set('deleteMode', event.target.checked)}
      />
      批量删除选中人物
    </label>
  ),
};

interface BatchChoices {
  selection: readonly number[];
  organizations: readonly NamedRecord[];
  tags: readonly NamedRecord[];
  relationTypes: readonly string[];
}

// In delete mode the dialog asks nothing else.
function batchFields(
  settings: BatchSettings,
  { selection, organizations, tags, relationTypes }: BatchChoices,
  onChange: (settings: BatchSettings) => void,
): readonly FormField<BatchSettings>[] {
  if (settings.deleteMode) return [DELETE_MODE];
  const tagList = (label: string, list: 'add' | 'remove'): FormField<BatchSettings> => ({
    kind: 'custom',
    name: `${list}Tags`,
    render: (form) => <TagList label={label} list={list} settings={form} tags={tags} onChange={onChange} />,
  });
  return [
    DELETE_MODE,
    {
      kind: 'row',
      className: 'grid gap-4 md:grid-cols-3',
      fields: [
        select('统一关系分类', 'relationship_type', written(named(relationTypes))),
        select('统一组织', 'organization', written(organizations.map((o) => ({ value: String(o.id), label: o.name })))),
        input('城市', 'city'),
        input('职位 / 身份', 'title'),
        input('来源', 'source'),
        select('标星', 'starred', [
          { value: 'true', label: '设为标星' },
          { value: 'false', label: '取消标星' },
        ]),
        select('重要度', 'importance', SCALE),
        select('亲密度', 'closeness', SCALE),
        select('信任度', 'trust_level', SCALE),
      ],
    },
    tagList('追加标签', 'add'),
    tagList('移除标签', 'remove'),
    {
      kind: 'custom',
      name: 'related',
      render: (form, set) => (
        <RelatedPersonsFields
          pickerLabel="批量关联人物"
          typeLabel="关系类型"
          notesLabel="关系备注"
          form={form}
          set={set}
          excludeIds={[...selection]}
          relationTypes={relationTypes}
        />
      ),
    },
  ];
}

function TagList({
  label,
  list,
  settings,
  tags,
  onChange,
}: {
  label: string;
  list: 'add' | 'remove';
  settings: BatchSettings;
  tags: readonly NamedRecord[];
  onChange: (settings: BatchSettings) => void;
}) {
  const chosen = list === 'add' ? settings.addTagIds : settings.removeTagIds;
  const tone = list === 'add' ? 'border-blue-300 bg-blue-50 text-blue-700' : 'border-rose-300 bg-rose-50 text-rose-700';
  return (
    <div className="space-y-1.5">
      <p className="text-sm font-medium text-ink-700">{label}</p>
      <div className="flex flex-wrap gap-1.5">
        {tags.length === 0 ? <span className="text-sm text-ink-400">还没有标签。</span> : null}
        {tags.map((tag) => {
          const on = chosen.includes(tag.id);
          return (
            <button
              key={tag.id}
              type="button"
              aria-pressed={on}
              className={`rounded-full border px-2.5 py-1 text-xs font-medium ${on ? tone : 'border-paper-200 bg-white text-ink-600'}`}
              onClick={() => onChange(toggleBatchTag(settings, list, tag.id))}
              translate="no"
            >
              {tag.name}
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function BatchDialog({
  open,
  count,
  settings,
  onChange,
  error,
  running,
  onRun,
  onClose,
  ...choices
}: BatchChoices & {
  open: boolean;
  count: number;
  settings: BatchSettings;
  onChange: (settings: BatchSettings) => void;
  error: string | null;
  running: boolean;
  onRun: () => void;
  onClose: () => void;
}) {
  // The page asks before discarding and ignores a close while the batch runs.
  const dialog: FormDialogState<BatchSettings> = {
    open,
    form: settings,
    set: (key, value) => onChange({ ...settings, [key]: value }),
    error,
    saving: running,
    requestClose: () => {
      onClose();
      return Promise.resolve(true);
    },
    save: () => {
      onRun();
      return Promise.resolve();
    },
  };
  const deleting = settings.deleteMode;
  return (
    <FormDialog
      dialog={dialog}
      title="批量操作人物"
      description={`已选择 ${count} 位人物`}
      maxWidthClassName="max-w-4xl"
      zIndexClassName="z-[70]"
      submitLabel={deleting ? '确认删除' : '应用修改'}
      submit={{
        spinner: true,
        cancelWaits: true,
        danger: deleting,
        icon: deleting ? <Trash2 className="h-4 w-4" /> : null,
      }}
      className="space-y-5"
      fields={batchFields(settings, choices, onChange)}
    />
  );
}
