// A choice of 1 to 5 as five equal buttons (relationship strength, project priority).
export function ScalePicker({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
}) {
  return (
    <div className="space-y-1.5" role="group" aria-label={label}>
      <p className="text-sm font-medium text-ink-700">{label}</p>
      <div className="grid grid-cols-5 gap-1.5">
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            aria-pressed={n === value}
            className={`h-9 rounded-lg border text-sm font-semibold transition ${
              n === value
                ? 'border-ink-950 bg-ink-950 text-white'
                : 'border-paper-200 bg-white text-ink-700 hover:bg-paper-100'
            }`}
            onClick={() => onChange(n)}
          >
            {n}
          </button>
        ))}
      </div>
    </div>
  );
}
