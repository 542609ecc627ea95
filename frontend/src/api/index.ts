// One wrapper per back-end command: the only way views reach the back end. Reads go
// through the direct caller, most writes through the path caller; every wrapper answers
// what its command answers, with write envelopes unwrapped to their data, typed by the
// command table the back end prints (Commands in ./records.generated): a reply that changes
// shape there fails the page's type check wherever it is read. The gamification wrappers
// live in ./gamification, which a view may load on demand.
import { readFileBytes } from './files';
import { expandCompactGraphLater } from './graphColumns';
import { callCommand, invokeCommand, isDesktopShell, requestCommand } from './client';
import type { Args, ArgsParameter, CommandName, PayloadOf, QueryOf, Reply } from './commands';

export { CommandError, isDesktopShell, resolveCommandName } from './client';
export type { ErrorCode, MutationEnvelope, Paginated } from './client';
export type { Answer, Args, CommandName, PayloadOf, QueryOf, Reply } from './commands';
export * from './workspace';
export { hasFileDialog, pickFile } from './bridge';
export * from './shellServices';

// The commands that read a list under a "query" filter, and those that read one record by
// its number alone.
type ListCommand = { [C in CommandName]: Args<C> extends { query?: unknown } ? C : never }[CommandName];
type ByIdCommand = {
  [C in CommandName]: Args<C> extends { id: number } ? ({ id: number } extends Args<C> ? C : never) : never;
}[CommandName];

// The shapes most wrappers share: a list read with its filters, a read of one record by
// its number, and the create, update and delete of the records under one path.
function listOf<C extends ListCommand>(command: C) {
  return (filters: QueryOf<C> = {} as QueryOf<C>) =>
    callCommand(command, ...([{ query: filters }] as unknown as ArgsParameter<C>));
}
function byId<C extends ByIdCommand>(command: C) {
  return (id: number) => callCommand(command, ...([{ id }] as unknown as ArgsParameter<C>));
}
type Family = 'person' | 'organization' | 'relationship' | 'tag' | 'interaction' | 'reminder' | 'project';
// The path caller maps `path` onto the family's commands (create_{family}, …).
function writesUnder<F extends Family>(path: string, family: F) {
  const create = `create_${family}` as const;
  const update = `update_${family}` as const;
  const remove = `delete_${family}` as const;
  return {
    create: (payload: PayloadOf<typeof create>) => requestCommand(create, 'POST', path, payload),
    update: (id: number, payload: PayloadOf<typeof update>) => requestCommand(update, 'PUT', `${path}/${id}`, payload),
    remove: (id: number) => requestCommand(remove, 'DELETE', `${path}/${id}`),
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
export const batchUpdatePersons = (payload: PayloadOf<'batch_update_persons'>) =>
  requestCommand('batch_update_persons', 'POST', '/api/persons/batch', payload);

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
  callCommand('list_relationships', personId === undefined ? {} : { personId });
export const listPersonRelationships = (personId: number) => callCommand('list_person_relationships', { personId });
export const {
  create: createRelationship,
  update: updateRelationship,
  remove: deleteRelationship,
} = writesUnder('/api/relationships', 'relationship');
export const listRelationshipTypes = listOf('list_relationship_types');
export const createRelationshipType = (payload: PayloadOf<'create_relationship_type'>) =>
  callCommand('create_relationship_type', { payload });
export const updateRelationshipType = (id: number, payload: PayloadOf<'update_relationship_type'>) =>
  callCommand('update_relationship_type', { id, payload });
export const deleteRelationshipType = (id: number) => callCommand('delete_relationship_type', { id });

// --- tags --------------------------------------------------------------------------------
export const listTags = listOf('list_tags');
export const getTagProfile = byId('get_tag_profile');
export const { create: createTag, update: updateTag, remove: deleteTag } = writesUnder('/api/tags', 'tag');

// --- owner profile and network -----------------------------------------------------------
export const getOwnerProfile = () => callCommand('get_owner_profile');
export const updateOwnerProfile = (payload: PayloadOf<'update_owner_profile'>) =>
  requestCommand('update_owner_profile', 'PUT', '/api/profile/owner', payload);
export const getNetworkStats = () => callCommand('get_network_stats');
export const getBridgePeople = () => callCommand('get_bridge_people');

// --- interactions ------------------------------------------------------------------------
export const listInteractions = listOf('list_interactions');
export const {
  create: createInteraction,
  update: updateInteraction,
  remove: deleteInteraction,
} = writesUnder('/api/interactions', 'interaction');

// --- reminders ---------------------------------------------------------------------------
export const listReminders = listOf('list_reminders');
export const listTodayReminders = () => requestCommand('list_today_reminders', 'GET', '/api/reminders/today');
export const listOverdueReminders = () => requestCommand('list_overdue_reminders', 'GET', '/api/reminders/overdue');
export const {
  create: createReminder,
  update: updateReminder,
  remove: deleteReminder,
} = writesUnder('/api/reminders', 'reminder');
export const completeReminder = (id: number) =>
  requestCommand('complete_reminder', 'POST', `/api/reminders/${id}/complete`);
export const ignoreReminder = (id: number) => requestCommand('ignore_reminder', 'POST', `/api/reminders/${id}/ignore`);
export const snoozeReminder = (id: number, due_at: string) =>
  requestCommand('snooze_reminder', 'POST', `/api/reminders/${id}/snooze`, { due_at });

// --- projects ----------------------------------------------------------------------------
export const listProjects = listOf('list_projects');
export const getProject = byId('get_project');
export const getProjectProfile = byId('get_project_profile');
export const getProjectGraph = byId('get_project_graph');
export const listProjectReminders = (id: number) => callCommand('list_project_reminders', { id });
export const {
  create: createProject,
  update: updateProject,
  remove: deleteProject,
} = writesUnder('/api/projects', 'project');

// --- today and graph ---------------------------------------------------------------------
// `day`: the first and last moment of the user's day (lib/days localDayBounds), whose
// pending reminders are today's.
export const getTodayOverview = (day?: { date_from: string; date_to: string }) =>
  callCommand('get_today_overview', day ? { query: day } : undefined);
// Without a form the graph's records, with form "compact" the compact form.
export const getGraph = () => callCommand('get_graph');
// The whole graph as the graph page reads it, sent in the compact form (./graphColumns).
export const getPageGraph = async () => expandCompactGraphLater(await callCommand('get_graph', { form: 'compact' }));
export const getEgoGraph = (nodeId: string, depth: number) => callCommand('get_ego_graph', { nodeId, depth });

// --- archives ----------------------------------------------------------------------------
export const listArchives = listOf('list_archives');
export const getArchive = byId('get_archive');
export const previewArchive = byId('preview_archive');
export const createTextArchive = (payload: PayloadOf<'create_text_archive'>) =>
  requestCommand('create_text_archive', 'POST', '/api/archives/text', payload);
export const deleteArchive = (id: number) => requestCommand('delete_archive', 'DELETE', `/api/archives/${id}`);
export const parseArchive = (id: number) => requestCommand('parse_archive', 'POST', `/api/archives/${id}/parse`);
export const applyArchiveToPerson = (
  id: number,
  payload: NonNullable<Args<'apply_archive_to_person'>['payload']> = {},
) => callCommand('apply_archive_to_person', { id, payload });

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
  const payload: PayloadOf<'create_upload_archive'> = {
    person_id: upload.person_id,
    title: upload.title,
    notes: upload.notes,
    file_name: upload.file.name,
    bytes: Array.from(bytes),
  };
  if (upload.file.type) payload.mime_type = upload.file.type;
  return callCommand('create_upload_archive', { payload });
}

// --- contacts and public card ------------------------------------------------------------
// Rejects with the back end's plain text, which the caller shows itself. Answers the list,
// or, when cards were left out (without a name, or past the read's size cap), the list in
// a write envelope whose warnings say so.
// With `path` the cards of that file (chosen in the window's open dialog), with `vcard` those
// of a file's text (read from a browser's file input).
export const readMacosContacts = (from?: { path: string } | { vcard: string }) =>
  invokeCommand('read_macos_contacts', from ?? {});
export const previewVcardImport = () =>
  requestCommand('preview_vcard_import', 'POST', '/api/data/import/persons-vcard/preview');
export const previewContactsImport = (contacts: PayloadOf<'preview_contacts_import'>['contacts']) =>
  requestCommand('preview_contacts_import', 'POST', '/api/data/import/persons-contacts/preview', { contacts });
export const applyVcardImport = (payload: PayloadOf<'apply_vcard_import'>) =>
  requestCommand('apply_vcard_import', 'POST', '/api/data/import/persons-vcard/apply', payload);
export const generatePublicCardQr = (card: Args<'generate_public_card_qr'>['card']) =>
  callCommand('generate_public_card_qr', { card });
