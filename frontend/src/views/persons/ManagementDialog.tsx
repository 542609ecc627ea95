// The management dialog of the persons page: organizations, tags and relationship
// types, one tab each.
import { memo, useState, type ReactNode } from 'react';
import { Building2, X } from 'lucide-react';
import { Modal } from '../../components/ui/Modal';
import { recordText } from '../../components/ui/RecordText';
import { NO_RELATION_TYPES } from '../../components/entities/relationTypes';
import { rowWindow } from '../../components/ui/rowWindow';
import type { OrganizationBrief } from '../../api/records.generated';
import type { NamedRecord } from './usePersonEditor';
import { tagTint } from '../../lib/tagColor';

export type ManagementTab = 'organizations' | 'tags' | 'relationships';

export const MANAGEMENT_TITLES: Record<ManagementTab, string> = {
  organizations: '组织管理',
  tags: '标签管理',
  relationships: '关系类型管理',
};

export type OrganizationRow = NamedRecord & Partial<Pick<OrganizationBrief, 'industry' | 'region'>>;

// The organization rows are windowed (the list may hold thousands): only the rows in view
// of the scrolled list are drawn, each of one fixed height, the rest stand as padding.
const ROW_HEIGHT = 54;
const ROW_GAP = 6;
const LIST_HEIGHT = 288;
const OVERSCAN = 6;

const OrganizationList = memo(function OrganizationList({
  organizations,
  onOpen,
}: {
  organizations: readonly OrganizationRow[];
  onOpen?: (id: number) => void;
}) {
  const [scrollTop, setScrollTop] = useState(0);
  const stride = ROW_HEIGHT + ROW_GAP;
  const { first, last } = rowWindow(scrollTop, LIST_HEIGHT, stride, organizations.length, OVERSCAN);
  return (
    <ul
      className="space-y-1.5 overflow-y-auto"
      style={{
        maxHeight: LIST_HEIGHT,
        paddingTop: first * stride,
        paddingBottom: (organizations.length - last) * stride,
      }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      {organizations.slice(first, last).map((organization) => (
        <li
          key={organization.id}
          className="flex items-center gap-3 rounded-xl border border-paper-200 bg-paper-50 px-3 py-2"
          style={{ height: ROW_HEIGHT }}
        >
          <Building2 className="h-4 w-4 shrink-0 text-ink-400" />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-sm font-medium text-ink-900" translate="no">
              {organization.name}
            </span>
            <span className="block truncate text-xs text-ink-500">
              {recordText(organization.industry || organization.region, '暂无行业或地区信息')}
            </span>
          </span>
          {onOpen ? (
            <button
              type="button"
              className="app-button-ghost !px-2 !py-1 text-xs"
              onClick={() => onOpen(organization.id)}
            >
              查看
            </button>
          ) : null}
        </li>
      ))}
    </ul>
  );
});

export function ManagementDialog({
  tab,
  onClose,
  saving,
  organizations,
  tags,
  relationshipTypes,
  draft,
  onDraft,
  editingTypeId,
  onCreate,
  onEditType,
  onDeleteType,
  onOpenOrganization,
  onOpenTag,
  embedded,
}: {
  tab: ManagementTab | null;
  onClose: () => void;
  saving: boolean;
  organizations: readonly OrganizationRow[];
  tags: readonly NamedRecord[];
  relationshipTypes: readonly NamedRecord[];
  draft: string;
  onDraft: (text: string) => void;
  editingTypeId: number | null;
  onCreate: () => void;
  onEditType: (type: NamedRecord) => void;
  onDeleteType: (type: NamedRecord) => void;
  // Present once the drawers exist: each row then opens its drawer below the list.
  onOpenOrganization?: (id: number) => void;
  onOpenTag?: (id: number) => void;
  embedded?: ReactNode;
}) {
  const placeholder = tab === 'organizations' ? '新建组织' : tab === 'tags' ? '新建标签' : '新建关系类型';
  const button =
    tab === 'organizations'
      ? '创建组织'
      : tab === 'tags'
        ? '创建标签'
        : editingTypeId !== null
          ? '保存类型'
          : '创建类型';
  return (
    <Modal
      open={tab !== null}
      title={tab ? MANAGEMENT_TITLES[tab] : ''}
      onClose={onClose}
      maxWidthClassName="max-w-3xl"
    >
      <div className="space-y-4">
        <form
          className="flex gap-2"
          onSubmit={(event) => {
            event.preventDefault();
            onCreate();
          }}
        >
          <input
            className="app-input h-10 flex-1"
            placeholder={placeholder}
            aria-label={placeholder}
            value={draft}
            onChange={(event) => onDraft(event.target.value)}
          />
          <button type="submit" className="app-button-primary" disabled={saving}>
            {button}
          </button>
        </form>
        {tab === 'organizations' ? (
          organizations.length === 0 ? (
            <p className="text-sm text-ink-400">还没有组织。</p>
          ) : (
            <OrganizationList organizations={organizations} onOpen={onOpenOrganization} />
          )
        ) : null}
        {tab === 'tags' ? (
          tags.length === 0 ? (
            <p className="text-sm text-ink-400">还没有标签。</p>
          ) : (
            <div className="flex flex-wrap gap-1.5">
              {tags.map((tag) => {
                const style = tagTint(/^#[0-9a-f]{6}$/i.test(tag.color ?? '') ? tag.color : '#64748b');
                return onOpenTag ? (
                  <button
                    key={tag.id}
                    type="button"
                    className="tag-tint rounded-full px-2.5 py-1 text-xs font-medium"
                    style={style}
                    onClick={() => onOpenTag(tag.id)}
                    translate="no"
                  >
                    {tag.name}
                  </button>
                ) : (
                  <span
                    key={tag.id}
                    className="tag-tint rounded-full px-2.5 py-1 text-xs font-medium"
                    style={style}
                    translate="no"
                  >
                    {tag.name}
                  </span>
                );
              })}
            </div>
          )
        ) : null}
        {tab === 'relationships' ? (
          relationshipTypes.length === 0 ? (
            <p className="text-sm text-ink-400">{NO_RELATION_TYPES}</p>
          ) : (
            <div className="flex flex-wrap gap-1.5">
              {relationshipTypes.map((type) => (
                <span
                  key={type.id}
                  className={`inline-flex items-center gap-1 rounded-full border px-2.5 py-1 text-xs font-medium ${
                    editingTypeId === type.id
                      ? 'border-blue-300 bg-blue-50 text-blue-700'
                      : 'border-paper-200 bg-white text-ink-700'
                  }`}
                >
                  <button type="button" title="重命名" onClick={() => onEditType(type)}>
                    {type.name}
                  </button>
                  <button type="button" aria-label={`删除${type.name}`} onClick={() => onDeleteType(type)}>
                    <X className="h-3 w-3" />
                  </button>
                </span>
              ))}
            </div>
          )
        ) : null}
        {embedded}
      </div>
    </Modal>
  );
}
