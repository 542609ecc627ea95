// "编辑标签" of the tag drawer: name, colour and description. The description is sent as
// typed; closing with changes asks first.
import { updateTag } from '../../api';
import type { Tag } from '../../api/records';
import { EDITOR_TEXTAREA, RecordEditor, type RecordEditorKind, type RecordEditorProps } from '../ui/RecordEditor';

export const DEFAULT_TAG_COLOR = '#64748b';

interface TagFields {
  name: string;
  color: string | null;
  description: string;
}

function tagFields(tag: Tag | null): TagFields {
  return { name: tag?.name ?? '', color: tag?.color ?? null, description: tag?.description ?? '' };
}

// The description goes as typed, blank or not.
const TAG_EDITOR: RecordEditorKind<Tag, TagFields> = {
  title: '编辑标签',
  maxWidthClassName: 'max-w-[576px]',
  className: 'tag-editor space-y-4',
  fields: [
    { kind: 'text', key: 'name', label: '名称', required: true },
    { kind: 'color', key: 'color', label: '颜色', fallback: DEFAULT_TAG_COLOR },
    { kind: 'textarea', key: 'description', label: '描述', heightClassName: EDITOR_TEXTAREA, rows: 4 },
  ],
  toFields: tagFields,
  texts: { blankName: '标签名称不能为空。', saved: '标签已更新。', failed: '标签更新失败。' },
  send: (tag, form, name) => updateTag(tag.id, { name, color: form.color, description: form.description }),
};

export function TagEditor({ tag, ...props }: RecordEditorProps & { tag: Tag | null }) {
  return <RecordEditor kind={TAG_EDITOR} record={tag} {...props} />;
}
