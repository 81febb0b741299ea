// Python: the pip index address and trusted host of this version inside the environment.
import { Settings } from "lucide-react";
import { useEffect, useState } from "react";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { ipcSetPipIndexUrl, ipcSetPipTrustedHost } from "@/lib/commands/runtimes";
import { PIP_HOSTS, PIP_INDEXES } from "@/lib/package-mirrors";
import { mergeStoredMetadata } from "@/lib/service-data-update";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import { CommandHint, SettingField } from "./setting-field";

type Setter = (
  environmentId: string,
  serviceData: ServiceData,
  value: string,
) => Promise<LooseResponse>;

const text = (value: unknown) => (typeof value === "string" ? value : "");

type Setting = "indexUrl" | "trustedHost";

const SETTINGS: Record<Setting, { key: string; call: Setter; log: string }> = {
  indexUrl: { key: "PIP_INDEX_URL", call: ipcSetPipIndexUrl, log: "设置 index-url 失败:" },
  trustedHost: { key: "PIP_TRUSTED_HOST", call: ipcSetPipTrustedHost, log: "设置 trusted-host 失败:" },
};

export function PythonPage({
  selectedEnvironment,
  serviceData,
}: {
  selectedEnvironment: PageEnvironment;
  serviceData: ServiceData;
}) {
  const [form, setForm] = useState({ indexUrl: "", trustedHost: "" });
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setForm({
      indexUrl: text(serviceData.metadata?.PIP_INDEX_URL),
      trustedHost: text(serviceData.metadata?.PIP_TRUSTED_HOST),
    });
  }, [serviceData]);
  const disabled = busy || serviceData.status !== "active";

  // The page shows no notification either way; a failure goes to the console only.
  const apply = async (setting: Setting, value: string) => {
    const { key, call, log } = SETTINGS[setting];
    setBusy(true);
    try {
      const reply = await call(selectedEnvironment.id, serviceData, value);
      console.log(reply);
      if (reply.success) {
        // The back end stored the value in the record; keep the page's copy equal.
        mergeStoredMetadata(selectedEnvironment.id, serviceData.id, { [key]: value });
        setForm((current) => ({ ...current, [setting]: value }));
      } else {
        console.error(log, reply);
      }
    } catch (error) {
      console.error(log, error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <PageCard>
      <PageCardHeader icon={<Settings className="h-4 w-4" />} title="Pip 配置" />
      <PageCardBody className="space-y-6">
        <SettingField
          label="镜像源 (index-url)"
          hint={
            <CommandHint
              read={["查看当前源: ", "pip config get global.index-url"]}
              write={["设置源: ", "pip config set global.index-url <url>"]}
            />
          }
          placeholder="镜像源地址"
          value={form.indexUrl}
          onChange={(indexUrl) => setForm((f) => ({ ...f, indexUrl }))}
          applyEmpty={false}
          quickTitle="快速设置源"
          quick={[
            { label: "官方源", value: PIP_INDEXES.official },
            { label: "清华源", value: PIP_INDEXES.tsinghua },
            { label: "阿里源", value: PIP_INDEXES.aliyun },
            { label: "恢复默认", value: PIP_INDEXES.official },
          ]}
          disabled={disabled}
          onApply={(value) => void apply("indexUrl", value)}
        />
        <SettingField
          label="信任主机 (trusted-host)"
          hint={
            <CommandHint
              read={["查看当前配置: ", "pip config get global.trusted-host"]}
              write={["设置配置: ", "pip config set global.trusted-host <host>"]}
            />
          }
          help="设置信任的主机，用于跳过 SSL 验证"
          placeholder="信任主机地址"
          value={form.trustedHost}
          onChange={(trustedHost) => setForm((f) => ({ ...f, trustedHost }))}
          applyEmpty
          quickTitle="快速设置"
          quick={[
            { label: "清华源", value: PIP_HOSTS.tsinghua },
            { label: "阿里源", value: PIP_HOSTS.aliyun },
            { label: "清除", value: "" },
          ]}
          disabled={disabled}
          onApply={(value) => void apply("trustedHost", value)}
        />
      </PageCardBody>
    </PageCard>
  );
}
