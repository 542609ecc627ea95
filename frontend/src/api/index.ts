// One wrapper per back-end command: the only way views reach the back end. Reads go
// through the direct caller, most writes through the path caller; every wrapper answers
// what its command answers, with write envelopes unwrapped to their data, typed by the
// command table the back end prints (Commands in ./records.generated): a reply that changes
// shape there fails the page's type check wherever it is read. The gamification wrappers
// live in ./gamification, which a view may load on demand.
import { readFileBytes } from './files';
import { expandCompactGraphLater } from './graphColumns';
import { apiRequest, callCommand, invokeCommand, isDesktopShell, jsonBody } from './client';
import type { Answer, Args, CommandName, Reply } from './commands';
import type { CompactGraph } from './records.generated';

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
export type { Answer, Args, CommandName, Reply } from './commands';
export * from './workspace';
export { hasFileDialog, pickFile } from './bridge';
export * from './shellServices';

export type Filters = Record<string, unknown>;

// The shapes most wrappers share: a list read with its filters, a read of one record by
// its number, and the create, update and delete of the records under one path.
function listOf<C extends CommandName>(command: C) {
  return (filters: Filters = {}) => callCommand<Reply<C>>(command, { query: filters });
}
function byId<C extends CommandName>(command: C) {
  return (id: number) => callCommand<Reply<C>>(command, { id });
}
type Family = 'person' | 'organization' | 'relationship' | 'tag' | 'interaction' | 'reminder' | 'project';
// `family` names the commands the path caller maps the path onto (create_{family}, …).
function writesUnder<F extends Family>(path: string, family: F) {
  void family;
  return {
    create: (payload: Args<`create_${F}`>['payload']) =>
      apiRequest<Reply<`create_${F}`>>(path, { method: 'POST', ...jsonBody(payload) }),
    update: (id: number, payload: Args<`update_${F}`>['payload']) =>
      apiRequest<Reply<`update_${F}`>>(`${path}/${id}`, { method: 'PUT', ...jsonBody(payload) }),
    remove: (id: number) => apiRequest<Reply<`delete_${F}`>>(`${path}/${id}`, { method: 'DELETE' }),
  };
}

// --- persons -----------------------------------------------------------------------------
export const listPersons = listOf('list_persons');
export const getPerson = byId('get_person');
export const getPersonProfile = byId('get_person_profile');
export const {
  create: createPerson,
  update: updatePerson,
  remove: deletePerson,
} = writesUnder('/api/persons', 'person');
export const batchUpdatePersons = (payload: Args<'batch_update_persons'>['payload']) =>
  apiRequest<Reply<'batch_update_persons'>>('/api/persons/batch', { method: 'POST', ...jsonBody(payload) });

// --- organizations -----------------------------------------------------------------------
export const listOrganizations = listOf('list_organizations');
export const getOrganization = byId('get_organization');
export const getOrganizationProfile = byId('get_organization_profile');
export const {
  create: createOrganization,
  update: updateOrganization,
  remove: deleteOrganization,
} = writesUnder('/api/organizations', 'organization');

// --- relationships and their types -------------------------------------------------------
export const listRelationships = (personId?: number) =>
  callCommand<Reply<'list_relationships'>>('list_relationships', personId === undefined ? {} : { personId });
export const listPersonRelationships = (personId: number) =>
  callCommand<Reply<'list_person_relationships'>>('list_person_relationships', { personId });
export const {
  create: createRelationship,
  update: updateRelationship,
  remove: deleteRelationship,
} = writesUnder('/api/relationships', 'relationship');
export const listRelationshipTypes = listOf('list_relationship_types');
export const createRelationshipType = (payload: Args<'create_relationship_type'>['payload']) =>
  callCommand<Reply<'create_relationship_type'>>('create_relationship_type', { payload });
export const updateRelationshipType = (id: number, payload: Args<'update_relationship_type'>['payload']) =>
  callCommand<Reply<'update_relationship_type'>>('update_relationship_type', { id, payload });
export const deleteRelationshipType = (id: number) =>
  callCommand<Reply<'delete_relationship_type'>>('delete_relationship_type', { id });

// --- tags --------------------------------------------------------------------------------
export const listTags = listOf('list_tags');
export const getTagProfile = byId('get_tag_profile');
export const { create: createTag, update: updateTag, remove: deleteTag } = writesUnder('/api/tags', 'tag');

// --- owner profile and network -----------------------------------------------------------
export const getOwnerProfile = () => callCommand<Reply<'get_owner_profile'>>('get_owner_profile');
export const updateOwnerProfile = (payload: Args<'update_owner_profile'>['payload']) =>
  apiRequest<Reply<'update_owner_profile'>>('/api/profile/owner', { method: 'PUT', ...jsonBody(payload) });
export const getNetworkStats = () => callCommand<Reply<'get_network_stats'>>('get_network_stats');
export const getBridgePeople = () => callCommand<Reply<'get_bridge_people'>>('get_bridge_people');

// --- interactions ------------------------------------------------------------------------
export const listInteractions = listOf('list_interactions');
export const {
  create: createInteraction,
  update: updateInteraction,
  remove: deleteInteraction,
} = writesUnder('/api/interactions', 'interaction');

// --- reminders ---------------------------------------------------------------------------
export const listReminders = listOf('list_reminders');
export const listTodayReminders = () => apiRequest<Reply<'list_today_reminders'>>('/api/reminders/today');
export const listOverdueReminders = () => apiRequest<Reply<'list_overdue_reminders'>>('/api/reminders/overdue');
export const {
  create: createReminder,
  update: updateReminder,
  remove: deleteReminder,
} = writesUnder('/api/reminders', 'reminder');
export const completeReminder = (id: number) =>
  apiRequest<Reply<'complete_reminder'>>(`/api/reminders/${id}/complete`, { method: 'POST' });
export const ignoreReminder = (id: number) =>
  apiRequest<Reply<'ignore_reminder'>>(`/api/reminders/${id}/ignore`, { method: 'POST' });
export const snoozeReminder = (id: number, due_at: string) =>
  apiRequest<Reply<'snooze_reminder'>>(`/api/reminders/${id}/snooze`, {
    method: 'POST',
    ...jsonBody({ due_at } satisfies Args<'snooze_reminder'>['payload']),
  });

// --- projects ----------------------------------------------------------------------------
export const listProjects = listOf('list_projects');
export const getProject = byId('get_project');
export const getProjectProfile = byId('get_project_profile');
export const getProjectGraph = byId('get_project_graph');
export const listProjectReminders = (id: number) =>
  callCommand<Reply<'list_project_reminders'>>('list_project_reminders', { id });
export const {
  create: createProject,
  update: updateProject,
  remove: deleteProject,
} = writesUnder('/api/projects', 'project');

// --- today and graph ---------------------------------------------------------------------
// `day`: the first and last moment of the user's day (lib/days localDayBounds), whose
// pending reminders are today's.
export const getTodayOverview = (day?: { date_from: string; date_to: string }) =>
  callCommand<Reply<'get_today_overview'>>('get_today_overview', day ? { query: day } : undefined);
// Without a form the graph's records, with form "compact" the compact form.
export const getGraph = () => callCommand<Exclude<Reply<'get_graph'>, CompactGraph>>('get_graph');
// The whole graph as the graph page reads it, sent in the compact form (./graphColumns).
export const getPageGraph = async () =>
  expandCompactGraphLater(
    await callCommand<Extract<Reply<'get_graph'>, CompactGraph>>('get_graph', { form: 'compact' }),
  );
export const getEgoGraph = (nodeId: string, depth: number) =>
  callCommand<Reply<'get_ego_graph'>>('get_ego_graph', { nodeId, depth });

// --- archives ----------------------------------------------------------------------------
export const listArchives = listOf('list_archives');
export const getArchive = byId('get_archive');
export const previewArchive = byId('preview_archive');
export const createTextArchive = (payload: Args<'create_text_archive'>['payload']) =>
  apiRequest<Reply<'create_text_archive'>>('/api/archives/text', { method: 'POST', ...jsonBody(payload) });
export const deleteArchive = (id: number) =>
  apiRequest<Reply<'delete_archive'>>(`/api/archives/${id}`, { method: 'DELETE' });
export const parseArchive = (id: number) =>
  apiRequest<Reply<'parse_archive'>>(`/api/archives/${id}/parse`, { method: 'POST' });
export const applyArchiveToPerson = (
  id: number,
  payload: NonNullable<Args<'apply_archive_to_person'>['payload']> = {},
) => callCommand<Reply<'apply_archive_to_person'>>('apply_archive_to_person', { id, payload });

export const UPLOAD_OUTSIDE_SHELL_MESSAGE = '上传档案文件需要在暖邻桌面应用中进行。';

export interface ArchiveUpload {
  person_id: number;
  title?: string | null;
  notes?: string | null;
  file: Blob & { name: string };
}

// Reads the whole file and sends its bytes as a JSON array of numbers.
export async function createUploadArchive(upload: ArchiveUpload): Promise<Reply<'create_upload_archive'>> {
  if (!isDesktopShell()) throw new Error(UPLOAD_OUTSIDE_SHELL_MESSAGE);
  const bytes = await readFileBytes(upload.file);
  const payload: Args<'create_upload_archive'>['payload'] = {
    person_id: upload.person_id,
    title: upload.title,
    notes: upload.notes,
    file_name: upload.file.name,
    bytes: Array.from(bytes),
  };
  if (upload.file.type) payload.mime_type = upload.file.type;
  return callCommand<Reply<'create_upload_archive'>>('create_upload_archive', { payload });
}

// --- contacts and public card ------------------------------------------------------------
// Rejects with the back end's plain text, which the caller shows itself. Answers the list,
// or, when cards were left out (without a name, or past the read's size cap), the list in
// a write envelope whose warnings say so.
// With `path` the cards of that file (chosen in the window's open dialog), with `vcard` those
// of a file's text (read from a browser's file input).
export const readMacosContacts = (from?: { path: string } | { vcard: string }) =>
  invokeCommand<Answer<'read_macos_contacts'>>('read_macos_contacts', from ?? {});
export const previewVcardImport = () =>
  apiRequest<Reply<'preview_vcard_import'>>('/api/data/import/persons-vcard/preview', { method: 'POST' });
export const previewContactsImport = (contacts: Args<'preview_contacts_import'>['payload']['contacts']) =>
  apiRequest<Reply<'preview_contacts_import'>>('/api/data/import/persons-contacts/preview', {
    method: 'POST',
    ...jsonBody({ contacts }),
  });
export const applyVcardImport = (payload: Args<'apply_vcard_import'>['payload']) =>
  apiRequest<Reply<'apply_vcard_import'>>('/api/data/import/persons-vcard/apply', {
    method: 'POST',
    ...jsonBody(payload),
  });
export const generatePublicCardQr = (card: Args<'generate_public_card_qr'>['card']) =>
  callCommand<Reply<'generate_public_card_qr'>>('generate_public_card_qr', { card });
