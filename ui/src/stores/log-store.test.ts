import { beforeEach, describe, expect, it, vi } from "vitest";
import { resetPage } from "@/test/reset";
import { addLog, MAX_LOG_ENTRIES, useLogStore } from "./log-store";

describe("diagnostics list", () => {
  beforeEach(() => {
    resetPage();
    vi.spyOn(console, "info").mockImplementation(() => {});
  });

  it("keeps the newest 10,000 records: the 10,001st drops the oldest", () => {
    for (let i = 1; i <= MAX_LOG_ENTRIES; i++) addLog("info", `record ${i}`);
    let entries = useLogStore.getState().logEntries;
    expect(entries).toHaveLength(10_000);
    expect(entries[0]?.message).toBe("record 1");

    addLog("info", "record 10001");
    entries = useLogStore.getState().logEntries;
    expect(entries).toHaveLength(10_000);
    expect(entries[0]?.message).toBe("record 2");
    expect(entries.at(-1)?.message).toBe("record 10001");
  });

  it("gives each record a time and an id of clock, dash and six base-36 characters", () => {
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_123);
    const entry = addLog("info", "x");
    expect(entry.time).toBe(1_700_000_000_123);
    expect(entry.id).toMatch(/^1700000000123-[0-9a-z]{6}$/);
  });
});
