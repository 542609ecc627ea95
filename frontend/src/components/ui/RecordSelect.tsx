// A choice among records by their number, after one first choice that stands for none or
// for all of them ("全部人物", "不关联组织"). The records' names are the user's data: the
// page's translation leaves them as they are.
export interface SelectableRecord {
  id: number;
  name?: string | null;
}

export function RecordSelect({
  label,
  className,
  value,
  onChange,
  empty,
  records,
}: {
  label: string;
  className: string;
  value: string;
  onChange: (value: string) => void;
  empty: string;
  records: readonly SelectableRecord[];
}) {
  return (
    <select aria-label={label} className={className} value={value} onChange={(event) => onChange(event.target.value)}>
      <option value="">{empty}</option>
      {records.map((record) => (
        <option key={record.id} value={String(record.id)} translate="no">
          {record.name}
        </option>
      ))}
    </select>
  );
}
