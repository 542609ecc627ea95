// A relationship type: free text with the workspace's stored types offered as chips under
// it. With no stored type it says so, in the words of the management dialog, and the user
// still types a type of their own.
import { NO_RELATION_TYPES } from './relationTypes';

export function RelationTypeField({
  label,
  value,
  names,
  onChange,
  placeholder = '输入关系类型',
}: {
  label: string;
  value: string;
  names: readonly string[];
  onChange: (value: string) => void;
  placeholder?: string;
}) {
  const chosen = value.trim();
  return (
    <div className="space-y-1.5">
      <label className="block space-y-1.5">
        <span className="text-sm font-medium text-ink-700">{label}</span>
        <input
          className="app-input h-10"
          value={value}
          placeholder={placeholder}
          onChange={(event) => onChange(event.target.value)}
        />
      </label>
      {names.length === 0 ? (
        <p className="text-xs text-ink-400">{NO_RELATION_TYPES}</p>
      ) : (
        <div className="flex flex-wrap gap-1.5">
          {names.map((name) => (
            <button
              key={name}
              type="button"
              aria-pressed={name === chosen}
              className={`rounded-full border px-2.5 py-1 text-xs font-medium transition ${
                name === chosen
                  ? 'border-ink-950 bg-ink-950 text-white'
                  : 'border-paper-200 bg-white text-ink-700 hover:bg-paper-100'
              }`}
              onClick={() => onChange(name === chosen ? '' : name)}
              translate="no"
            >
              {name}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
