import type { ReactNode } from "react";

/** A ring filled clockwise from the top to `value` percent; `children` sit in its centre. */
export function UsageRing({
  value,
  size = 60,
  strokeWidth = 6,
  color = "#3b82f6",
  className = "",
  children,
}: {
  value: number;
  size?: number;
  strokeWidth?: number;
  color?: string;
  className?: string;
  children?: ReactNode;
}) {
  const radius = (size - strokeWidth) / 2;
  const circumference = 2 * Math.PI * radius;
  const offset = circumference - (value / 100) * circumference;
  const centre = size / 2;
  return (
    <div className={`relative ${className}`} style={{ width: size, height: size }}>
      <svg width={size} height={size} className="-rotate-90">
        <circle
          cx={centre}
          cy={centre}
          r={radius}
          fill="none"
          stroke="currentColor"
          strokeWidth={strokeWidth}
          className="text-muted"
          opacity={0.2}
        />
        <circle
          cx={centre}
          cy={centre}
          r={radius}
          fill="none"
          stroke={color}
          strokeWidth={strokeWidth}
          strokeDasharray={circumference}
          strokeDashoffset={offset}
          strokeLinecap="round"
          // Each poll moves the ring; with reduced motion (also asked for when the window
          // draws without a GPU) it moves without the 300 ms animation.
          className="transition-[stroke-dashoffset] duration-300 ease-in-out motion-reduce:transition-none"
        />
      </svg>
      {children !== undefined && (
        <div className="absolute inset-0 flex items-center justify-center">{children}</div>
      )}
    </div>
  );
}
