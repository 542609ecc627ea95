// The page's server state: one query (key and function) per read command, held in the one
// query client. A key starts with its command's head (below); QUERY_DOMAINS says which
// workspace folders each head's answer is read from, so that a change of a folder, told by
// the back end or made by one of the page's own writes, invalidates exactly the answers
// that read it. A view shows what it holds at once when it comes back.
import {
  infiniteQueryOptions,
  QueryClient,
  queryOptions,
  type DefaultOptions,
  type Query,
} from '@tanstack/react-query';
import { onCommandAnswered, type Paginated } from './client';
import { archiveFileAddress } from './files';
import { getAchievements, getHeatmap } from './gamification';
import {
  generatePublicCardQr,
  getArchive,
  getEgoGraph,
  getBridgePeople,
  getOrganization,
  getOrganizationProfile,
  getOwnerProfile,
  getNetworkStats,
  getPageGraph,
  getPerson,
  getPersonProfile,
  getProject,
  getProjectGraph,
  getProjectProfile,
  getTagProfile,
  getTodayOverview,
  listArchives,
  listInteractions,
  listOrganizations,
  listPersons,
  listProjects,
  listRelationshipTypes,
  listReminders,
  listTags,
  previewArchive,
} from './index';
import { getWorkspaceStatus } from './workspace';
import type { CommandName, QueryOf, Reply } from './commands';

// The workspace folders an answer may be read from.
export const DOMAINS = [
  'profile',
  'people',
  'organizations',
  'tags',
  'relationship-types',
  'interactions',
  'projects',
  'relationships',
  'reminders',
  'archives',
  'avatars',
] as const;
export type Domain = (typeof DOMAINS)[number] | 'gamification';

const ALL: readonly Domain[] = DOMAINS;

// What each query head reads. An answer made from the whole workspace (a profile, the
// graph, the day's overview, the statistics) reads every folder.
export const QUERY_DOMAINS = {
  persons: ['people', 'organizations', 'tags', 'interactions', 'avatars'],
  person: ['people', 'avatars'],
  'person-profile': ALL,
  organizations: ['organizations', 'people'],
  organization: ['organizations'],
  'organization-profile': ALL,
  'relationship-types': ['relationship-types'],
  tags: ['tags', 'people'],
  'tag-profile': ALL,
  'owner-profile': ['profile', 'avatars'],
  'network-stats': ALL,
  'bridge-people': ALL,
  interactions: ['interactions', 'people'],
  reminders: ['reminders', 'people', 'organizations', 'projects'],
  projects: ['projects', 'people', 'organizations'],
  project: ['projects'],
  'project-graph': ALL,
  'project-profile': ALL,
  'today-overview': ALL,
  graph: ALL,
  'ego-graph': ALL,
  archives: ['archives', 'people'],
  archive: ['archives', 'people'],
  'archive-preview': ['archives'],
  // A file's address is its grant, whatever the file holds.
  'archive-file': [],
  achievements: [...ALL, 'gamification'],
  heatmap: ['interactions', 'people'],
  'workspace-status': ALL,
  // A public card's code depends on the card alone.
  'public-card-qr': [],
} as const satisfies Record<string, readonly Domain[]>;
export type QueryHead = keyof typeof QUERY_DOMAINS;

// What each write command changes. A write missing here changes nothing the page reads
// (a preview, a read of the address book) or switches the workspace (the client is then
// cleared whole).
export const WRITE_DOMAINS: Readonly<Partial<Record<CommandName, readonly Domain[]>>> = {
  create_person: ['people'],
  update_person: ['people'],
  batch_update_persons: ['people'],
  // A deletion takes the record's links with it (relationships, memberships, reminders).
  delete_person: ALL,
  create_organization: ['organizations'],
  update_organization: ['organizations'],
  delete_organization: ALL,
  create_relationship: ['relationships'],
  update_relationship: ['relationships'],
  delete_relationship: ['relationships'],
  create_relationship_type: ['relationship-types'],
  update_relationship_type: ['relationship-types'],
  delete_relationship_type: ALL,
  create_tag: ['tags'],
  update_tag: ['tags'],
  delete_tag: ALL,
  update_owner_profile: ['profile'],
  // An interaction may set a follow-up reminder.
  create_interaction: ['interactions', 'reminders'],
  update_interaction: ['interactions', 'reminders'],
  delete_interaction: ['interactions', 'reminders'],
  create_reminder: ['reminders'],
  update_reminder: ['reminders'],
  delete_reminder: ['reminders'],
  complete_reminder: ['reminders', 'interactions'],
  snooze_reminder: ['reminders'],
  ignore_reminder: ['reminders'],
  create_project: ['projects'],
  update_project: ['projects'],
  delete_project: ALL,
  create_text_archive: ['archives'],
  create_upload_archive: ['archives'],
  delete_archive: ['archives'],
  parse_archive: ['archives'],
  apply_archive_to_person: ALL,
  apply_vcard_import: ALL,
  tick_streak: ['gamification'],
  check_achievements: ['gamification'],
  rescan_workspace: ALL,
  retry_pending_operations: ALL,
  discard_pending_operation: ALL,
};

const QUERY_DEFAULTS = {
  queries: {
    // An answer is kept true by invalidation: at once when what it reads changes (the
    // page's own writes, the back end's events). A view that comes back within 30 s shows
    // what is held without asking again; after that it shows it while it asks again.
    staleTime: 30_000,
    gcTime: 300_000,
    // A failure is the user's to see at once, as the back end said it.
    retry: false,
    refetchOnWindowFocus: false,
    // An answer asked again that holds the same values keeps the one on screen (and its
    // parts that did not change), so that nothing below it draws again. The whole graph,
    // whose answer is large and expanded in parts, opts out.
    structuralSharing: true,
  },
} satisfies DefaultOptions;

// A client with the page's defaults (tests make one of their own).
export function newQueryClient(): QueryClient {
  return new QueryClient({ defaultOptions: QUERY_DEFAULTS });
}

export const queryClient = newQueryClient();

// Whether a query's answer reads any of `domains`; a key outside the table (a search) is
// taken to read everything.
export function readsAny(queryKey: readonly unknown[], domains: readonly string[]): boolean {
  const head = queryKey[0];
  if (typeof head !== 'string') return false;
  const read: readonly string[] | undefined = Object.prototype.hasOwnProperty.call(QUERY_DOMAINS, head)
    ? QUERY_DOMAINS[head as QueryHead]
    : head === 'pending-operations'
      ? []
      : ALL;
  return domains.some((domain) => read.includes(domain));
}

// Marks the answers reading any of `domains` stale; those on screen are asked again.
export function invalidateDomains(client: QueryClient, domains: readonly string[]): Promise<void> {
  if (domains.length === 0) return Promise.resolve();
  return client.invalidateQueries({ predicate: (query: Query) => readsAny(query.queryKey, domains) });
}

// Every write the page makes invalidates what it changed before its caller goes on.
onCommandAnswered((command) => {
  const domains = WRITE_DOMAINS[command as CommandName];
  if (domains) void invalidateDomains(queryClient, domains);
});

// --- the query definitions, one per read command ------------------------------------------
// Each answers its command's reply as the command table prints it (./commands).

// The shapes most read queries share: a list read with its filters, and a record read by its
// number, each under its command's head.
function withFilters<F, T>(head: QueryHead, read: (filters: F) => Promise<T>) {
  return (filters: F) => queryOptions({ queryKey: [head as string, filters], queryFn: () => read(filters) });
}
function byNumber<T>(head: QueryHead, read: (id: number) => Promise<T>) {
  return (id: number) => queryOptions({ queryKey: [head as string, id], queryFn: () => read(id) });
}

export const personsQuery = withFilters('persons', listPersons);
export const personQuery = byNumber('person', getPerson);
export const personProfileQuery = byNumber('person-profile', getPersonProfile);
export const organizationsQuery = withFilters('organizations', listOrganizations);
export const organizationQuery = byNumber('organization', getOrganization);
export const organizationProfileQuery = byNumber('organization-profile', getOrganizationProfile);
export const relationshipTypesQuery = withFilters('relationship-types', listRelationshipTypes);
export const tagsQuery = withFilters('tags', listTags);
export const tagProfileQuery = byNumber('tag-profile', getTagProfile);
export const ownerProfileQuery = () => queryOptions({ queryKey: ['owner-profile'], queryFn: () => getOwnerProfile() });
export const networkStatsQuery = () => queryOptions({ queryKey: ['network-stats'], queryFn: () => getNetworkStats() });
export const interactionsQuery = withFilters('interactions', listInteractions);
// The log of contacts a page at a time, each asked with `pageFilters(index)`, until one
// comes back shorter than `pageSize`; `filters` names the log in the key.
type InteractionFilters = QueryOf<'list_interactions'>;
export const interactionPagesQuery = (
  filters: InteractionFilters,
  pageFilters: (index: number) => InteractionFilters,
  pageSize: number,
) =>
  infiniteQueryOptions({
    queryKey: ['interactions', 'pages', filters],
    queryFn: ({ pageParam }) => listInteractions(pageFilters(pageParam)).then((answer) => answer.items),
    initialPageParam: 0,
    getNextPageParam: (last: Reply<'list_interactions'>['items'], all: Reply<'list_interactions'>['items'][]) =>
      last.length === pageSize ? all.length : undefined,
  });
export const bridgePeopleQuery = () => queryOptions({ queryKey: ['bridge-people'], queryFn: () => getBridgePeople() });
export const remindersQuery = withFilters('reminders', listReminders);
export const projectsQuery = withFilters('projects', listProjects);
export const projectQuery = byNumber('project', getProject);
export const projectProfileQuery = byNumber('project-profile', getProjectProfile);
export const projectGraphQuery = byNumber('project-graph', getProjectGraph);
export const todayOverviewQuery = (day: { date_from: string; date_to: string }) =>
  queryOptions({ queryKey: ['today-overview', day], queryFn: () => getTodayOverview(day) });
export const graphQuery = () => queryOptions({ queryKey: ['graph'], queryFn: getPageGraph, structuralSharing: false });
export const egoGraphQuery = (nodeId: string, depth: number) =>
  queryOptions({ queryKey: ['ego-graph', nodeId, depth], queryFn: () => getEgoGraph(nodeId, depth) });
export const archivesQuery = withFilters('archives', listArchives);
export const archiveQuery = byNumber('archive', getArchive);
export const archivePreviewQuery = byNumber('archive-preview', previewArchive);
export const archiveFileQuery = (id: number) =>
  queryOptions({ queryKey: ['archive-file', id], queryFn: async () => archiveFileAddress(id) });
export const achievementsQuery = () => queryOptions({ queryKey: ['achievements'], queryFn: () => getAchievements() });
export const heatmapQuery = (days: number, personId?: number, utcOffsetMinutes?: number) =>
  queryOptions({
    queryKey: ['heatmap', days, personId ?? null, utcOffsetMinutes ?? null],
    queryFn: () => getHeatmap(days, personId, utcOffsetMinutes),
  });
export const workspaceStatusQuery = () => queryOptions({ queryKey: ['workspace-status'], queryFn: getWorkspaceStatus });
export const publicCardQrQuery = (card: Parameters<typeof generatePublicCardQr>[0]) =>
  queryOptions({ queryKey: ['public-card-qr', card], queryFn: () => generatePublicCardQr(card) });

// Changes the rows of a held list answer in place: a record the page has just written
// shows at once, while the list is asked again.
export function editListItems<T>(client: QueryClient, queryKey: readonly unknown[], edit: (items: T[]) => T[]): void {
  client.setQueryData<Paginated<T>>(queryKey, (answer) => (answer ? { ...answer, items: edit(answer.items) } : answer));
}
