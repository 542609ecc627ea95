// The small half-circle score meter of the person detail's header.
import { clampScore, gaugeColor } from './detailRules';

const TRENDS = {
  up: { text: '↑ 上升', className: 'text-emerald-600' },
  stable: { text: '→ 稳定', className: 'text-ink-500' },
  down: { text: '↓ 下降', className: 'text-rose-600' },
} as const;

export function HealthGauge({
  score,
  trend = 'stable',
  size = 'md',
  label,
}: {
  score: number;
  trend?: keyof typeof TRENDS;
  size?: 'sm' | 'md';
  label?: string;
}) {
  const value = clampScore(score);
  const width = size === 'sm' ? 44 : 60;
  const stroke = size === 'sm' ? 5 : 6;
  const radius = width / 2 - stroke;
  const centre = width / 2;
  const height = centre + stroke;
  const arc = `M ${centre - radius} ${centre} A ${radius} ${radius} 0 0 1 ${centre + radius} ${centre}`;
  const length = Math.PI * radius;
  return (
    <div
      className="health-gauge inline-flex flex-col items-center"
      role="meter"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={value}
      aria-label={label ?? '关系健康度'}
    >
      <div className="relative" style={{ width, height }}>
        <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden>
          <path d={arc} fill="none" stroke="#e5dfd4" strokeWidth={stroke} strokeLinecap="round" />
          <path
            d={arc}
            fill="none"
            stroke={gaugeColor(value)}
            strokeWidth={stroke}
            strokeLinecap="round"
            strokeDasharray={length}
            strokeDashoffset={length * (1 - value / 100)}
            style={{ transition: 'stroke-dashoffset .7s ease-out' }}
          />
        </svg>
        <span
          className="absolute inset-x-0 bottom-0 text-center font-semibold text-ink-950"
          style={{ fontSize: size === 'sm' ? 13 : 16, lineHeight: 1 }}
        >
          {Math.round(value)}
        </span>
      </div>
      <span className={`mt-0.5 text-[10px] ${TRENDS[trend].className}`}>{TRENDS[trend].text}</span>
      {label ? <span className="text-[10px] text-ink-400">{label}</span> : null}
    </div>
  );
}
