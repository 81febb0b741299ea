// Python: the pip index address and trusted host of this version inside the environment.
// The page shows no notification either way; a failure goes to the console only.
import { ipcSetPipIndexUrl, ipcSetPipTrustedHost } from "@/lib/commands/runtimes";
import { PIP_HOSTS, PIP_INDEXES } from "@/lib/package-mirrors";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { type RuntimeSetting, RuntimeSettingsCard } from "./runtime-settings-card";
import { CommandHint } from "./setting-field";

const SETTINGS: RuntimeSetting[] = [
  {
    key: "PIP_INDEX_URL",
    call: ipcSetPipIndexUrl,
    log: "设置 index-url 失败:",
    field: {
      label: "镜像源 (index-url)",
      hint: (
        <CommandHint
          read={["查看当前源: ", "pip config get global.index-url"]}
          write={["设置源: ", "pip config set global.index-url <url>"]}
        />
      ),
      placeholder: "镜像源地址",
      applyEmpty: false,
      quickTitle: "快速设置源",
      quick: [
        { label: "官方源", value: PIP_INDEXES.official },
        { label: "清华源", value: PIP_INDEXES.tsinghua },
        { label: "阿里源", value: PIP_INDEXES.aliyun },
        { label: "恢复默认", value: PIP_INDEXES.official },
      ],
    },
  },
  {
    key: "PIP_TRUSTED_HOST",
    call: ipcSetPipTrustedHost,
    log: "设置 trusted-host 失败:",
    field: {
      label: "信任主机 (trusted-host)",
      hint: (
        <CommandHint
          read={["查看当前配置: ", "pip config get global.trusted-host"]}
          write={["设置配置: ", "pip config set global.trusted-host <host>"]}
        />
      ),
      help: "设置信任的主机，用于跳过 SSL 验证",
      placeholder: "信任主机地址",
      applyEmpty: true,
      quickTitle: "快速设置",
      quick: [
        { label: "清华源", value: PIP_HOSTS.tsinghua },
        { label: "阿里源", value: PIP_HOSTS.aliyun },
        { label: "清除", value: "" },
      ],
    },
  },
];

export function PythonPage(props: { selectedEnvironment: PageEnvironment; serviceData: ServiceData }) {
  return <RuntimeSettingsCard title="Pip 配置" settings={SETTINGS} saveRecord={false} {...props} />;
}
