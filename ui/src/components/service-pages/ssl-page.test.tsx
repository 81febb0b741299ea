// @vitest-environment jsdom
import { act, cleanup, configure, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeHost } from "@/lib/fake-host";
import { INSTALLED_POLL_MS } from "@/hooks/use-ssl-page";
import { toast } from "@/lib/toast";
import { resetPage, useFakeHost } from "@/test/reset";
import { showServicePage } from "@/test/service-page";
import type { ServiceData } from "@/types/records";
import type { Certificate } from "@/types/web";

configure({ asyncUtilTimeout: 5000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

const CA_PATH = "/home/u/.quoma/services/ssl/ca/ca.crt";
const record = (status: ServiceData["status"] = "active") =>
  ({ id: "ssl1", name: "SSL 证书", type: "ssl", version: "1.0.0", status, createdAt: "t", updatedAt: "t" }) as ServiceData;

function cert(domain: string, sans: string[] | null, pfx: boolean): Omit<Certificate, "id"> {
  const dir = `/home/u/.quoma/envs/E/ssl/${domain}`;
  return {
    domain,
    commonName: domain,
    subjectAltNames: sans,
    issuer: "Quoma Local CA",
    validFrom: "Jan 1 00:00:00 2026 GMT",
    validTo: "Jan 1 00:00:00 2027 GMT",
    serialNumber: "0A1B",
    createdAt: "",
    certPath: `${dir}/cert.crt`,
    keyPath: `${dir}/cert.key`,
    formats: { pem: `${dir}/fullchain.pem`, crt: `${dir}/cert.crt`, key: `${dir}/cert.key`, pfx: pfx ? `${dir}/cert.pfx` : null, jks: null },
  };
}

/** The certificate service: one CA, certificates by domain, new ids at every listing. */
function sslBackend(state: { initialized: boolean; installed: boolean; certs: Omit<Certificate, "id">[] }) {
  let listing = 0;
  const ok = (message: string, data: unknown) => ({ success: true, message, data });
  return {
    check_ca_initialized: () => ok(state.initialized ? "CA 已初始化" : "CA 未初始化", { initialized: state.initialized }),
    initialize_ca: () => {
      state.initialized = true;
      return ok("CA 初始化成功", { caCertPath: CA_PATH });
    },
    get_ca_info: () =>
      ok("获取 CA 信息成功", {
        initialized: true,
        caCertPath: CA_PATH,
        subject: "C=CN, O=Quoma Development, CN=Quoma Local CA",
        issuer: "C=CN, O=Quoma Development, CN=Quoma Local CA",
        validFrom: "Jan 1 2026",
        validTo: "Dec 30 2035",
        serialNumber: "7F00",
      }),
    check_ca_installed: () => ok("CA 未安装到系统", { installed: state.installed, certPath: CA_PATH }),
    list_certificates: () => {
      listing += 1;
      return ok(`找到 ${state.certs.length} 个证书`, {
        certificates: state.certs.map((c) => ({ ...c, id: `${c.domain}-${listing}` })),
      });
    },
    issue_certificate: (a: Record<string, unknown> | undefined) => {
      state.certs.push(cert(String(a?.domain), (a?.subjectAltNames as string[]) ?? null, true));
      return ok(`证书签发成功: ${String(a?.domain)}`, { certificate: {} });
    },
    delete_certificate: (a: Record<string, unknown> | undefined) => {
      state.certs = state.certs.filter((c) => c.domain !== a?.domain);
      return ok(`证书已删除: ${String(a?.domain)}`, null);
    },
    export_ca_certificate: () => ok("CA 证书路径", { caCertPath: CA_PATH }),
    open_in_file_manager: () => ({ success: true, message: "", data: null }),
  };
}

const SSL_COMMANDS = [
  "check_ca_initialized",
  "initialize_ca",
  "get_ca_info",
  "check_ca_installed",
  "list_certificates",
  "issue_certificate",
  "delete_certificate",
  "export_ca_certificate",
];
const button = (name: string, root: HTMLElement = document.body) =>
  within(root).getByRole("button", { name }) as HTMLButtonElement;
const dialog = () => screen.getByRole("dialog");

describe("certificate page", () => {
  let host: FakeHost;
  let state: { initialized: boolean; installed: boolean; certs: Omit<Certificate, "id">[] };
  const calls = (command: string) => host.calls.filter((c) => c.command === command);

  beforeEach(() => {
    resetPage();
    vi.clearAllMocks();
    for (const m of ["log", "debug", "info", "error", "warn"] as const) vi.spyOn(console, m).mockImplementation(() => {});
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    state = { initialized: true, installed: false, certs: [cert("a.local", ["api.a.local", "www.a.local"], true), cert("b.local", null, false)] };
    host = useFakeHost(sslBackend(state));
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("an inactive record shows the notice and sends nothing", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    showServicePage(record("inactive"));
    expect(screen.getByText("服务未激活，请先激活 SSL 服务")).toBeTruthy();
    // The page's clock past the installed-state poll's first tick, every reply in by then.
    await act(() => vi.advanceTimersByTimeAsync(INSTALLED_POLL_MS));
    expect(host.calls.filter((c) => SSL_COMMANDS.includes(c.command))).toEqual([]);
  });

  it("creates the CA with the form's defaults, then shows the guide, the details and the certificates", async () => {
    state.initialized = false;
    state.certs = [];
    showServicePage(record());
    await waitFor(() => expect(screen.getByText("CA 未初始化，请先初始化 CA 后才能签发证书")).toBeTruthy());
    expect(screen.queryByText("证书管理")).toBeNull();
    fireEvent.click(button("初始化 CA"));
    fireEvent.change(within(dialog()).getByLabelText("国家代码 (C) *"), { target: { value: "de" } });
    fireEvent.click(button("初始化 CA", dialog()));

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("CA 初始化成功"));
    expect(calls("initialize_ca")[0]?.args).toMatchObject({
      environmentId: "E",
      commonName: "Quoma Local CA",
      organization: "Quoma Development",
      organizationalUnit: "Development Team",
      country: "DE",
      state: "Beijing",
      locality: "Beijing",
      validityDays: 3650,
    });
    await waitFor(() => expect(screen.getByText("暂无证书")).toBeTruthy());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("check_ca_initialized")).toHaveLength(2);
    expect(calls("check_ca_installed").length).toBeGreaterThan(0);
    expect(screen.getByText("CA 证书尚未安装到系统，浏览器将显示证书不受信任警告。 请按照以下步骤安装 CA 证书:")).toBeTruthy();
    expect(
      screen.getByText(`sudo cp "${CA_PATH}" /usr/local/share/ca-certificates/quoma-ca.crt && sudo update-ca-certificates`),
    ).toBeTruthy();

    fireEvent.click(screen.getByText("CA 详细信息"));
    expect(screen.getByText("收起")).toBeTruthy();
    expect(screen.getByText("Jan 1 2026 ~ Dec 30 2035")).toBeTruthy();
    expect(screen.getByText("7F00")).toBeTruthy();
  });

  it.each([
    { name: "an unsuccessful reply shows its message", reply: () => ({ success: false, message: "初始化 CA 失败: 生成 CA 私钥失败: x", data: null }), text: "初始化 CA 失败: 生成 CA 私钥失败: x" },
    { name: "a rejected call shows the failure toast", reply: () => Promise.reject(new Error("boom")), text: "CA 初始化失败" },
  ])("CA creation: $name and keeps the dialog open", async ({ reply, text }) => {
    state.initialized = false;
    host.script.initialize_ca = reply;
    showServicePage(record());
    await waitFor(() => expect(button("初始化 CA")).toBeTruthy());
    fireEvent.click(button("初始化 CA"));
    fireEvent.click(button("初始化 CA", dialog()));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("a CA form out of range is not sent", async () => {
    state.initialized = false;
    showServicePage(record());
    await waitFor(() => expect(button("初始化 CA")).toBeTruthy());
    fireEvent.click(button("初始化 CA"));
    fireEvent.change(within(dialog()).getByLabelText("有效期 (天) *"), { target: { value: "100" } });
    fireEvent.click(button("初始化 CA", dialog()));
    // The form's step, had it begun, has ended: no button reads "初始化中..." any more.
    await waitFor(() => expect(screen.queryByRole("button", { name: "初始化中..." })).toBeNull());
    expect(calls("initialize_ca")).toEqual([]);
  });

  it("issues with no alternative names without the key; a name added twice is sent once", async () => {
    state.certs = [];
    showServicePage(record());
    await waitFor(() => expect(screen.getByText("暂无证书")).toBeTruthy());

    fireEvent.click(button("签发新证书"));
    fireEvent.change(within(dialog()).getByLabelText("域名 *"), { target: { value: "plain.local" } });
    fireEvent.click(button("签发证书", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("证书签发成功"));
    const first = calls("issue_certificate")[0]?.args ?? {};
    expect(first).toMatchObject({ environmentId: "E", domain: "plain.local", validityDays: 365 });
    expect("subjectAltNames" in first).toBe(false);
    await waitFor(() => expect(screen.getByText("共 1 个证书")).toBeTruthy());

    fireEvent.click(button("签发新证书"));
    expect((within(dialog()).getByLabelText("域名 *") as HTMLInputElement).value).toBe("");
    fireEvent.change(within(dialog()).getByLabelText("域名 *"), { target: { value: "multi.local" } });
    const san = within(dialog()).getByLabelText("主题备用名称 (SAN)");
    fireEvent.change(san, { target: { value: "api.multi.local" } });
    fireEvent.keyDown(san, { key: "Enter" });
    fireEvent.change(san, { target: { value: "api.multi.local" } });
    fireEvent.click(button("添加 SAN", dialog()));
    fireEvent.change(san, { target: { value: "www.multi.local" } });
    fireEvent.click(button("添加 SAN", dialog()));
    fireEvent.click(button("移除 www.multi.local", dialog()));
    expect(calls("issue_certificate")).toHaveLength(1);
    fireEvent.click(button("签发证书", dialog()));
    await waitFor(() => expect(calls("issue_certificate")).toHaveLength(2));
    expect(calls("issue_certificate")[1]?.args?.subjectAltNames).toEqual(["api.multi.local"]);
  });

  it("a certificate's card lists its files; one without PFX has PEM and CRT + KEY only; a reload closes it", async () => {
    showServicePage(record());
    await waitFor(() => expect(screen.getByText("共 2 个证书")).toBeTruthy());
    const [a, b] = screen.getAllByTestId("certificate-card");
    expect(a!.textContent).toContain("+2 SAN");
    expect(b!.textContent).not.toContain("SAN");

    fireEvent.click(within(b!).getByText("b.local"));
    expect(screen.getAllByTestId("certificate-file").map((row) => row.firstChild?.firstChild?.textContent)).toEqual([
      "PEM (Nginx/Apache)",
      "CRT + KEY (通用)",
    ]);
    // One card open at a time.
    fireEvent.click(within(a!).getByText("a.local"));
    expect(screen.getAllByTestId("certificate-file")).toHaveLength(3);
    expect(screen.getByText("www.a.local")).toBeTruthy();

    fireEvent.click(button("刷新"));
    await waitFor(() => expect(screen.getAllByTestId("certificate-card")).toHaveLength(2));
    expect(screen.queryAllByTestId("certificate-file")).toHaveLength(0);
  });

  it("deleting asks first, then removes the domain and reloads", async () => {
    showServicePage(record());
    await waitFor(() => expect(screen.getByText("共 2 个证书")).toBeTruthy());
    fireEvent.click(button("删除 b.local"));
    expect(screen.getByText("将删除 b.local 的证书及所有相关文件，此操作不可恢复。")).toBeTruthy();
    expect(screen.queryAllByTestId("certificate-file")).toHaveLength(0);
    fireEvent.click(button("删除", dialog()));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("证书已删除"));
    expect(calls("delete_certificate")[0]?.args).toMatchObject({ environmentId: "E", domain: "b.local" });
    await waitFor(() => expect(screen.getByText("共 1 个证书")).toBeTruthy());
  });

  it("export opens the CA certificate's path; an installed CA shows the green notice", async () => {
    state.installed = true;
    showServicePage(record());
    await waitFor(() =>
      expect(screen.getByText("CA 证书已安装到系统，浏览器可以信任由此 CA 签发的所有证书")).toBeTruthy(),
    );
    fireEvent.click(button("导出 CA 证书"));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("CA 证书路径已打开"));
    expect(calls("open_in_file_manager")[0]?.args).toEqual({ path: CA_PATH });
  });

  it("the guide's copy buttons write the command to the clipboard", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    showServicePage(record());
    await waitFor(() => expect(screen.getAllByRole("button", { name: "复制命令" })).toHaveLength(2));
    fireEvent.click(screen.getAllByRole("button", { name: "复制命令" })[1]!);
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith("命令已复制到剪贴板"));
    expect(writeText).toHaveBeenCalledWith(
      `sudo cp "${CA_PATH}" /etc/pki/ca-trust/source/anchors/quoma-ca.crt && sudo update-ca-trust`,
    );
  });

  it("polls the installed state at once and every 3 seconds while shown, and again at once when shown again", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const first = showServicePage(record());
    await waitFor(() => expect(calls("check_ca_installed")).toHaveLength(1));
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(calls("check_ca_installed")).toHaveLength(2);
    first.unmount();
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(calls("check_ca_installed")).toHaveLength(2);

    showServicePage(record());
    await waitFor(() => expect(calls("check_ca_installed")).toHaveLength(3));
  });
});
