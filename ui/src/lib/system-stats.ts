// The dashboard's figures, derived from one `get_system_info` record. Network rates come from
// the difference between two samples of the interface counters.
import type { SystemInfo } from "@/types/system-info";

export interface SystemStats {
  cpu: { usage: number; systemUsage: number; userUsage: number; cores: number; model: string };
  memory: { used: number; total: number; usage: number };
  disk: { used: number; total: number; usage: number };
  network: { upload: number; download: number; ip: string };
}

export interface NetworkSample {
  received: number;
  transmitted: number;
  /** The page's millisecond clock when the sample was taken. */
  ts: number;
}

const num = (value: unknown): number =>
  typeof value === "number" && Number.isFinite(value) ? value : 0;

function sum<T>(items: unknown, pick: (item: T) => unknown): number {
  if (!Array.isArray(items)) return 0;
  return (items as T[]).reduce((total, item) => total + num(item ? pick(item) : 0), 0);
}

const percent = (part: number, whole: number) => (whole === 0 ? 0 : (part / whole) * 100);

/** A rate in bytes per second; counters that went backwards give 0, never a negative rate. */
function rate(current: number, previous: number, seconds: number): number {
  return Math.max(0, (current - previous) / seconds);
}

export function deriveSystemStats(
  info: Partial<SystemInfo>,
  previous: NetworkSample | undefined,
  now: number,
): { stats: SystemStats; sample: NetworkSample } {
  const cpuUsage = num(info.cpu_usage);
  const memoryTotal = num(info.memory_total);
  const memoryUsed = num(info.memory_used);
  const diskTotal = sum<SystemInfo["disks"][number]>(info.disks, (d) => d.total_space);
  const diskUsed = sum<SystemInfo["disks"][number]>(info.disks, (d) => d.used_space);
  type Iface = SystemInfo["network_interfaces"][number];
  const received = sum<Iface>(info.network_interfaces, (n) => n.bytes_received);
  const transmitted = sum<Iface>(info.network_interfaces, (n) => n.bytes_transmitted);

  let upload = 0;
  let download = 0;
  if (previous && now > previous.ts) {
    const seconds = (now - previous.ts) / 1000;
    download = rate(received, previous.received, seconds);
    upload = rate(transmitted, previous.transmitted, seconds);
  }
  const firstIp = Array.isArray(info.ip_addresses) ? info.ip_addresses[0] : undefined;

  const stats: SystemStats = {
    cpu: {
      usage: cpuUsage,
      // Measured by the back end between its two latest samples, like the total.
      systemUsage: num(info.cpu_system_usage),
      userUsage: num(info.cpu_user_usage),
      cores: num(info.cpu_count),
      model: typeof info.cpu_brand === "string" ? info.cpu_brand : "",
    },
    memory: {
      used: memoryUsed,
      total: memoryTotal,
      usage:
        info.memory_usage_percent === undefined
          ? percent(memoryUsed, memoryTotal)
          : num(info.memory_usage_percent),
    },
    disk: { used: diskUsed, total: diskTotal, usage: percent(diskUsed, diskTotal) },
    network: {
      upload,
      download,
      ip: typeof firstIp === "string" && firstIp !== "" ? firstIp : "127.0.0.1",
    },
  };
  return { stats, sample: { received, transmitted, ts: now } };
}
