// "添加关系": a relationship from one person to another, with type, direction, strength
// and notes.
import { useQuery } from '@tanstack/react-query';
import { createRelationship } from '../../../api';
import { relationshipTypesQuery } from '../../../api/queries';
import type { Relationship } from '../../../api/records';
import { FormDialog, useFormDialog, type FormField, type SavingDialogProps } from '../../ui/FormDialog';
import { RelationTypeField } from '../RelationTypeField';
import { relationTypeNames } from '../relationTypes';
import { buildRelationshipPayload, DIRECTIONS, initialRelationshipForm, type RelationshipForm } from './detailRules';

const fields = (
  sourcePersonId: number | null,
  typeNames: readonly string[],
): readonly FormField<RelationshipForm>[] => [
  {
    kind: 'records',
    picker: 'persons',
    key: 'targetIds',
    label: '关系对象',
    required: true,
    single: true,
    excludeIds: sourcePersonId === null ? [] : [sourcePersonId],
  },
  {
    kind: 'row',
    className: 'grid gap-4 sm:grid-cols-2',
    fields: [
      {
        kind: 'custom',
        name: 'relationType',
        render: (form, set) => (
          <RelationTypeField
            label="关系类型 *"
            value={form.relationType}
            names={typeNames}
            onChange={(value) => set('relationType', value)}
          />
        ),
      },
      { kind: 'select', key: 'direction', label: '方向', options: DIRECTIONS },
    ],
  },
  { kind: 'scale', key: 'strength', label: '关系强度' },
  {
    kind: 'textarea',
    key: 'notes',
    label: '备注',
    placeholder: '关系背景、来源或维护建议',
    heightClassName: 'min-h-[72px]',
  },
];

export function RelationshipDialog({
  sourcePersonId,
  sourcePersonName,
  ...caller
}: SavingDialogProps<Relationship> & {
  sourcePersonId: number | null;
  sourcePersonName?: string | null;
}) {
  const { open } = caller;
  // Asked again each time the dialog opens.
  const types = useQuery({ ...relationshipTypesQuery({ limit: 300 }), enabled: open });
  const options = relationTypeNames(types.error ? [] : types.data?.items);
  const dialog = useFormDialog({
    ...caller,
    resetKey: 'null',
    formFor: initialRelationshipForm,
    discardQuestion: '关系尚未保存，确定关闭？',
    build: (form: RelationshipForm) => buildRelationshipPayload(sourcePersonId, form),
    send: (payload) => createRelationship(payload),
    failure: '保存关系失败。',
    saved: '已添加关系',
  });

  return (
    <FormDialog
      dialog={dialog}
      title="添加关系"
      description={sourcePersonName ? `从 ${sourcePersonName} 建立关系` : '建立一条人物关系'}
      submitLabel="添加关系"
      maxWidthClassName="max-w-xl"
      zIndexClassName="z-[60]"
      className="space-y-4"
      fields={fields(sourcePersonId, options)}
    />
  );
}
