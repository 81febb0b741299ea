// @vitest-environment jsdom
// The MySQL and MariaDB pages show what the server uses (the configuration reply's values read
// from the record's my.cnf), not the settings stored beside them, and keep what the user types.
import { cleanup, configure, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast } from "@/lib/toast";
import { record } from "@/test/fake-backend";
import { argsOf, button, freshServerPage, showServer } from "@/test/server-pages";

configure({ asyncUtilTimeout: 5000 });
vi.setConfig({ testTimeout: 30_000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const cell = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

describe.each([
  { engine: "mysql", name: "MySQL", prefix: "MYSQL" },
  { engine: "mariadb", name: "MariaDB", prefix: "MARIADB" },
] as const)("$name page", ({ engine, name, prefix }) => {
  const folder = `/home/u/.quoma/envs/E/${engine}/8.0.35`;
  // The settings stored earlier, which the server does not use.
  const stale = { [`${prefix}_DATA`]: "/old/data", [`${prefix}_LOG`]: "/old/logs", [`${prefix}_PORT`]: 3307 };
  let port = 3317;
  const effective = (a: Record<string, unknown> | undefined) => ({
    success: true,
    message: "获取配置成功",
    data: {
      ...((a?.serviceData as { metadata?: object } | undefined)?.metadata ?? {}),
      configPath: `${folder}/my.cnf`,
      dataPath: "/srv/db data",
      logPath: `${folder}/logs`,
      port,
      bindIp: "127.0.0.1",
    },
  });

  beforeEach(() => {
    freshServerPage();
    port = 3317;
  });
  afterEach(cleanup);

  it("shows the values the server uses, the configuration file's path included", async () => {
    showServer(record("r1", engine, "8.0.35", "active", { metadata: stale }), { [`get_${engine}_config`]: effective });
    await waitFor(() => expect(field("配置文件").value).toBe(`${folder}/my.cnf`));
    expect(field("数据目录").value).toBe("/srv/db data");
    expect(field("日志目录").value).toBe(`${folder}/logs`);
    expect(cell("端口")).toBe("3317");
    expect(button("复制配置文件路径").disabled).toBe(false);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "连接信息" }));
    expect(field("主机").value).toBe("127.0.0.1");
    expect(field("端口").value).toBe("3317");
  });

  it("reads them again when the server starts or restarts, but not over the text being typed", async () => {
    const backend = showServer(record("r1", engine, "8.0.35", "active", { metadata: stale }), {
      [`get_${engine}_config`]: effective,
    });
    const config = field("配置文件");
    await waitFor(() => expect(config.value).toBe(`${folder}/my.cnf`));
    fireEvent.focus(config);
    fireEvent.change(config, { target: { value: "/mine.cnf" } });

    // A port saved while stopped: the start takes it, and the page shows it, keeping the edit.
    port = 3318;
    fireEvent.click(button("启动"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(`${name} 服务启动成功`));
    await waitFor(() => expect(cell("端口")).toBe("3318"));
    expect(config.value).toBe("/mine.cnf");

    // Typing over: the next read shows the file the server uses again.
    fireEvent.blur(config);
    port = 3319;
    fireEvent.click(button("重启"));
    await waitFor(() => expect(cell("端口")).toBe("3319"));
    expect(config.value).toBe(`${folder}/my.cnf`);
    expect(argsOf(backend, `get_${engine}_config`)).toHaveLength(3);
  });
});
