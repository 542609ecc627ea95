// The person editor's state as the persons page holds it: the form and its snapshot, the
// save with its follow-up relationships, the close question, and the quick creation of a
// tag or an organization from inside the editor.
import { useState } from 'react';
import { createOrganization, createPerson, createRelationship, createTag, updatePerson } from '../../api';
import { confirmDiscard } from '../../components/ui/discard';
import { prepareAvatarUpload } from '../../components/entities/avatars';
import { pageErrorText } from './pageErrors';
import {
  initialPersonForm,
  personFormFromRecord,
  personPayloadFromForm,
  linkTypeError,
  relationshipPayloads,
  type PersonForm,
} from './personForm';
import { runBusy } from '../../lib/runBusy';
import type { PersonRead } from '../../api/records';
import type { Tag } from '../../api/records.generated';

export const EDITOR_DISCARD_QUESTION = '修改尚未保存，确定关闭编辑窗口？';

// A tag or an organization as the persons page offers it to choose: its id and name, and a
// tag's colour.
export type NamedRecord = Pick<Tag, 'id' | 'name'> & { color?: Tag['color'] | null };

export interface PersonEditorOptions {
  saving: boolean;
  setSaving: (saving: boolean) => void;
  // A person was written (also when a following step failed): the page loads again.
  onWritten: () => void;
  onTagCreated: (tag: NamedRecord) => void;
  onOrganizationCreated: (organization: NamedRecord) => void;
}

export function usePersonEditor({
  saving,
  setSaving,
  onWritten,
  onTagCreated,
  onOrganizationCreated,
}: PersonEditorOptions) {
  const [open, setOpen] = useState(false);
  const [editingId, setEditingId] = useState<number | null>(null);
  const [form, setForm] = useState<PersonForm>(initialPersonForm);
  const [snapshot, setSnapshot] = useState(() => JSON.stringify(initialPersonForm()));
  const [formError, setFormError] = useState<string | null>(null);
  const [avatarPickerOpen, setAvatarPickerOpen] = useState(false);
  const [tagDraft, setTagDraft] = useState('');
  const [organizationDraft, setOrganizationDraft] = useState('');
  // The payload last written for this editing session: a retry after a failed link does
  // not write the unchanged person again.
  const [writtenPayload, setWrittenPayload] = useState<string | null>(null);

  const dirty = open && JSON.stringify(form) !== snapshot;

  const start = (next: PersonForm, id: number | null) => {
    setForm(next);
    setSnapshot(JSON.stringify(next));
    setEditingId(id);
    setFormError(null);
    setWrittenPayload(null);
    setTagDraft('');
    setOrganizationDraft('');
    setOpen(true);
  };

  const openBlank = () => start(initialPersonForm(), null);

  const openRecord = (record: PersonRead) => {
    start(personFormFromRecord(record), record.id);
  };

  const close = async (ask = true) => {
    if (ask && !(await confirmDiscard(dirty, EDITOR_DISCARD_QUESTION))) return;
    setOpen(false);
    setAvatarPickerOpen(false);
    setEditingId(null);
    setFormError(null);
  };

  const update = <K extends keyof PersonForm>(key: K, value: PersonForm[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));

  const save = async () => {
    if (form.name.trim() === '') {
      setFormError('人物姓名不能为空。');
      return;
    }
    const typeError = linkTypeError(form);
    if (typeError !== null) {
      setFormError(typeError);
      return;
    }
    setSaving(true);
    setFormError(null);
    let wrote = false;
    try {
      const payload = personPayloadFromForm(form);
      const payloadText = JSON.stringify(payload);
      let id = editingId;
      if (id === null) {
        const created = await createPerson(payload);
        id = created.id;
        wrote = true;
        // From here on this session edits the new person: saving again never creates
        // it a second time.
        setEditingId(id);
        setWrittenPayload(payloadText);
      } else if (writtenPayload !== payloadText) {
        await updatePerson(id, payload);
        wrote = true;
        setWrittenPayload(payloadText);
      }
      const links = relationshipPayloads(form, id);
      for (const link of links) {
        await createRelationship(link);
        wrote = true;
        // A written link leaves the form, so a retry writes only those that failed.
        setForm((previous) => ({
          ...previous,
          related_person_ids: previous.related_person_ids.filter((other) => other !== link.target_person_id),
        }));
      }
      setOpen(false);
      setAvatarPickerOpen(false);
      setEditingId(null);
      setSnapshot(JSON.stringify(form));
      onWritten();
    } catch (failure) {
      setFormError(pageErrorText(failure));
      if (wrote) onWritten();
    } finally {
      setSaving(false);
    }
  };

  const uploadAvatar = async (file: File) => {
    try {
      update('avatar', await prepareAvatarUpload(file));
      setFormError(null);
    } catch (failure) {
      setFormError(pageErrorText(failure));
    }
  };

  // A name typed beside the form becomes a record, chosen in the form at once.
  const quickCreate = async (
    draft: string,
    blankMessage: string,
    create: (name: string) => Promise<NamedRecord>,
    choose: (record: NamedRecord) => void,
    clearDraft: () => void,
  ) => {
    const name = draft.trim();
    if (name === '') {
      setFormError(blankMessage);
      return;
    }
    await runBusy(
      setSaving,
      async () => {
        choose(await create(name));
        clearDraft();
        setFormError(null);
      },
      (failure) => setFormError(pageErrorText(failure)),
    );
  };
  const quickCreateTag = () =>
    quickCreate(
      tagDraft,
      '标签名称不能为空。',
      (name) => createTag({ name, color: '#64748b' }),
      (tag) => {
        onTagCreated(tag);
        setForm((previous) => ({ ...previous, tag_ids: [...previous.tag_ids, String(tag.id)] }));
      },
      () => setTagDraft(''),
    );
  const quickCreateOrganization = () =>
    quickCreate(
      organizationDraft,
      '组织名称不能为空。',
      (name) => createOrganization({ name }),
      (organization) => {
        onOrganizationCreated(organization);
        update('organization_id', String(organization.id));
      },
      () => setOrganizationDraft(''),
    );

  return {
    open,
    editingId,
    form,
    update,
    setForm,
    dirty,
    formError,
    setFormError,
    saving,
    avatarPickerOpen,
    setAvatarPickerOpen,
    tagDraft,
    setTagDraft,
    organizationDraft,
    setOrganizationDraft,
    openBlank,
    openRecord,
    close,
    save,
    uploadAvatar,
    quickCreateTag,
    quickCreateOrganization,
  };
}

export type PersonEditorState = ReturnType<typeof usePersonEditor>;
