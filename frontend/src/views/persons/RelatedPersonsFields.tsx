// The persons to link a person (or a batch of persons) to: whom, as what, how strongly and
// why. The person editor and the batch dialog ask the same four things.
import type { ReactNode } from 'react';
import type { FormSetter } from '../../components/ui/FormDialog';
import { PersonPicker } from '../../components/ui/pickers';
import { RelationTypeField } from '../../components/entities/RelationTypeField';
import { ScalePicker } from '../../components/ui/ScalePicker';
import type { RelatedPersons } from './personForm';

export function RelatedPersonsFields<F extends RelatedPersons>({
  heading,
  pickerLabel,
  typeLabel,
  notesLabel,
  form,
  set,
  excludeIds,
  relationTypes,
}: {
  heading?: ReactNode;
  pickerLabel: string;
  typeLabel: string;
  notesLabel: string;
  form: F;
  set: FormSetter<F>;
  excludeIds: number[];
  relationTypes: readonly string[];
}) {
  return (
    <div className="space-y-3 rounded-2xl border border-paper-200 p-4">
      {heading}
      <PersonPicker
        label={pickerLabel}
        multiple
        searchOnly
        selectedIds={form.related_person_ids}
        excludeIds={excludeIds}
        onChange={(ids) => set('related_person_ids', ids as F['related_person_ids'])}
      />
      <div className="grid gap-4 md:grid-cols-2">
        <RelationTypeField
          label={typeLabel}
          value={form.related_relation_type}
          names={relationTypes}
          onChange={(type) => set('related_relation_type', type as F['related_relation_type'])}
        />
        <ScalePicker
          label="关系强度"
          value={form.related_strength}
          onChange={(strength) => set('related_strength', strength as F['related_strength'])}
        />
      </div>
      <textarea
        aria-label={notesLabel}
        className="app-input min-h-[64px]"
        placeholder={notesLabel}
        value={form.related_notes}
        onChange={(event) => set('related_notes', event.target.value as F['related_notes'])}
      />
    </div>
  );
}
