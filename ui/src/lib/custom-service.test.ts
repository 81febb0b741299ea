import { describe, expect, it } from "vitest";
import {
  envVarsProblem,
  normalizeEnvVars,
  normalizePaths,
  pathsProblem,
  storedEnvVars,
  storedPaths,
} from "./custom-service";

describe("custom service rows when saved", () => {
  it.each([
    { name: "blank rows dropped, others kept as typed", rows: ["/opt/tool/bin", "   ", " /x "], paths: ["/opt/tool/bin", " /x "] },
    { name: "an empty list stays empty", rows: [], paths: [] },
    { name: "only blank rows give an empty list", rows: ["", "\t"], paths: [] },
    { name: "order kept, duplicates kept", rows: ["/b", "/a", "/b"], paths: ["/b", "/a", "/b"] },
  ])("paths: $name", ({ rows, paths }) => {
    expect(normalizePaths(rows)).toEqual(paths);
  });

  it.each([
    {
      name: "blank value dropped, later key wins, key and value trimmed",
      rows: [
        { key: "A", value: "1" },
        { key: "B", value: "" },
        { key: " A ", value: " 2 " },
      ],
      vars: { A: "2" },
    },
    { name: "blank key dropped", rows: [{ key: "  ", value: "v" }], vars: {} },
    {
      name: "row order gives key order",
      rows: [
        { key: "Z", value: "1" },
        { key: "A", value: "2" },
      ],
      vars: { Z: "1", A: "2" },
    },
  ])("variables: $name", ({ rows, vars }) => {
    const result = normalizeEnvVars(rows);
    expect(result).toEqual(vars);
    expect(Object.keys(result)).toEqual(Object.keys(vars));
  });

  it.each([
    [{ paths: ["/a", 3, "/b"] }, ["/a", "/b"]],
    [{ paths: "/a" }, []],
    [undefined, []],
  ])("stored paths of %j", (metadata, paths) => {
    expect(storedPaths(metadata as Record<string, unknown> | undefined)).toEqual(paths);
  });

  it.each([
    [{ envVars: { A: 1, B: "x" } }, { A: "1", B: "x" }],
    [{ envVars: ["A"] }, {}],
    [{}, {}],
  ])("stored variables of %j", (metadata, vars) => {
    expect(storedEnvVars(metadata)).toEqual(vars);
  });
});

describe("the rule the back end enforces", () => {
  it.each([
    [{ PATH_X: "1", _a9: "" }, undefined],
    [{ "MY-VAR": "1" }, '无效的环境变量名: "MY-VAR"'],
    [{ "9A": "1" }, '无效的环境变量名: "9A"'],
    [{ "A B": "1" }, '无效的环境变量名: "A B"'],
    [{ "A;rm": "1" }, '无效的环境变量名: "A;rm"'],
    [{ A: "1\nexport B=2" }, "环境变量 A 的值不能包含回车、换行或空字符"],
    [{ A: "1\r" }, "环境变量 A 的值不能包含回车、换行或空字符"],
    [{ A: "a\0" }, "环境变量 A 的值不能包含回车、换行或空字符"],
  ])("variables %j → %s", (vars, problem) => {
    expect(envVarsProblem(vars)).toBe(problem);
  });

  it.each([
    [["/a", " /b c "], undefined],
    [["/a\n/b"], '路径不能包含回车、换行或空字符: "/a\\n/b"'],
  ])("paths %j → %s", (paths, problem) => {
    expect(pathsProblem(paths)).toBe(problem);
  });
});
