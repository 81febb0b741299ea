import { describe, expect, it } from "vitest";
import { buildHostEntry, EMPTY_HOST_FORM, hostFormProblem, type HostForm } from "./hosts-page";

const form = (changes: Partial<HostForm>): HostForm => ({ ...EMPTY_HOST_FORM, ...changes });

describe("hosts form check", () => {
  it.each([
    { ip: "127.0.0.1", hostname: "app.local", problem: undefined },
    { ip: " 10.0.0.5 ", hostname: "app.local", problem: undefined },
    // What the back end would refuse after the password was asked is refused here first.
    { ip: "999.999.999.999", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "256.1.1.1", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "255.255.255.255", hostname: "a", problem: undefined },
    { ip: "1.2.3.4", hostname: "bad host", problem: "无效的主机名: bad host" },
    { ip: "1.2.3.4", hostname: "-app.local", problem: "无效的主机名: -app.local" },
    { ip: "1.2.3.4", hostname: "app..local", problem: "无效的主机名: app..local" },
    { ip: "1.2.3.4", hostname: "测试.local", problem: "无效的主机名: 测试.local" },
    { ip: "1.2.3.4", hostname: `${"a".repeat(64)}.local`, problem: `无效的主机名: ${"a".repeat(64)}.local` },
    { ip: "1.2.3.4", hostname: "dev_box.my-app.local", problem: undefined },
    { ip: "", hostname: "a", problem: "IP 地址和主机名不能为空" },
    { ip: "1.2.3.4", hostname: "   ", problem: "IP 地址和主机名不能为空" },
    { ip: "::1", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "fe80::1", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1.2.3", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1.2.3.4.5", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1234.1.1.1", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1.2.3.x", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1.2.3.4 extra", hostname: "a", problem: "请输入有效的 IP 地址" },
    { ip: "1.2.3.4\n", hostname: "a", problem: undefined },
    { ip: "1.2.3.4\n5.6.7.8", hostname: "a", problem: "请输入有效的 IP 地址" },
  ])("$ip / $hostname", ({ ip, hostname, problem }) => {
    expect(hostFormProblem(form({ ip, hostname }))).toBe(problem);
  });

  it.each(["a\u0007b", "# END Quoma Managed Hosts Block"])("refuses the comment %j", (comment) => {
    expect(hostFormProblem(form({ ip: "1.2.3.4", hostname: "a", comment }))).toBe("备注不能包含控制字符或 Quoma 管理块标记");
  });
});

describe("the entry a form becomes", () => {
  const loaded = { id: "10.0.0.5_app.test", ip: "10.0.0.5", hostname: "app.test", comment: null, enabled: true };
  it.each([
    {
      name: "a new entry's id is the fields as typed; the fields are trimmed",
      form: form({ ip: " 10.0.0.5", hostname: "app.test ", comment: "  dev  " }),
      editing: undefined,
      entry: { id: " 10.0.0.5_app.test ", ip: "10.0.0.5", hostname: "app.test", comment: "dev", enabled: true },
    },
    {
      name: "a comment of spaces is left out",
      form: form({ ip: "1.1.1.1", hostname: "h", comment: "   ", enabled: false }),
      editing: undefined,
      entry: { id: "1.1.1.1_h", ip: "1.1.1.1", hostname: "h", enabled: false },
    },
    {
      name: "an edited entry keeps its id",
      form: form({ ip: "10.0.0.6", hostname: "new.test", comment: "" }),
      editing: loaded,
      entry: { id: "10.0.0.5_app.test", ip: "10.0.0.6", hostname: "new.test", enabled: true },
    },
  ])("$name", ({ form: f, editing, entry }) => {
    const built = buildHostEntry(f, editing);
    expect(built).toEqual(entry);
    expect("comment" in built).toBe("comment" in entry);
  });
});
