// A labelled local date-time field ("YYYY-MM-DDTHH:MM") with an optional amber warning.
import { useId } from 'react';
import { CalendarClock } from 'lucide-react';

export function DateTimeField({
  label,
  value,
  onChange,
  required,
  warning,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  required?: boolean;
  warning?: string;
}) {
  const id = useId();
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="flex items-center gap-1.5 text-sm font-medium text-ink-700">
        <CalendarClock className="h-4 w-4 text-ink-400" />
        {label}
        {required ? ' *' : ''}
      </label>
      <input
        id={id}
        type="datetime-local"
        className="app-input h-10"
        value={value}
        required={required}
        onChange={(event) => onChange(event.target.value)}
      />
      {warning ? <p className="text-xs text-amber-700">{warning}</p> : null}
    </div>
  );
}
