// One wrapper per back-end command: the only way views reach the back end. Reads go
// through the direct caller, most writes through the path caller; every wrapper answers
// what its command answers, with write envelopes unwrapped to their data. The
// gamification wrappers live in ./gamification, which a view may load on demand.
import { readFileBytes } from './files';
import {
  apiRequest,
  callCommand,
  invokeCommand,
  isDesktopShell,
  jsonBody,
  type MutationEnvelope,
  type Paginated,
} from './client';

export {
  apiRequest,
  callCommand,
  CommandError,
  invokeCommand,
  isDesktopShell,
  MUTATION_RESULT_EVENT,
  resolveCommandName,
  unwrapMutationResult,
} from './client';
export type { ErrorCode, MutationEnvelope, Paginated } from './client';
export * from './workspace';
export * from './shellServices';

export type Filters = Record<string, unknown>;
type Row = Record<string, unknown>;

// --- persons -----------------------------------------------------------------------------
export const listPersons = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_persons', { query: filters });
export const getPerson = <T = Row>(id: number) => callCommand<T>('get_person', { id });
export const getPersonProfile = <T = Row>(id: number) => callCommand<T>('get_person_profile', { id });
export const createPerson = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/persons', { method: 'POST', ...jsonBody(payload) });
export const updatePerson = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/persons/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deletePerson = (id: number) => apiRequest<null>(`/api/persons/${id}`, { method: 'DELETE' });
export const batchUpdatePersons = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/persons/batch', { method: 'POST', ...jsonBody(payload) });

// --- organizations -----------------------------------------------------------------------
export const listOrganizations = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_organizations', { query: filters });
export const getOrganization = <T = Row>(id: number) => callCommand<T>('get_organization', { id });
export const getOrganizationProfile = <T = Row>(id: number) => callCommand<T>('get_organization_profile', { id });
export const createOrganization = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/organizations', { method: 'POST', ...jsonBody(payload) });
export const updateOrganization = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/organizations/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deleteOrganization = (id: number) => apiRequest<null>(`/api/organizations/${id}`, { method: 'DELETE' });

// --- relationships and their types -------------------------------------------------------
export const listRelationships = <T = Row>(personId?: number) =>
  callCommand<Paginated<T>>('list_relationships', personId === undefined ? {} : { personId });
export const listPersonRelationships = <T = Row>(personId: number) =>
  callCommand<T[]>('list_person_relationships', { personId });
export const createRelationship = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/relationships', { method: 'POST', ...jsonBody(payload) });
export const updateRelationship = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/relationships/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deleteRelationship = (id: number) => apiRequest<null>(`/api/relationships/${id}`, { method: 'DELETE' });
export const listRelationshipTypes = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_relationship_types', { query: filters });
export const createRelationshipType = <T = Row>(payload: unknown) =>
  callCommand<T>('create_relationship_type', { payload });
export const updateRelationshipType = <T = Row>(id: number, payload: unknown) =>
  callCommand<T>('update_relationship_type', { id, payload });
export const deleteRelationshipType = (id: number) => callCommand<null>('delete_relationship_type', { id });

// --- tags --------------------------------------------------------------------------------
export const listTags = <T = Row>(filters: Filters = {}) => callCommand<Paginated<T>>('list_tags', { query: filters });
export const getTagProfile = <T = Row>(id: number) => callCommand<T>('get_tag_profile', { id });
export const createTag = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/tags', { method: 'POST', ...jsonBody(payload) });
export const updateTag = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/tags/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deleteTag = (id: number) => apiRequest<null>(`/api/tags/${id}`, { method: 'DELETE' });

// --- owner profile and network -----------------------------------------------------------
export const getOwnerProfile = <T = Row>() => callCommand<T>('get_owner_profile');
export const updateOwnerProfile = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/profile/owner', { method: 'PUT', ...jsonBody(payload) });
export const getNetworkStats = <T = Row>() => callCommand<T>('get_network_stats');
export const getBridgePeople = <T = Row>() => callCommand<T>('get_bridge_people');

// --- interactions ------------------------------------------------------------------------
export const listInteractions = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_interactions', { query: filters });
export const createInteraction = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/interactions', { method: 'POST', ...jsonBody(payload) });
export const updateInteraction = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/interactions/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deleteInteraction = (id: number) => apiRequest<null>(`/api/interactions/${id}`, { method: 'DELETE' });

// --- reminders ---------------------------------------------------------------------------
export const listReminders = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_reminders', { query: filters });
export const listTodayReminders = <T = Row>() => apiRequest<Paginated<T>>('/api/reminders/today');
export const listOverdueReminders = <T = Row>() => apiRequest<Paginated<T>>('/api/reminders/overdue');
export const createReminder = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/reminders', { method: 'POST', ...jsonBody(payload) });
export const updateReminder = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/reminders/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const completeReminder = <T = Row>(id: number) =>
  apiRequest<T>(`/api/reminders/${id}/complete`, { method: 'POST' });
export const ignoreReminder = <T = Row>(id: number) => apiRequest<T>(`/api/reminders/${id}/ignore`, { method: 'POST' });
export const snoozeReminder = <T = Row>(id: number, due_at: string) =>
  apiRequest<T>(`/api/reminders/${id}/snooze`, { method: 'POST', ...jsonBody({ due_at }) });
export const deleteReminder = (id: number) => apiRequest<null>(`/api/reminders/${id}`, { method: 'DELETE' });

// --- projects ----------------------------------------------------------------------------
export const listProjects = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_projects', { query: filters });
export const getProject = <T = Row>(id: number) => callCommand<T>('get_project', { id });
export const getProjectProfile = <T = Row>(id: number) => callCommand<T>('get_project_profile', { id });
export const getProjectGraph = <T = Row>(id: number) => callCommand<T>('get_project_graph', { id });
export const listProjectReminders = <T = Row>(id: number) => callCommand<T[]>('list_project_reminders', { id });
export const createProject = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/projects', { method: 'POST', ...jsonBody(payload) });
export const updateProject = <T = Row>(id: number, payload: unknown) =>
  apiRequest<T>(`/api/projects/${id}`, { method: 'PUT', ...jsonBody(payload) });
export const deleteProject = (id: number) => apiRequest<null>(`/api/projects/${id}`, { method: 'DELETE' });

// --- today and graph ---------------------------------------------------------------------
export const getTodayOverview = <T = Row>() => callCommand<T>('get_today_overview');
export const getGraph = <T = Row>() => callCommand<T>('get_graph');
export const getEgoGraph = <T = Row>(nodeId: string, depth: number) =>
  callCommand<T>('get_ego_graph', { nodeId, depth });

// --- archives ----------------------------------------------------------------------------
export const listArchives = <T = Row>(filters: Filters = {}) =>
  callCommand<Paginated<T>>('list_archives', { query: filters });
export const getArchive = <T = Row>(id: number) => callCommand<T>('get_archive', { id });
export const previewArchive = <T = Row>(id: number) => callCommand<T>('preview_archive', { id });
export const createTextArchive = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/archives/text', { method: 'POST', ...jsonBody(payload) });
export const deleteArchive = (id: number) => apiRequest<null>(`/api/archives/${id}`, { method: 'DELETE' });
export const parseArchive = <T = Row>(id: number) => apiRequest<T>(`/api/archives/${id}/parse`, { method: 'POST' });
export const applyArchiveToPerson = <T = Row>(id: number, payload: unknown = {}) =>
  callCommand<T>('apply_archive_to_person', { id, payload });

export const UPLOAD_OUTSIDE_SHELL_MESSAGE = '上传档案文件需要在暖邻桌面应用中进行。';

export interface ArchiveUpload {
  person_id: number;
  title?: string | null;
  notes?: string | null;
  file: Blob & { name: string };
}

// Reads the whole file and sends its bytes as a JSON array of numbers.
export async function createUploadArchive<T = Row>(upload: ArchiveUpload): Promise<T> {
  if (!isDesktopShell()) throw new Error(UPLOAD_OUTSIDE_SHELL_MESSAGE);
  const bytes = await readFileBytes(upload.file);
  const payload: Record<string, unknown> = {
    person_id: upload.person_id,
    title: upload.title,
    notes: upload.notes,
    file_name: upload.file.name,
    bytes: Array.from(bytes),
  };
  if (upload.file.type) payload.mime_type = upload.file.type;
  return callCommand<T>('create_upload_archive', { payload });
}

// --- contacts and public card ------------------------------------------------------------
// Rejects with the back end's plain text, which the caller shows itself. Answers the list,
// or, when cards were left out (without a name, or past the read's size cap), the list in
// a write envelope whose warnings say so.
export const readMacosContacts = <T = Row>() => invokeCommand<T[] | MutationEnvelope<T[]>>('read_macos_contacts');
export const previewVcardImport = <T = Row>() =>
  apiRequest<T>('/api/data/import/persons-vcard/preview', { method: 'POST' });
export const previewContactsImport = <T = Row>(contacts: unknown[]) =>
  apiRequest<T>('/api/data/import/persons-contacts/preview', { method: 'POST', ...jsonBody({ contacts }) });
export const applyVcardImport = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/data/import/persons-vcard/apply', { method: 'POST', ...jsonBody(payload) });
export const generatePublicCardQr = <T = Row>(card: unknown) => callCommand<T>('generate_public_card_qr', { card });
