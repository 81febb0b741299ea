const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

/** Bytes in the largest unit up to TB, with at most two decimals: 1536 → "1.5 KB". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes === 0) return "0 B";
  const index = Math.min(4, Math.max(0, Math.floor(Math.log(Math.abs(bytes)) / Math.log(1024))));
  const value = Number((bytes / 1024 ** index).toFixed(2));
  return `${value} ${UNITS[index]}`;
}
