import { describe, expect, it } from "vitest";
import { newEnvironmentId, newServiceDataId } from "./ids";

describe("ids made by the page", () => {
  it("environment: a UUID followed by env", () => {
    expect(newEnvironmentId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}env$/);
  });

  it("service record: first UUID group, last six clock digits, serv", () => {
    expect(newServiceDataId(1_700_000_123_456)).toMatch(/^[0-9a-f]{8}123456serv$/);
  });
});
