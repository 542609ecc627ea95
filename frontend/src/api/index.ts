// One wrapper per back-end command: the only way views reach the back end. Reads go
// through the direct caller, most writes through the path caller; every wrapper answers
// what its command answers, with write envelopes unwrapped to their data. The
// gamification wrappers live in ./gamification, which a view may load on demand.
import { readFileBytes } from './files';
import { expandCompactGraphLater } from './graphColumns';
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
  resolveCommandName,
  unwrapMutationResult,
} from './client';
export type { ErrorCode, MutationEnvelope, Paginated } from './client';
export * from './workspace';
export { hasFileDialog, pickFile } from './bridge';
export * from './shellServices';

export type Filters = Record<string, unknown>;
type Row = Record<string, unknown>;

// The shapes most wrappers share: a list read with its filters, a read of one record by
// its number, and the create, update and delete of the records under one path.
function listOf(command: string) {
  return <T = Row>(filters: Filters = {}) => callCommand<Paginated<T>>(command, { query: filters });
}
function byId(command: string) {
  return <T = Row>(id: number) => callCommand<T>(command, { id });
}
function writesUnder(path: string) {
  return {
    create: <T = Row>(payload: unknown) => apiRequest<T>(path, { method: 'POST', ...jsonBody(payload) }),
    update: <T = Row>(id: number, payload: unknown) =>
      apiRequest<T>(`${path}/${id}`, { method: 'PUT', ...jsonBody(payload) }),
    remove: (id: number) => apiRequest<null>(`${path}/${id}`, { method: 'DELETE' }),
  };
}

// --- persons -----------------------------------------------------------------------------
export const listPersons = listOf('list_persons');
export const getPerson = byId('get_person');
export const getPersonProfile = byId('get_person_profile');
export const { create: createPerson, update: updatePerson, remove: deletePerson } = writesUnder('/api/persons');
export const batchUpdatePersons = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/persons/batch', { method: 'POST', ...jsonBody(payload) });

// --- organizations -----------------------------------------------------------------------
export const listOrganizations = listOf('list_organizations');
export const getOrganization = byId('get_organization');
export const getOrganizationProfile = byId('get_organization_profile');
export const {
  create: createOrganization,
  update: updateOrganization,
  remove: deleteOrganization,
} = writesUnder('/api/organizations');

// --- relationships and their types -------------------------------------------------------
export const listRelationships = <T = Row>(personId?: number) =>
  callCommand<Paginated<T>>('list_relationships', personId === undefined ? {} : { personId });
export const listPersonRelationships = <T = Row>(personId: number) =>
  callCommand<T[]>('list_person_relationships', { personId });
export const {
  create: createRelationship,
  update: updateRelationship,
  remove: deleteRelationship,
} = writesUnder('/api/relationships');
export const listRelationshipTypes = listOf('list_relationship_types');
export const createRelationshipType = <T = Row>(payload: unknown) =>
  callCommand<T>('create_relationship_type', { payload });
export const updateRelationshipType = <T = Row>(id: number, payload: unknown) =>
  callCommand<T>('update_relationship_type', { id, payload });
export const deleteRelationshipType = (id: number) => callCommand<null>('delete_relationship_type', { id });

// --- tags --------------------------------------------------------------------------------
export const listTags = listOf('list_tags');
export const getTagProfile = byId('get_tag_profile');
export const { create: createTag, update: updateTag, remove: deleteTag } = writesUnder('/api/tags');

// --- owner profile and network -----------------------------------------------------------
export const getOwnerProfile = <T = Row>() => callCommand<T>('get_owner_profile');
export const updateOwnerProfile = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/profile/owner', { method: 'PUT', ...jsonBody(payload) });
export const getNetworkStats = <T = Row>() => callCommand<T>('get_network_stats');
export const getBridgePeople = <T = Row>() => callCommand<T>('get_bridge_people');

// --- interactions ------------------------------------------------------------------------
export const listInteractions = listOf('list_interactions');
export const {
  create: createInteraction,
  update: updateInteraction,
  remove: deleteInteraction,
} = writesUnder('/api/interactions');

// --- reminders ---------------------------------------------------------------------------
export const listReminders = listOf('list_reminders');
export const listTodayReminders = <T = Row>() => apiRequest<Paginated<T>>('/api/reminders/today');
export const listOverdueReminders = <T = Row>() => apiRequest<Paginated<T>>('/api/reminders/overdue');
export const { create: createReminder, update: updateReminder, remove: deleteReminder } = writesUnder('/api/reminders');
export const completeReminder = <T = Row>(id: number) =>
  apiRequest<T>(`/api/reminders/${id}/complete`, { method: 'POST' });
export const ignoreReminder = <T = Row>(id: number) => apiRequest<T>(`/api/reminders/${id}/ignore`, { method: 'POST' });
export const snoozeReminder = <T = Row>(id: number, due_at: string) =>
  apiRequest<T>(`/api/reminders/${id}/snooze`, { method: 'POST', ...jsonBody({ due_at }) });

// --- projects ----------------------------------------------------------------------------
export const listProjects = listOf('list_projects');
export const getProject = byId('get_project');
export const getProjectProfile = byId('get_project_profile');
export const getProjectGraph = byId('get_project_graph');
export const listProjectReminders = <T = Row>(id: number) => callCommand<T[]>('list_project_reminders', { id });
export const { create: createProject, update: updateProject, remove: deleteProject } = writesUnder('/api/projects');

// --- today and graph ---------------------------------------------------------------------
// `day`: the first and last moment of the user's day (lib/days localDayBounds), whose
// pending reminders are today's.
export const getTodayOverview = <T = Row>(day?: { date_from: string; date_to: string }) =>
  callCommand<T>('get_today_overview', day ? { query: day } : undefined);
export const getGraph = <T = Row>() => callCommand<T>('get_graph');
// The whole graph as the graph page reads it, sent in the compact form (./graphColumns).
export const getPageGraph = async () => expandCompactGraphLater(await callCommand('get_graph', { form: 'compact' }));
export const getEgoGraph = <T = Row>(nodeId: string, depth: number) =>
  callCommand<T>('get_ego_graph', { nodeId, depth });

// --- archives ----------------------------------------------------------------------------
export const listArchives = listOf('list_archives');
export const getArchive = byId('get_archive');
export const previewArchive = byId('preview_archive');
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
// With `path` the cards of that file (chosen in the window's open dialog), with `vcard` those
// of a file's text (read from a browser's file input).
export const readMacosContacts = <T = Row>(from?: { path: string } | { vcard: string }) =>
  invokeCommand<T[] | MutationEnvelope<T[]>>('read_macos_contacts', from ?? {});
export const previewVcardImport = <T = Row>() =>
  apiRequest<T>('/api/data/import/persons-vcard/preview', { method: 'POST' });
export const previewContactsImport = <T = Row>(contacts: unknown[]) =>
  apiRequest<T>('/api/data/import/persons-contacts/preview', { method: 'POST', ...jsonBody({ contacts }) });
export const applyVcardImport = <T = Row>(payload: unknown) =>
  apiRequest<T>('/api/data/import/persons-vcard/apply', { method: 'POST', ...jsonBody(payload) });
export const generatePublicCardQr = <T = Row>(card: unknown) => callCommand<T>('generate_public_card_qr', { card });
