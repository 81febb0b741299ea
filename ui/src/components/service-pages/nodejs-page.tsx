// Node.js: the npm registry and prefix of this version inside the environment.
import { Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { ipcSetNpmConfigPrefix, ipcSetNpmRegistry } from "@/lib/commands/runtimes";
import { NPM_REGISTRIES } from "@/lib/package-mirrors";
import { mergeStoredMetadata, updateServiceData } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import { CommandHint, SettingField } from "./setting-field";

type Setter = (
  environmentId: string,
  serviceData: ServiceData,
  value: string,
) => Promise<LooseResponse>;

const text = (value: unknown) => (typeof value === "string" ? value : "");

type Setting = "registry" | "configPrefix";

const SETTINGS: Record<
  Setting,
  { key: string; call: Setter; ok: string; fail: string; log: string }
> = {
  registry: {
    key: "NPM_CONFIG_REGISTRY",
    call: ipcSetNpmRegistry,
    ok: "设置 Node.js 源成功",
    fail: "设置 Node.js 源失败",
    log: "设置 registry 失败:",
  },
  configPrefix: {
    key: "NPM_CONFIG_PREFIX",
    call: ipcSetNpmConfigPrefix,
    ok: "设置 Node.js 配置前缀成功",
    fail: "设置 Node.js 配置前缀失败",
    log: "设置 prefix 失败:",
  },
};

export function NodejsPage({
  selectedEnvironment,
  serviceData,
}: {
  selectedEnvironment: PageEnvironment;
  serviceData: ServiceData;
}) {
  const [form, setForm] = useState({ registry: "", configPrefix: "" });
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setForm({
      registry: text(serviceData.metadata?.NPM_CONFIG_REGISTRY),
      configPrefix: text(serviceData.metadata?.NPM_CONFIG_PREFIX),
    });
  }, [serviceData]);
  const disabled = busy || serviceData.status !== "active";

  const apply = async (setting: Setting, value: string) => {
    const { key, call, ok, fail, log } = SETTINGS[setting];
    setBusy(true);
    try {
      const reply = await call(selectedEnvironment.id, serviceData, value);
      console.log(reply);
      if (!reply.success) {
        console.error(log, reply);
        toast.error(fail);
        return;
      }
      // The back end stored the value in the record already; keep the page's copy equal.
      mergeStoredMetadata(selectedEnvironment.id, serviceData.id, { [key]: value });
      const metadata = { ...(serviceData.metadata ?? {}), [key]: value };
      const saved = await updateServiceData(serviceData.id, { metadata });
      if (saved) {
        setForm((current) => ({ ...current, [setting]: value }));
        toast.success(ok);
      } else {
        toast.error("更新服务数据失败");
      }
    } catch (error) {
      console.error(log, error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageCard>
      <PageCardHeader icon={<Settings className="h-4 w-4" />} title="仓库和前缀配置" />
      <PageCardBody className="space-y-6">
        <SettingField
          label="当前源"
          hint={
            <CommandHint
              read={["查看当前源: ", "npm config get registry"]}
              write={["设置源: ", "npm config set registry <url>"]}
            />
          }
          placeholder="源地址"
          value={form.registry}
          onChange={(registry) => setForm((f) => ({ ...f, registry }))}
          applyEmpty={false}
          quickTitle="快速设置源"
          quick={[
            { label: "官方源", value: NPM_REGISTRIES.official },
            { label: "淘宝源", value: NPM_REGISTRIES.taobao },
            { label: "阿里源", value: NPM_REGISTRIES.alibaba },
            { label: "恢复默认", value: NPM_REGISTRIES.official },
          ]}
          disabled={disabled}
          onApply={(value) => void apply("registry", value)}
        />
        <SettingField
          label="配置前缀 (NPM_CONFIG_PREFIX)"
          hint={
            <CommandHint
              read={["查看当前配置: ", "npm config get prefix"]}
              write={["设置配置: ", "npm config set prefix <path>"]}
            />
          }
          help="设置全局包的安装位置，默认为当前环境的 .node_modules 目录"
          placeholder="配置前缀路径"
          value={form.configPrefix}
          onChange={(configPrefix) => setForm((f) => ({ ...f, configPrefix }))}
          applyEmpty
          quickTitle="快速设置前缀"
          quick={[{ label: "恢复默认", value: "" }]}
          disabled={disabled}
          onApply={(value) => void apply("configPrefix", value)}
        />
      </PageCardBody>
    </PageCard>
  );
}
