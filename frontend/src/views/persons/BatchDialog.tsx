// "批量操作人物": one edit or a deletion applied to every selected person, across pages.
import { Loader2, Trash2 } from 'lucide-react';
import { Modal } from '../../components/Modal';
import { toggleBatchTag, type BatchSettings } from './listRules';
import { RelatedPersonsFields, type RelatedKeys } from './RelatedPersonsFields';
import type { NamedRecord } from './usePersonEditor';

const SCALE_CHOICES = ['5', '4', '3', '2', '1'];
const RELATED_KEYS: RelatedKeys<BatchSettings> = {
  ids: 'relatedPersonIds',
  relationType: 'relatedRelationType',
  strength: 'relatedStrength',
  notes: 'relatedNotes',
};

export function BatchDialog({
  open,
  count,
  selection,
  settings,
  onChange,
  error,
  running,
  organizations,
  tags,
  relationTypes,
  onRun,
  onClose,
}: {
  open: boolean;
  count: number;
  selection: readonly number[];
  settings: BatchSettings;
  onChange: (settings: BatchSettings) => void;
  error: string | null;
  running: boolean;
  organizations: readonly NamedRecord[];
  tags: readonly NamedRecord[];
  relationTypes: readonly string[];
  onRun: () => void;
  onClose: () => void;
}) {
  const set = <K extends keyof BatchSettings>(key: K, value: BatchSettings[K]) =>
    onChange({ ...settings, [key]: value });
  const select = (
    label: string,
    key: 'relationship_type' | 'organization' | 'starred' | 'importance' | 'closeness' | 'trust_level',
    options: { value: string; label: string }[],
  ) => (
    <label className="block space-y-1.5">
      <span className="text-sm font-medium text-ink-700">{label}</span>
      <select
        className="app-input h-10"
        value={settings[key]}
        onChange={(event) => set(key, event.target.value as never)}
      >
        <option value="">不修改</option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
  const input = (label: string, key: 'city' | 'title' | 'source') => (
    <label className="block space-y-1.5">
      <span className="text-sm font-medium text-ink-700">{label}</span>
      <input
        className="app-input h-10"
        placeholder="不修改"
        value={settings[key]}
        onChange={(event) => set(key, event.target.value)}
      />
    </label>
  );
  const scaleOptions = SCALE_CHOICES.map((n) => ({ value: n, label: n }));
  const tagList = (label: string, list: 'add' | 'remove') => {
    const chosen = list === 'add' ? settings.addTagIds : settings.removeTagIds;
    return (
      <div className="space-y-1.5">
        <p className="text-sm font-medium text-ink-700">{label}</p>
        <div className="flex flex-wrap gap-1.5">
          {tags.length === 0 ? <span className="text-sm text-ink-400">还没有标签。</span> : null}
          {tags.map((tag) => {
            const on = chosen.includes(tag.id);
            const tone =
              list === 'add' ? 'border-blue-300 bg-blue-50 text-blue-700' : 'border-rose-300 bg-rose-50 text-rose-700';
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
  };

  return (
    <Modal
      open={open}
      title="批量操作人物"
      description={`已选择 ${count} 位人物`}
      onClose={onClose}
      maxWidthClassName="max-w-4xl"
      zIndexClassName="z-[70]"
      footer={
        <>
          <button type="button" className="app-button-secondary" disabled={running} onClick={onClose}>
            取消
          </button>
          {settings.deleteMode ? (
            <button
              type="button"
              className="app-button-primary !bg-rose-600 !text-white hover:!bg-rose-700"
              disabled={running}
              onClick={onRun}
            >
              {running ? <Loader2 className="h-4 w-4 animate-spin" /> : <Trash2 className="h-4 w-4" />}
              确认删除
            </button>
          ) : (
            <button type="button" className="app-button-primary" disabled={running} onClick={onRun}>
              {running ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
              应用修改
            </button>
          )}
        </>
      }
    >
      <div className="space-y-5">
        {error ? (
          <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {error}
          </p>
        ) : null}
        <label className="flex items-center gap-2 rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm font-medium text-rose-700">
          <input
            type="checkbox"
            checked={settings.deleteMode}
            onChange={(event) => set('deleteMode', event.target.checked)}
          />
          批量删除选中人物
        </label>
        {settings.deleteMode ? null : (
          <>
            <div className="grid gap-4 md:grid-cols-3">
              {select(
                '统一关系分类',
                'relationship_type',
                relationTypes.map((name) => ({ value: name, label: name })),
              )}
              {select(
                '统一组织',
                'organization',
                organizations.map((o) => ({ value: String(o.id), label: o.name })),
              )}
              {input('城市', 'city')}
              {input('职位 / 身份', 'title')}
              {input('来源', 'source')}
              {select('标星', 'starred', [
                { value: 'true', label: '设为标星' },
                { value: 'false', label: '取消标星' },
              ])}
              {select('重要度', 'importance', scaleOptions)}
              {select('亲密度', 'closeness', scaleOptions)}
              {select('信任度', 'trust_level', scaleOptions)}
            </div>
            {tagList('追加标签', 'add')}
            {tagList('移除标签', 'remove')}
            <RelatedPersonsFields
              pickerLabel="批量关联人物"
              typeLabel="关系类型"
              notesLabel="关系备注"
              value={{
                ids: settings.relatedPersonIds,
                relationType: settings.relatedRelationType,
                strength: settings.relatedStrength,
                notes: settings.relatedNotes,
              }}
              excludeIds={[...selection]}
              relationTypes={relationTypes}
              onChange={(key, value) => set(RELATED_KEYS[key], value as never)}
            />
          </>
        )}
      </div>
    </Modal>
  );
}
