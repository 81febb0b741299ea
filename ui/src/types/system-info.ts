export interface DiskInfo {
  name: string;
  mount_point: string;
  total_space: number;
  available_space: number;
  used_space: number;
  usage_percent: number;
  file_system: string;
}

export interface NetworkInterface {
  name: string;
  bytes_received: number;
  bytes_transmitted: number;
  packets_received: number;
  packets_transmitted: number;
  errors_on_received: number;
  errors_on_transmitted: number;
}

export interface SystemInfo {
  cpu_usage: number;
  /** The parts of cpu_usage spent in user programs and in the kernel. */
  cpu_user_usage: number;
  cpu_system_usage: number;
  cpu_count: number;
  cpu_brand: string;
  memory_total: number;
  memory_used: number;
  memory_available: number;
  memory_usage_percent: number;
  disks: DiskInfo[];
  network_interfaces: NetworkInterface[];
  ip_addresses: string[];
  uptime: number;
  os_name: string;
  os_version: string;
  hostname: string;
}

/** One running server of an environment and what its processes use. */
export interface ServerUsage {
  id: string;
  name: string;
  type: string;
  version: string;
  processes: number;
  /** Percent of one processor core. */
  cpuPercent: number;
  memoryBytes: number;
}

/** Installed versions under the data root's services folder. */
export interface InstalledService {
  type: string;
  version: string;
  [key: string]: unknown;
}
