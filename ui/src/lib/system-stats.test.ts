import { describe, expect, it } from "vitest";
import type { SystemInfo } from "@/types/system-info";
import { formatBytes } from "./format-bytes";
import { deriveSystemStats, type NetworkSample } from "./system-stats";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [0.4, "0.4 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1_048_576, "1 MB"],
    [1_234_567, "1.18 MB"],
    [5 * 1024 ** 3, "5 GB"],
    [2.25 * 1024 ** 4, "2.25 TB"],
    [3 * 1024 ** 5, "3072 TB"],
    [Number.NaN, "0 B"],
  ])("%s bytes → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

const iface = (bytes_received: number, bytes_transmitted: number) =>
  ({ name: "eth0", bytes_received, bytes_transmitted }) as SystemInfo["network_interfaces"][number];

describe("network rates from counter deltas", () => {
  const earlier: NetworkSample = { received: 10_000, transmitted: 4_000, ts: 1_000 };

  it.each([
    {
      name: "first fetch: no previous sample gives 0",
      previous: undefined,
      now: 3_000,
      ifaces: [iface(10_000, 4_000)],
      download: 0,
      upload: 0,
    },
    {
      name: "counters summed over interfaces, divided by the elapsed seconds",
      previous: earlier,
      now: 3_000,
      ifaces: [iface(12_000, 4_500), iface(2_000, 500)],
      download: 2_000,
      upload: 500,
    },
    {
      name: "counters lower than before (interface reset) give 0, never negative",
      previous: earlier,
      now: 3_000,
      ifaces: [iface(100, 4_100)],
      download: 0,
      upload: 50,
    },
    {
      name: "a clock that did not advance gives 0",
      previous: earlier,
      now: 1_000,
      ifaces: [iface(50_000, 50_000)],
      download: 0,
      upload: 0,
    },
    {
      name: "a rate below one byte per second is kept as a fraction",
      previous: earlier,
      now: 6_000,
      ifaces: [iface(10_002, 4_000)],
      download: 0.4,
      upload: 0,
    },
  ])("$name", ({ previous, now, ifaces, download, upload }) => {
    const { stats, sample } = deriveSystemStats({ network_interfaces: ifaces }, previous, now);
    expect(stats.network.download).toBeCloseTo(download);
    expect(stats.network.upload).toBeCloseTo(upload);
    expect(sample.ts).toBe(now);
    expect(sample.received).toBe(ifaces.reduce((t, i) => t + i.bytes_received, 0));
  });

  it("the second of two successive fetches shows the rate over their interval", () => {
    const first = deriveSystemStats({ network_interfaces: [iface(1_000, 1_000)] }, undefined, 0);
    const second = deriveSystemStats(
      { network_interfaces: [iface(5_096, 2_024)] },
      first.sample,
      2_000,
    );
    expect(formatBytes(second.stats.network.download)).toBe("2 KB");
    expect(formatBytes(second.stats.network.upload)).toBe("512 B");
  });
});

describe("figures of one record", () => {
  it("takes the measured system and user shares as they are, missing ones as 0", () => {
    const measured = { cpu_usage: 50, cpu_user_usage: 41.5, cpu_system_usage: 7.25, cpu_count: 8, cpu_brand: "X" };
    expect(deriveSystemStats(measured, undefined, 0).stats.cpu).toEqual({
      usage: 50,
      systemUsage: 7.25,
      userUsage: 41.5,
      cores: 8,
      model: "X",
    });
    expect(deriveSystemStats({ cpu_usage: 50 }, undefined, 0).stats.cpu).toMatchObject({ systemUsage: 0, userUsage: 0 });
  });

  it("derives memory use when the percentage is missing, and 0 for a zero total", () => {
    expect(deriveSystemStats({ memory_used: 1, memory_total: 4 }, undefined, 0).stats.memory.usage).toBe(25);
    expect(
      deriveSystemStats({ memory_used: 1, memory_total: 4, memory_usage_percent: 40 }, undefined, 0).stats
        .memory.usage,
    ).toBe(40);
    expect(deriveSystemStats({}, undefined, 0).stats.memory.usage).toBe(0);
  });

  it("sums the disks; no readable sizes give 0 %", () => {
    const disks = [
      { total_space: 300, used_space: 100 },
      { total_space: 100, used_space: 100 },
    ] as SystemInfo["disks"];
    expect(deriveSystemStats({ disks }, undefined, 0).stats.disk).toEqual({ used: 200, total: 400, usage: 50 });
    expect(deriveSystemStats({}, undefined, 0).stats.disk).toEqual({ used: 0, total: 0, usage: 0 });
  });

  it.each([
    [["192.168.1.2 (private)", "10.0.0.1"], "192.168.1.2 (private)"],
    [[], "127.0.0.1"],
    [undefined, "127.0.0.1"],
  ])("address list %j shows %s", (ip_addresses, ip) => {
    const info = ip_addresses === undefined ? {} : { ip_addresses };
    expect(deriveSystemStats(info, undefined, 0).stats.network.ip).toBe(ip);
  });
});
