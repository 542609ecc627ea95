// "编辑标签" of the tag drawer: name, colour and description. The description is sent as
// typed; closing with changes asks first.
import { useEffect, useId, useState } from 'react';
import { updateTag } from '../api';
import { Modal } from './Modal';
import { errorText } from './errorText';
import { confirmDiscard } from './discard';
import { DISCARD_QUESTION } from './OrganizationEditor';

export const DEFAULT_TAG_COLOR = '#64748b';

export interface TagRecord {
  id: number;
  name?: string | null;
  color?: string | null;
  description?: string | null;
}

interface TagFields {
  name: string;
  color: string | null;
  description: string;
}

function tagFields(tag: TagRecord | null): TagFields {
  return { name: tag?.name ?? '', color: tag?.color ?? null, description: tag?.description ?? '' };
}

export function TagEditor({
  tag,
  open,
  onClose,
  onSaved,
  onError,
}: {
  tag: TagRecord | null;
  open: boolean;
  onClose: () => void;
  onSaved: (message: string) => void | Promise<void>;
  onError: (message: string) => void;
}) {
  const baseId = useId();
  const [form, setForm] = useState<TagFields>(() => tagFields(tag));
  const [initial, setInitial] = useState<TagFields>(() => tagFields(tag));
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) return;
    const fields = tagFields(tag);
    setForm(fields);
    setInitial(fields);
  }, [open, tag]);

  const dirty = form.name !== initial.name || form.color !== initial.color || form.description !== initial.description;

  const requestClose = async () => {
    if (await confirmDiscard(dirty, DISCARD_QUESTION)) onClose();
  };

  const save = async () => {
    if (!tag) return;
    const name = form.name.trim();
    if (name === '') {
      onError('标签名称不能为空。');
      return;
    }
    setSaving(true);
    try {
      await updateTag(tag.id, { name, color: form.color, description: form.description });
      setInitial({ ...form });
      onClose();
      await onSaved('标签已更新。');
    } catch (error) {
      onError(errorText(error, '标签更新失败。'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      title="编辑标签"
      onClose={() => void requestClose()}
      maxWidthClassName="max-w-[576px]"
      footer={
        <>
          <button type="button" className="app-button-secondary" onClick={() => void requestClose()}>
            取消
          </button>
          <button type="button" className="app-button-primary" disabled={saving} onClick={() => void save()}>
            保存
          </button>
        </>
      }
    >
      <div className="tag-editor space-y-4">
        <label htmlFor={`${baseId}-name`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">名称 *</span>
          <input
            id={`${baseId}-name`}
            className="app-input"
            value={form.name}
            onChange={(event) => setForm((previous) => ({ ...previous, name: event.target.value }))}
          />
        </label>
        <label htmlFor={`${baseId}-color`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">颜色</span>
          <input
            id={`${baseId}-color`}
            type="color"
            className="h-10 w-20 cursor-pointer rounded-lg border border-paper-200 bg-white p-1"
            value={form.color ?? DEFAULT_TAG_COLOR}
            onChange={(event) => setForm((previous) => ({ ...previous, color: event.target.value }))}
          />
        </label>
        <label htmlFor={`${baseId}-description`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">描述</span>
          <textarea
            id={`${baseId}-description`}
            rows={4}
            className="app-input min-h-[96px] py-2"
            value={form.description}
            onChange={(event) => setForm((previous) => ({ ...previous, description: event.target.value }))}
          />
        </label>
      </div>
    </Modal>
  );
}
