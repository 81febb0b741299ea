import { describe, expect, it } from "vitest";
import { toJsonText } from "./json-text";

describe("JSON text of parameters", () => {
  it.each([
    ["plain", { args: ["a", 1] }, undefined, '{"args":["a",1]}'],
    ["indented", { a: 1 }, 2, '{\n  "a": 1\n}'],
    ["undefined", undefined, undefined, "undefined"],
  ])("%s", (_name, value, indent, expected) => {
    expect(toJsonText(value, indent)).toBe(expected);
  });

  it("writes an object met again as [Circular]", () => {
    const node: Record<string, unknown> = { name: "n" };
    node.self = node;
    expect(toJsonText(node)).toBe('{"name":"n","self":"[Circular]"}');
  });

  it("reports a failing conversion", () => {
    expect(toJsonText({ n: BigInt(1) })).toMatch(/^\[Stringify Error: .+\]$/);
  });
});
