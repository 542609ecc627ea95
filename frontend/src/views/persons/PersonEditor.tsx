// "新增人物" / "编辑人物": the person editor dialog over the persons page's form state.
import { useRef, useState, type ReactNode } from 'react';
import { ImagePlus, Plus, Trash2 } from 'lucide-react';
import { MoreSection } from '../../components/ui/MoreSection';
import { FormFooter } from '../../components/ui/FormFooter';
import { pressKeys, savesOnEnter } from '../../components/ui/enterSaves';
import { Modal } from '../../components/ui/Modal';
import { PersonAvatar } from '../../components/entities/PersonAvatar';
import { translateText } from '../../i18n/translate';
import { RelationTypeField } from '../../components/entities/RelationTypeField';
import { AVATAR_ACCEPT } from '../../components/entities/avatars';
import { accountDisplayLabel, SOCIAL_PLATFORMS } from '../../components/entities/socialAccounts';
import { nextAccountPlatform, type PersonForm, type SocialAccountRow } from './personForm';
import { RelatedPersonsFields } from './RelatedPersonsFields';
import type { NamedRecord, PersonEditorState } from './usePersonEditor';
import { tagTint } from '../../lib/tagColor';
import { RecordSelect } from '../../components/ui/RecordSelect';
import { AvatarPresetGrid } from '../../components/entities/AvatarPresetGrid';

const SCALE = ['1', '2', '3', '4', '5'];

// One plain field of the form: a text line (no `type`), a date, a moment or a text box. A
// field without a label is named by its placeholder.
interface LaterField {
  key: keyof PersonForm;
  label?: string;
  placeholder?: string;
  type?: 'date' | 'datetime-local' | 'textarea';
}

// "更多信息" after the organization, the title and the three scales.
const LATER_FIELDS: readonly LaterField[] = [
  { key: 'birthday', label: '生日', type: 'date' },
  { key: 'anniversary', label: '纪念日', type: 'date' },
  { key: 'next_follow_up_at', label: '下次主动联系时间', type: 'datetime-local' },
  { key: 'source', label: '信息来源', placeholder: '例如通讯录、会议、朋友介绍' },
  { key: 'preferences', label: '喜好', placeholder: '兴趣、偏好、常聊话题', type: 'textarea' },
  { key: 'cautions', label: '忌讳 / 注意事项', placeholder: '沟通禁忌、需要留意的事项', type: 'textarea' },
];

// A name typed beside a list, made into a record and chosen at once.
// The line under the tags and under the later fields that makes a tag or an organization
// and chooses it at once.
const QUICK_CREATE = {
  tag: { placeholder: '快速创建标签', label: '创建并选择标签' },
  organization: { placeholder: '快速创建组织', label: '创建并选择组织' },
} as const;

function QuickCreate({
  kind,
  editor,
  disabled,
}: {
  kind: keyof typeof QUICK_CREATE;
  editor: PersonEditorState;
  disabled: boolean;
}) {
  const { placeholder, label } = QUICK_CREATE[kind];
  const [value, onChange, create] =
    kind === 'tag'
      ? [editor.tagDraft, editor.setTagDraft, editor.quickCreateTag]
      : [editor.organizationDraft, editor.setOrganizationDraft, editor.quickCreateOrganization];
  return (
    <div className="flex gap-2">
      <input
        className="app-input h-10 flex-1"
        placeholder={placeholder}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          // Enter here makes the new tag or organization; the form is saved from its other fields.
          if (event.key !== 'Enter' || event.nativeEvent.isComposing || event.nativeEvent.keyCode === 229) return;
          event.preventDefault();
          if (!disabled) void create();
        }}
      />
      <button type="button" className="app-button-secondary" disabled={disabled} onClick={() => void create()}>
        {label}
      </button>
    </div>
  );
}

function Field({ label, children, wide = false }: { label?: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={`block space-y-1.5 ${wide ? 'md:col-span-2' : ''}`}>
      {label ? <span className="text-sm font-medium text-ink-700">{label}</span> : null}
      {children}
    </label>
  );
}

function AvatarPickerDialog({
  open,
  value,
  onChoose,
  onUpload,
  onClear,
  onClose,
}: {
  open: boolean;
  value: string;
  onChoose: (value: string) => void;
  onUpload: () => void;
  onClear: () => void;
  onClose: () => void;
}) {
  return (
    <Modal
      open={open}
      title="选择头像"
      onClose={onClose}
      maxWidthClassName="max-w-xl"
      zIndexClassName="z-[70]"
      footer={
        <>
          {value !== '' ? (
            <button type="button" className="app-button-secondary" onClick={onClear}>
              清空头像
            </button>
          ) : null}
          <button type="button" className="app-button-primary" onClick={onUpload}>
            <ImagePlus className="h-4 w-4" />
            上传图片
          </button>
        </>
      }
    >
      <AvatarPresetGrid
        value={value}
        onChoose={onChoose}
        looks={{
          grid: 'grid grid-cols-4 gap-3 sm:grid-cols-6',
          button: 'aspect-square overflow-hidden rounded-full border-2 transition hover:scale-105',
          idle: 'border-paper-200',
          image: 'h-full w-full object-cover',
          fixedImages: true,
        }}
      />
    </Modal>
  );
}

function SocialAccountsEditor({
  rows,
  onChange,
}: {
  rows: SocialAccountRow[];
  onChange: (rows: SocialAccountRow[]) => void;
}) {
  const platforms = SOCIAL_PLATFORMS.map((platform) => platform.value);
  const setRow = (index: number, patch: Partial<SocialAccountRow>) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, ...patch } : row)));
  return (
    <div className="space-y-2 md:col-span-2">
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div>
          <p className="text-sm font-medium text-ink-700">社交账号</p>
          <p className="text-xs text-ink-400">可添加多个平台；无法直接跳转的平台会复制账号。</p>
        </div>
        <button
          type="button"
          className="app-button-secondary"
          onClick={() => onChange([...rows, { platform: nextAccountPlatform(rows, platforms), account: '' }])}
        >
          <Plus className="h-4 w-4" />
          添加账号
        </button>
      </div>
      {rows.length === 0 ? <p className="text-sm text-ink-400">暂未添加社交账号。</p> : null}
      {rows.map((row, index) => {
        const label = accountDisplayLabel(row);
        return (
          <div key={index} className="flex flex-wrap items-center gap-2">
            <select
              aria-label={`第 ${index + 1} 个社交平台`}
              className="app-input h-10 w-36"
              value={row.platform}
              onChange={(event) => setRow(index, { platform: event.target.value, label: undefined })}
            >
              {SOCIAL_PLATFORMS.map((platform) => (
                <option
                  key={platform.value}
                  value={platform.value}
                  disabled={
                    platform.value !== 'other' &&
                    rows.some((other, i) => i !== index && other.platform === platform.value)
                  }
                >
                  {platform.label}
                </option>
              ))}
            </select>
            {row.platform === 'other' ? (
              <input
                aria-label={`第 ${index + 1} 个平台名称`}
                className="app-input h-10 w-32"
                placeholder="平台名称"
                value={row.label ?? ''}
                onChange={(event) => setRow(index, { label: event.target.value })}
              />
            ) : null}
            <input
              aria-label={`${label}账号`}
              className="app-input h-10 min-w-[10rem] flex-1"
              placeholder={row.platform === 'other' ? '账号或链接' : `${label}账号`}
              value={row.account}
              onChange={(event) => setRow(index, { account: event.target.value })}
            />
            <button
              type="button"
              aria-label={`删除${label}账号`}
              className="inline-flex h-10 w-10 items-center justify-center rounded-xl border border-paper-200 text-ink-500 hover:text-rose-600"
              onClick={() => onChange(rows.filter((_, i) => i !== index))}
            >
              <Trash2 className="h-4 w-4" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function PersonEditor({
  editor,
  organizations,
  tags,
  relationTypes,
}: {
  editor: PersonEditorState;
  organizations: readonly NamedRecord[];
  tags: readonly NamedRecord[];
  relationTypes: readonly string[];
}) {
  const { form, update, saving } = editor;
  const fileInput = useRef<HTMLInputElement>(null);
  const [moreOpen, setMoreOpen] = useState(false);
  const editing = editor.editingId !== null;

  const chooseFile = () => fileInput.current?.click();
  const field = ({ key, label, placeholder, type }: LaterField) => {
    const shared = {
      placeholder,
      'aria-label': label ? undefined : placeholder,
      value: form[key] as string,
      onChange: (event: { target: { value: string } }) => update(key, event.target.value as never),
    };
    return (
      <Field key={key} label={label}>
        {type === 'textarea' ? (
          <textarea className="app-input min-h-[72px]" {...shared} />
        ) : (
          <input type={type} className="app-input h-10" {...shared} />
        )}
      </Field>
    );
  };
  const scale = (key: 'importance' | 'closeness' | 'trust_level', word: string) => (
    <select
      aria-label={word}
      className="app-input h-10"
      value={form[key]}
      onChange={(event) => update(key, event.target.value)}
    >
      {SCALE.map((n) => (
        <option key={n} value={n}>{`${word} ${n}`}</option>
      ))}
    </select>
  );

  return (
    <>
      <Modal
        open={editor.open}
        title={editing ? '编辑人物' : '新增人物'}
        onClose={() => void editor.close()}
        maxWidthClassName="max-w-5xl"
        zIndexClassName="z-[60]"
        footer={
          <div className="flex w-full items-center justify-between gap-3">
            <span className={`text-sm ${editor.dirty ? 'text-amber-700' : 'text-ink-400'}`}>
              {editor.dirty ? '有未保存的修改' : editing ? '当前内容已保存' : ''}
            </span>
            <div className="flex gap-2">
              <FormFooter
                saving={saving}
                onCancel={() => void editor.close()}
                onSave={() => void editor.save()}
                label={editing ? '保存修改' : '添加人物'}
                spinner
              />
            </div>
          </div>
        }
      >
        <div
          className="person-editor space-y-5"
          onKeyDown={(event) => {
            const { nativeEvent } = event;
            // WebKit reports the Enter that ends a composition as key code 229.
            const isComposing = nativeEvent.isComposing || nativeEvent.keyCode === 229;
            const target = event.target instanceof HTMLElement ? (event.target as HTMLInputElement) : null;
            if (!savesOnEnter({ ...pressKeys(event), isComposing, target })) return;
            event.preventDefault();
            if (!saving) void editor.save();
          }}
        >
          {editor.formError ? (
            <p role="alert" className="rounded-xl border border-rose-200 bg-rose-50 px-4 py-3 text-sm text-rose-700">
              {editor.formError}
            </p>
          ) : null}
          <section className="space-y-4">
            <h3 className="text-sm font-semibold text-ink-950">基础信息</h3>
            <div className="grid gap-4 md:grid-cols-2">
              <Field label="姓名">
                <input
                  className="app-input h-10"
                  placeholder="姓名 *"
                  value={form.name}
                  onChange={(event) => update('name', event.target.value)}
                />
              </Field>
              <div className="space-y-1.5">
                <span className="text-sm font-medium text-ink-700">头像</span>
                <div
                  className="flex items-center gap-3 rounded-xl border border-paper-200 bg-paper-50 px-3 py-2 hover:border-moss-300"
                  onClick={() => editor.setAvatarPickerOpen(true)}
                >
                  {/* The tile's own button, beside (not around) the other two: controls never nest. */}
                  <button
                    type="button"
                    className="flex flex-1 items-center gap-3 text-left"
                    onClick={(event) => {
                      event.stopPropagation();
                      editor.setAvatarPickerOpen(true);
                    }}
                  >
                    <PersonAvatar
                      name={form.name.trim() === '' ? translateText('头像') : form.name}
                      avatar={form.avatar}
                      size="sm"
                    />
                    <span className="flex-1 text-sm text-ink-600">
                      {form.avatar ? '点击更换头像' : '点击选择内置头像或上传图片'}
                    </span>
                  </button>
                  {form.avatar ? (
                    <button
                      type="button"
                      className="app-button-ghost !px-2 !py-1 text-xs"
                      onClick={(event) => {
                        event.stopPropagation();
                        update('avatar', '');
                      }}
                    >
                      移除
                    </button>
                  ) : null}
                  <button
                    type="button"
                    className="app-button-ghost !px-2 !py-1 text-xs"
                    onClick={(event) => {
                      event.stopPropagation();
                      chooseFile();
                    }}
                  >
                    上传
                  </button>
                </div>
              </div>
              <RelationTypeField
                label="我与此人的关系分类"
                value={form.relationship_type}
                names={relationTypes}
                placeholder="未分类"
                onChange={(value) => update('relationship_type', value)}
              />
              <div className="space-y-1.5">
                <span className="text-sm font-medium text-ink-700">标记</span>
                <label className="flex h-10 items-center gap-2 text-sm text-ink-700">
                  <input
                    type="checkbox"
                    checked={form.is_starred}
                    onChange={(event) => update('is_starred', event.target.checked)}
                  />
                  标星密友
                </label>
              </div>
              {field({ key: 'phone', label: '手机', placeholder: '手机号码' })}
              <div className="hidden md:block" />
              <SocialAccountsEditor rows={form.social_accounts} onChange={(rows) => update('social_accounts', rows)} />
            </div>

            <RelatedPersonsFields
              heading={<p className="text-sm font-semibold text-ink-950">添加关联人</p>}
              pickerLabel="关联人"
              typeLabel="此人与关联人的关系类型"
              notesLabel="关系背景或介绍来源"
              form={form}
              set={update}
              excludeIds={editor.editingId === null ? [] : [editor.editingId]}
              relationTypes={relationTypes}
            />

            <div className="space-y-3 rounded-2xl border border-paper-200 p-4">
              <p className="text-sm font-semibold text-ink-950">标签</p>
              <div className="flex flex-wrap gap-1.5">
                {tags.length === 0 ? <span className="text-sm text-ink-400">还没有标签。</span> : null}
                {tags.map((tag) => {
                  const id = String(tag.id);
                  const chosen = form.tag_ids.includes(id);
                  const color = /^#[0-9a-f]{6}$/i.test(tag.color ?? '') ? (tag.color as string) : '#64748b';
                  return (
                    <button
                      key={tag.id}
                      type="button"
                      aria-pressed={chosen}
                      className={`rounded-full border px-2.5 py-1 text-xs font-medium ${chosen ? 'tag-tint' : 'bg-white text-ink-600'}`}
                      style={{ borderColor: `${color}40`, ...(chosen ? tagTint(color, '18') : undefined) }}
                      onClick={() =>
                        update('tag_ids', chosen ? form.tag_ids.filter((other) => other !== id) : [...form.tag_ids, id])
                      }
                      translate="no"
                    >
                      {tag.name}
                    </button>
                  );
                })}
              </div>
              <QuickCreate kind="tag" editor={editor} disabled={saving} />
            </div>

            <textarea
              aria-label="备注"
              className="app-input min-h-[88px]"
              placeholder="备注"
              value={form.notes}
              onChange={(event) => update('notes', event.target.value)}
            />
          </section>

          <MoreSection open={moreOpen} onToggle={() => setMoreOpen((value) => !value)} look="editor">
            <div className="grid gap-4 md:grid-cols-2">
              {field({ key: 'email', placeholder: '邮箱' })}
              {field({ key: 'city', placeholder: '城市' })}
              <Field>
                <RecordSelect
                  label="组织"
                  className="app-input h-10"
                  value={form.organization_id}
                  onChange={(value) => update('organization_id', value)}
                  empty="不关联组织"
                  records={organizations}
                />
              </Field>
              {field({ key: 'title', placeholder: '职位' })}
              <div className="grid grid-cols-3 gap-2 md:col-span-2">
                {scale('importance', '重要度')}
                {scale('closeness', '亲密度')}
                {scale('trust_level', '信任度')}
              </div>
              {LATER_FIELDS.map((later) => field(later))}
            </div>
            <QuickCreate kind="organization" editor={editor} disabled={saving} />
          </MoreSection>
          <input
            ref={fileInput}
            type="file"
            accept={AVATAR_ACCEPT}
            className="hidden"
            data-testid="avatar-file"
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Reset, so choosing the same file again is noticed.
              event.target.value = '';
              if (file) void editor.uploadAvatar(file);
            }}
          />
        </div>
      </Modal>
      <AvatarPickerDialog
        open={editor.open && editor.avatarPickerOpen}
        value={form.avatar}
        onChoose={(value) => {
          update('avatar', value);
          editor.setAvatarPickerOpen(false);
        }}
        onUpload={() => {
          editor.setAvatarPickerOpen(false);
          chooseFile();
        }}
        onClear={() => {
          update('avatar', '');
          editor.setAvatarPickerOpen(false);
        }}
        onClose={() => editor.setAvatarPickerOpen(false)}
      />
    </>
  );
}
