// "编辑标签" of the tag drawer: name, colour and description. The description is sent as
// typed; closing with changes asks first.
import { useId } from 'react';
import { updateTag } from '../api';
import { RecordEditorModal, useRecordEditor } from './RecordEditor';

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

const TAG_TEXTS = { blankName: '标签名称不能为空。', saved: '标签已更新。', failed: '标签更新失败。' };

// The description goes as typed, blank or not.
const sendTag = (tag: TagRecord, form: TagFields, name: string) =>
  updateTag(tag.id, { name, color: form.color, description: form.description });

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
  const editor = useRecordEditor({
    record: tag,
    open,
    toFields: tagFields,
    texts: TAG_TEXTS,
    send: sendTag,
    onClose,
    onSaved,
    onError,
  });
  const { form, setField } = editor;

  return (
    <RecordEditorModal title="编辑标签" open={open} maxWidthClassName="max-w-[576px]" editor={editor}>
      <div className="tag-editor space-y-4">
        <label htmlFor={`${baseId}-name`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">名称 *</span>
          <input
            id={`${baseId}-name`}
            className="app-input"
            value={form.name}
            onChange={(event) => setField('name', event.target.value)}
          />
        </label>
        <label htmlFor={`${baseId}-color`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">颜色</span>
          <input
            id={`${baseId}-color`}
            type="color"
            className="h-10 w-20 cursor-pointer rounded-lg border border-paper-200 bg-white p-1"
            value={form.color ?? DEFAULT_TAG_COLOR}
            onChange={(event) => setField('color', event.target.value)}
          />
        </label>
        <label htmlFor={`${baseId}-description`} className="block space-y-1.5">
          <span className="block text-sm font-medium text-ink-700">描述</span>
          <textarea
            id={`${baseId}-description`}
            rows={4}
            className="app-input min-h-[96px] py-2"
            value={form.description}
            onChange={(event) => setField('description', event.target.value)}
          />
        </label>
      </div>
    </RecordEditorModal>
  );
}
