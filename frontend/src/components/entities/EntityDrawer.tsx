// The one shape of the drawers that load a record's work area by its number (the
// organization's and the tag's): the loaded profile with its toast, the person and the
// matter opened above it, the sub-dialog shown, and the frame around the sections. A
// drawer of the family is its record's loader, its texts and its sections; a fix to the
// loading, the nested person or the nested matter lands in every one of them.
import { useState, type ReactNode } from 'react';
import { useQuery, type UseQueryOptions } from '@tanstack/react-query';
import { useUiStore } from '../../lib/uiStore';
import { ProjectDrawer, type ProjectDrawerProps } from './ProjectDrawer';
import type { RecordEditorProps } from '../ui/RecordEditor';
import { Toast, useToast, type ToastTone } from '../ui/Toast';
import {
  DrawerFrame,
  DrawerList,
  DrawerLoadState,
  LinkedCard,
  NestedPersonDetail,
  PersonEntry,
  useNestedPerson,
  useNestedProject,
} from './drawerParts';

// The sub-dialogs every drawer of the family opens for one person of its lists.
type PersonDialog = 'personInteraction' | 'personReminder';

// What a host gives every drawer of the family besides the record's number.
export interface EntityDrawerProps {
  open: boolean;
  onClose: () => void;
  onRefreshGraph?: () => Promise<void> | void;
  // Shown as a section of another dialog rather than as a side drawer.
  embedded?: boolean;
}

export interface EntityDrawerOptions<P> extends EntityDrawerProps {
  id: number | null;
  // The record's profile query (api/queries).
  query: (id: number) => UseQueryOptions<P, Error, P, (string | number)[]>;
}

// What a drawer of the family says of itself: the class that names its content
// ("organization-drawer") and the texts while its record loads or fails to.
export interface EntityDrawerKind {
  className: string;
  loadingText: string;
  failedText: string;
}

// The state of one drawer of the family. `S` names its own sub-dialogs beside the person's;
// 'none' shows none.
export function useEntityDrawer<P, S extends string>({
  id,
  open,
  onClose,
  embedded = false,
  query,
  onRefreshGraph,
}: EntityDrawerOptions<P>) {
  const { toast, showToast, clearToast } = useToast();
  const navigateToGraphFocus = useUiStore((state) => state.navigateToGraphFocus);
  const [subDialog, setSubDialog] = useState<S | PersonDialog | 'none'>('none');
  const nested = useNestedPerson(() => showToast('人物档案加载失败。', 'error'));
  // The person of the list a sub-dialog was opened for.
  const [member, setMember] = useState<{ id: number; name: string } | null>(null);

  // A profile held from an opening less than the cache's fresh time ago shows at once and is
  // not asked again (the page's writes and the back end's events invalidate it when its
  // records change); an older one shows while it is asked again. A profile of another
  // record (the one shown before) never stands in for this one.
  const loaded = useQuery({ ...query(id ?? 0), enabled: open && id !== null });
  const profile = id !== null ? (loaded.data ?? null) : null;
  // Writes ask again for what they changed; this joins that load.
  const reload = () => void loaded.refetch({ cancelRefetch: false });
  const matter = useNestedProject(() => showToast('项目详情加载失败。', 'error'), reload);

  const afterChange = async (message: string, tone: ToastTone = 'success') => {
    reload();
    await onRefreshGraph?.();
    showToast(message, tone);
  };
  const subDone = (message: string, tone?: ToastTone) => {
    setSubDialog('none');
    void afterChange(message, tone);
  };
  const subError = (message: string) => showToast(message, 'error');
  const closeSubDialog = () => setSubDialog('none');
  // Opens a sub-dialog for one person of the drawer's list.
  const forMember = (person: { id: number; name?: string | null }, dialog: PersonDialog) => {
    setMember({ id: person.id, name: person.name ?? '' });
    setSubDialog(dialog);
  };

  return {
    // The host's frame: whether the drawer shows, how it closes, and where.
    frame: { open, onClose, embedded },
    toast,
    showToast,
    clearToast,
    navigateToGraphFocus,
    subDialog,
    setSubDialog,
    closeSubDialog,
    // The drawer's editor of its own record, the sub-dialog "edit", reports to the drawer.
    editor: {
      open: subDialog === 'edit',
      onClose: closeSubDialog,
      onSaved: afterChange,
      onError: subError,
    } satisfies RecordEditorProps,
    nested,
    member,
    forMember,
    loaded,
    reload,
    profile,
    matter,
    afterChange,
    subDone,
    subError,
  };
}

export type EntityDrawerState<P, S extends string> = ReturnType<typeof useEntityDrawer<P, S>>;

// What the matter opened above the drawer does with a new contact, a new reminder, an
// organization and a tag: the rest is the same in every drawer of the family.
export type NestedMatterActions = Pick<
  ProjectDrawerProps,
  'onAddInteraction' | 'onAddReminder' | 'onOpenOrganization' | 'onOpenTag'
>;

export function EntityDrawer<P, S extends string>({
  state,
  kind,
  title,
  description,
  children,
  dialogs,
  matterActions,
  after,
}: {
  state: EntityDrawerState<P, S>;
  kind: EntityDrawerKind;
  title: ReactNode;
  description?: ReactNode;
  // The sections, shown once the record is loaded (null before).
  children: ReactNode;
  // The drawer's own sub-dialogs, below the nested person.
  dialogs: ReactNode;
  matterActions: NestedMatterActions;
  // What opens above the nested matter (another drawer of the family).
  after?: ReactNode;
}) {
  const { frame, loaded, reload, profile, matter, nested, showToast, navigateToGraphFocus } = state;
  return (
    <DrawerFrame {...frame} title={title} description={description}>
      <div className={`${kind.className} space-y-6`}>
        <DrawerLoadState
          loading={loaded.isFetching && !profile}
          failed={Boolean(loaded.error) && !loaded.isFetching}
          loadingText={kind.loadingText}
          failedText={kind.failedText}
        />
        {children}
      </div>
      <Toast toast={state.toast} onClose={state.clearToast} />
      <NestedPersonDetail
        nested={nested}
        onEdit={() => showToast('请到人物页编辑完整人物档案。', 'info')}
        onRefresh={reload}
      />
      {dialogs}
      <ProjectDrawer
        profile={matter.project}
        open={matter.open}
        onClose={matter.close}
        onEdit={() => showToast('相关事项编辑会在高级模式开放。', 'info')}
        onDelete={() => showToast('相关事项管理会在高级模式开放。', 'info')}
        onOpenGraph={() => matter.project && navigateToGraphFocus(`project-${matter.project.project.id}`, 1)}
        onRefresh={matter.reloadProject}
        onFeedback={(message, tone = 'success') => showToast(message, tone)}
        {...matterActions}
      />
      {after}
    </DrawerFrame>
  );
}

// The persons of a drawer's list, each with the actions that open the person and the
// drawer's contact and reminder dialogs for them; `children` gives a person's fact lines.
export function MemberList<T extends { id: number; name?: string | null; avatar?: string | null }>({
  state,
  title,
  empty,
  items,
  children,
}: {
  state: Pick<EntityDrawerState<unknown, never>, 'nested' | 'forMember'>;
  title: string;
  empty: string;
  items: readonly T[];
  children: (item: T) => ReactNode;
}) {
  return (
    <DrawerList title={title} empty={empty} items={items}>
      {(person) => (
        <PersonEntry
          name={person.name}
          avatar={person.avatar}
          onOpen={() => void state.nested.openPerson(person.id)}
          onInteraction={() => state.forMember(person, 'personInteraction')}
          onReminder={() => state.forMember(person, 'personReminder')}
        >
          {children(person)}
        </PersonEntry>
      )}
    </DrawerList>
  );
}

// The related matters ("相关事项，高级"), each opened above the drawer or focused in the
// graph; `children` gives a matter's fact lines.
export function MatterList<T extends { id: number; name?: string | null }>({
  state,
  items,
  children,
}: {
  state: Pick<EntityDrawerState<unknown, never>, 'matter' | 'navigateToGraphFocus'>;
  items: readonly T[];
  children: (item: T) => ReactNode;
}) {
  return (
    <DrawerList title="相关事项，高级" empty="暂无相关事项。" items={items}>
      {(item) => (
        <LinkedCard
          name={item.name}
          actions={[
            ['打开事项详情', () => void state.matter.openProject(item.id)],
            ['查看事项图谱', () => state.navigateToGraphFocus(`project-${item.id}`, 1)],
          ]}
        >
          {children(item)}
        </LinkedCard>
      )}
    </DrawerList>
  );
}
