// Node.js: the npm registry and prefix of this version inside the environment.
import { ipcSetNpmConfigPrefix, ipcSetNpmRegistry } from "@/lib/commands/runtimes";
import { NPM_REGISTRIES } from "@/lib/package-mirrors";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { type RuntimeSetting, RuntimeSettingsCard } from "./runtime-settings-card";
import { CommandHint } from "./setting-field";

const SETTINGS: RuntimeSetting[] = [
  {
    key: "NPM_CONFIG_REGISTRY",
    call: ipcSetNpmRegistry,
    ok: "设置 Node.js 源成功",
    fail: "设置 Node.js 源失败",
    log: "设置 registry 失败:",
    field: {
      label: "当前源",
      hint: (
        <CommandHint
          read={["查看当前源: ", "npm config get registry"]}
          write={["设置源: ", "npm config set registry <url>"]}
        />
      ),
      placeholder: "源地址",
      applyEmpty: false,
      quickTitle: "快速设置源",
      quick: [
        { label: "官方源", value: NPM_REGISTRIES.official },
        { label: "淘宝源", value: NPM_REGISTRIES.taobao },
        { label: "阿里源", value: NPM_REGISTRIES.alibaba },
        { label: "恢复默认", value: NPM_REGISTRIES.official },
      ],
    },
  },
  {
    key: "NPM_CONFIG_PREFIX",
    call: ipcSetNpmConfigPrefix,
    ok: "设置 Node.js 配置前缀成功",
    fail: "设置 Node.js 配置前缀失败",
    log: "设置 prefix 失败:",
    field: {
      label: "配置前缀 (NPM_CONFIG_PREFIX)",
      hint: (
        <CommandHint
          read={["查看当前配置: ", "npm config get prefix"]}
          write={["设置配置: ", "npm config set prefix <path>"]}
        />
      ),
      help: "设置全局包的安装位置，默认为当前环境的 .node_modules 目录",
      placeholder: "配置前缀路径",
      applyEmpty: true,
      quickTitle: "快速设置前缀",
      quick: [{ label: "恢复默认", value: "" }],
    },
  },
];

export function NodejsPage(props: { selectedEnvironment: PageEnvironment; serviceData: ServiceData }) {
  return <RuntimeSettingsCard title="仓库和前缀配置" settings={SETTINGS} saveRecord {...props} />;
}
