import { describe, expect, it, vi } from "vitest";
import { parseMongodbConfig } from "./mongodb-config";

describe("reading mongod.conf", () => {
  it.each([
    {
      name: "the file the initialisation writes",
      text: "storage:\n  dbPath: /d/data\nsystemLog:\n  destination: file\n  path: /d/logs/mongod.log\nnet:\n  port: 27017\n  bindIp: 127.0.0.1\n",
      expected: { port: 27017, bindIp: "127.0.0.1", dataPath: "/d/data", logPath: "/d/logs/mongod.log" },
    },
    { name: "a port given as text", text: 'net:\n  port: "27018"\n  bindIp: 0.0.0.0\n', expected: { port: 27018, bindIp: "0.0.0.0" } },
    { name: "no net section", text: "storage:\n  dbPath: /d\n", expected: { port: 27017, bindIp: "127.0.0.1", dataPath: "/d" } },
    { name: "port 0 and an empty bind address", text: 'net:\n  port: 0\n  bindIp: ""\n', expected: { port: 27017, bindIp: "127.0.0.1" } },
    { name: "a port that is no number", text: "net:\n  port: abc\n", expected: { port: 27017, bindIp: "127.0.0.1" } },
    { name: "the error log", text: "systemLog:\n  errorLogPath: /d/err.log\n", expected: { port: 27017, bindIp: "127.0.0.1", errorLogPath: "/d/err.log" } },
    { name: "a list, which yields only the defaults", text: "- a\n- b\n", expected: { port: 27017, bindIp: "127.0.0.1" } },
  ])("$name", ({ text, expected }) => {
    expect(parseMongodbConfig(text)).toEqual(expected);
  });

  it.each([
    ["an empty file", ""],
    ["only comments", "# nothing here\n"],
    ["a null document", "~\n"],
    ["a scalar", "27017\n"],
  ])("%s is no valid configuration", (_name, text) => {
    expect(parseMongodbConfig(text)).toEqual({ parseError: "无效的 YAML 格式" });
  });

  it.each([
    ["two documents", "net:\n  port: 1\n---\nnet:\n  port: 2\n", "解析配置文件失败: expected a single document in the stream, but found more"],
    ["a broken mapping", "net:\n  port: [1,\n", "解析配置文件失败: "],
  ])("%s shows the reader's words and writes them to the console", (_name, text, start) => {
    const console = vi.spyOn(globalThis.console, "error").mockImplementation(() => {});
    const parsed = parseMongodbConfig(text);
    expect("parseError" in parsed && parsed.parseError.startsWith(start)).toBe(true);
    expect("parseError" in parsed && parsed.parseError).not.toContain("\n");
    expect(console).toHaveBeenCalledWith("解析 MongoDB YAML 配置失败:", expect.anything());
  });
});
