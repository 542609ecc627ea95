// "添加关系": a relationship from one person to another, with type, direction, strength
// and notes.
import { useLayoutEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { createRelationship, listRelationshipTypes } from '../../api';
import { useLoader } from '../../lib/useLoader';
import { confirmDiscard } from '../discard';
import { errorText } from '../errorText';
import { Modal } from '../Modal';
import { PersonPicker } from '../pickers';
import { RelationTypeField } from '../RelationTypeField';
import { relationTypeNames } from '../relationTypes';
import { ScalePicker } from '../ScalePicker';
import { buildRelationshipPayload, DIRECTIONS, initialRelationshipForm, type RelationshipForm } from './detailRules';

export function RelationshipDialog<T = unknown>({
  open,
  sourcePersonId,
  sourcePersonName,
  onClose,
  onSuccess,
  onError,
}: {
  open: boolean;
  sourcePersonId: number | null;
  sourcePersonName?: string | null;
  onClose: () => void;
  onSuccess: (record: T, message: string) => void;
  onError?: (message: string) => void;
}) {
  const [form, setForm] = useState<RelationshipForm>(initialRelationshipForm);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const types = useLoader(() => listRelationshipTypes<{ name?: string | null }>({ limit: 300 }), [open], {
    enabled: open,
  });
  const options = relationTypeNames(types.error ? [] : types.data?.items);

  useLayoutEffect(() => {
    if (!open) return;
    setForm(initialRelationshipForm());
    setError(null);
  }, [open]);

  const set = <K extends keyof RelationshipForm>(key: K, value: RelationshipForm[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));
  const dirty = JSON.stringify(form) !== JSON.stringify(initialRelationshipForm());

  const requestClose = async () => {
    if (await confirmDiscard(dirty, '关系尚未保存，确定关闭？')) onClose();
  };

  const save = async () => {
    const built = buildRelationshipPayload(sourcePersonId, form);
    if (!built.ok) {
      setError(built.error);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const record = await createRelationship<T>(built.payload);
      onSuccess(record, '已添加关系');
    } catch (failure) {
      const message = errorText(failure, '保存关系失败。');
      setError(message);
      onError?.(message);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      title="添加关系"
      description={sourcePersonName ? `从 ${sourcePersonName} 建立关系` : '建立一条人物关系'}
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-xl"
      zIndexClassName="z-[60]"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
            {saving ? '保存中' : '添加关系'}
          </button>
        </>
      }
    >
      <div className="space-y-4">
        {error ? (
          <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
            {error}
          </p>
        ) : null}
        <PersonPicker
          label="关系对象"
          required
          selectedIds={form.targetIds}
          excludeIds={sourcePersonId === null ? [] : [sourcePersonId]}
          onChange={(ids) => set('targetIds', ids.slice(-1))}
        />
        <div className="grid gap-4 sm:grid-cols-2">
          <RelationTypeField
            label="关系类型 *"
            value={form.relationType}
            names={options}
            onChange={(value) => set('relationType', value)}
          />
          <label className="block space-y-1.5">
            <span className="text-sm font-medium text-ink-700">方向</span>
            <select
              className="app-input h-10"
              value={form.direction}
              onChange={(event) => set('direction', event.target.value)}
            >
              {DIRECTIONS.map((direction) => (
                <option key={direction.value} value={direction.value}>
                  {direction.label}
                </option>
              ))}
            </select>
          </label>
        </div>
        <ScalePicker label="关系强度" value={form.strength} onChange={(value) => set('strength', value)} />
        <label className="block space-y-1.5">
          <span className="text-sm font-medium text-ink-700">备注</span>
          <textarea
            className="app-input min-h-[72px]"
            placeholder="关系背景、来源或维护建议"
            value={form.notes}
            onChange={(event) => set('notes', event.target.value)}
          />
        </label>
      </div>
    </Modal>
  );
}
