// The persons to link a person (or a batch of persons) to: whom, as what, how strongly and
// why. The person editor and the batch dialog ask the same four things.
import type { ReactNode } from 'react';
import { PersonPicker } from '../../components/pickers';
import { RelationTypeField } from '../../components/RelationTypeField';
import { ScalePicker } from '../../components/ScalePicker';

// The form's own name of each of the four.
export type RelatedKeys<F> = Record<keyof RelatedPersonsValue, keyof F>;

export interface RelatedPersonsValue {
  ids: number[];
  relationType: string;
  strength: number;
  notes: string;
}

export function RelatedPersonsFields({
  heading,
  pickerLabel,
  typeLabel,
  notesLabel,
  value,
  excludeIds,
  relationTypes,
  onChange,
}: {
  heading?: ReactNode;
  pickerLabel: string;
  typeLabel: string;
  notesLabel: string;
  value: RelatedPersonsValue;
  excludeIds: number[];
  relationTypes: readonly string[];
  onChange: <K extends keyof RelatedPersonsValue>(key: K, value: RelatedPersonsValue[K]) => void;
}) {
  return (
    <div className="space-y-3 rounded-2xl border border-paper-200 p-4">
      {heading}
      <PersonPicker
        label={pickerLabel}
        multiple
        searchOnly
        selectedIds={value.ids}
        excludeIds={excludeIds}
        onChange={(ids) => onChange('ids', ids)}
      />
      <div className="grid gap-4 md:grid-cols-2">
        <RelationTypeField
          label={typeLabel}
          value={value.relationType}
          names={relationTypes}
          onChange={(type) => onChange('relationType', type)}
        />
        <ScalePicker label="关系强度" value={value.strength} onChange={(strength) => onChange('strength', strength)} />
      </div>
      <textarea
        aria-label={notesLabel}
        className="app-input min-h-[64px]"
        placeholder={notesLabel}
        value={value.notes}
        onChange={(event) => onChange('notes', event.target.value)}
      />
    </div>
  );
}
