import type { CSSProperties } from 'react';

// The ground behind a layer: a click on it closes the layer. The keyboard passes it by
// (Escape closes the layer), so it stays out of the tab order.
export function LayerBackdrop({
  label,
  className,
  style,
  onClick,
}: {
  label: string;
  className?: string;
  style?: CSSProperties;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      tabIndex={-1}
      className={['absolute inset-0 h-full w-full cursor-default', className].filter(Boolean).join(' ')}
      style={style}
      onClick={onClick}
    />
  );
}
