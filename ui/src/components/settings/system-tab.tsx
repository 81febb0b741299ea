import { ExternalLink, Folder, Globe, Monitor, Power, Terminal } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Select } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { openFolderInFinder } from "@/lib/commands/system";
import { errorText } from "@/lib/command-log";
import { formatBytes } from "@/lib/format-bytes";
import { applyDataRoot, pickDataRoot } from "@/lib/settings-actions";
import { loadTerminals, terminalSelect, type TerminalEntry } from "@/lib/terminal-options";
import { toast } from "@/lib/toast";
import {
  openAppConfigFolder,
  updateAppSettings,
  updateSystemSettings,
  useSettingsStore,
} from "@/stores/settings-store";
import type { LanguageSetting } from "@/types/app-settings";
import type { AppConfig } from "@/types/records";
import { SettingGroup, SettingRow } from "./setting-row";

type SwitchKey =
  | "autoStartAppOnLogin"
  | "deactivateOtherEnvironmentsOnActivate"
  | "autoActivateLastUsedEnvironmentOnAppStart"
  | "stopAllServicesOnExit";

const SWITCHES: { key: SwitchKey; label: string; hint: string; failure: string }[] = [
  {
    key: "autoStartAppOnLogin",
    label: "系统登录时启动",
    hint: "开机时自动启动应用程序",
    failure: "设置开机自启动失败",
  },
  {
    key: "deactivateOtherEnvironmentsOnActivate",
    label: "激活环境时禁用其他环境",
    hint: "激活一个环境时自动停用其他正在运行的环境",
    failure: "设置失败",
  },
  {
    key: "autoActivateLastUsedEnvironmentOnAppStart",
    label: "启动时启动上一次环境",
    hint: "应用启动时自动启动上次使用的环境",
    failure: "设置失败",
  },
  {
    key: "stopAllServicesOnExit",
    label: "退出时停止所有服务",
    hint: "应用关闭时自动停止所有运行中的服务",
    failure: "设置失败",
  },
];

const LANGUAGES = [
  { value: "zh-CN", label: "简体中文" },
  { value: "en-US", label: "English" },
];

function switchValue(config: AppConfig | undefined, key: SwitchKey): boolean {
  const value = config?.[key];
  // An absent key of this one reads as on.
  if (key === "deactivateOtherEnvironmentsOnActivate") return value !== false;
  return value === true;
}

async function toggle(key: SwitchKey, value: boolean, failure: string): Promise<void> {
  try {
    const reply = await updateSystemSettings({ [key]: value });
    if (!reply?.success) return;
    if (key === "stopAllServicesOnExit") {
      toast.success(value ? "已启用退出时停止所有服务" : "已禁用退出时停止所有服务");
    }
  } catch {
    toast.error(failure);
  }
}

/** The move under way: the back end's bytes copied of the total. */
function MoveProgress({ copied, total }: { copied: number; total: number }) {
  const percent = total > 0 ? Math.min(100, Math.round((copied / total) * 100)) : 0;
  const ref = useRef<HTMLDivElement>(null);
  // It appears below the field, at the bottom of the dialog's scrolled content.
  useEffect(() => ref.current?.scrollIntoView?.({ block: "nearest" }), []);
  return (
    <div ref={ref} className="flex flex-col gap-1" role="status" aria-label="数据迁移进度">
      <div
        className="h-1.5 w-full overflow-hidden rounded bg-content4"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <div className="h-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
      </div>
      <div className="text-xs text-muted">
        正在迁移数据… {formatBytes(copied)} / {formatBytes(total)}
      </div>
    </div>
  );
}

function DataRootField({ folder }: { folder: string }) {
  const move = useSettingsStore((s) => s.dataRootMove);
  const [text, setText] = useState(folder);
  useEffect(() => setText(folder), [folder]);
  // A typed path is applied once, when the field is left or Enter is pressed (the field
  // then turns disabled for the move, and so is left as well).
  const applyTyped = () => {
    const path = text.trim();
    if (path === "" || path === folder || useSettingsStore.getState().dataRootMove) return;
    applyDataRoot(path).catch((error: unknown) => {
      console.error("选择文件夹失败:", error);
      toast.error(`选择文件夹失败: ${errorText(error)}`);
    });
  };
  return (
    <div className="flex flex-col gap-1.5">
      <div className="text-sm">服务程序与环境数据所在文件夹</div>
      <div className="flex gap-1.5">
        <Input
          aria-label="服务程序与环境数据所在文件夹"
          value={text}
          disabled={move !== null}
          placeholder="/usr/local/bin"
          onChange={(event) => setText(event.target.value)}
          onBlur={applyTyped}
          onKeyDown={(event) => event.key === "Enter" && applyTyped()}
        />
        <Button
          variant="outline"
          size="icon"
          title="选择文件夹"
          disabled={move !== null}
          onClick={() => void pickDataRoot()}
        >
          <Folder className="h-4 w-4" />
        </Button>
        <Button
          variant="outline"
          size="icon"
          title="在Finder中打开"
          disabled={folder === ""}
          onClick={() => {
            if (folder === "") toast.error("请先设置文件夹路径");
            else void openFolderInFinder(folder).catch(() => {});
          }}
        >
          <ExternalLink className="h-4 w-4" />
        </Button>
      </div>
      {move && <MoveProgress copied={move.copied} total={move.total} />}
      <div className="text-xs text-muted">服务可执行文件的默认查找路径，环境配置文件和日志的存储位置</div>
    </div>
  );
}

export function SystemTab() {
  const config = useSettingsStore((s) => s.systemSettings);
  const language = useSettingsStore((s) => s.appSettings?.language) ?? "zh-CN";
  const openConfigFolder = () => void openAppConfigFolder().catch(() => {});
  const [terminals, setTerminals] = useState<TerminalEntry[]>([]);
  useEffect(() => {
    let live = true;
    void loadTerminals().then((list) => live && setTerminals(list));
    return () => {
      live = false;
    };
  }, []);
  const terminal = terminalSelect(terminals, config?.terminalTool);
  return (
    <div className="flex flex-col gap-4">
      <SettingGroup icon={Power} title="启动设置">
        {SWITCHES.map(({ key, label, hint, failure }) => (
          <SettingRow key={key} label={label} hint={hint}>
            <Switch
              label={label}
              checked={switchValue(config, key)}
              onCheckedChange={(value) => void toggle(key, value, failure)}
            />
          </SettingRow>
        ))}
      </SettingGroup>
      <SettingGroup icon={Globe} title="语言设置">
        <SettingRow label="界面语言">
          <Select
            aria-label="界面语言"
            value={language}
            placeholder="选择语言"
            options={LANGUAGES}
            onValueChange={(value) => updateAppSettings({ language: value as LanguageSetting })}
          />
        </SettingRow>
      </SettingGroup>
      <SettingGroup icon={Terminal} title="命令行工具">
        <SettingRow label="终端程序">
          <Select
            aria-label="终端程序"
            value={terminal.value}
            placeholder="选择终端程序"
            options={terminal.options}
            onValueChange={(value) =>
              void updateSystemSettings({ terminalTool: value }).catch(() => {})
            }
          />
        </SettingRow>
      </SettingGroup>
      <SettingGroup icon={Folder} title="路径设置">
        <DataRootField folder={config?.quomaFolder ?? ""} />
        <div className="flex flex-col gap-1.5">
          <div className="text-sm">应用配置文件</div>
          <div className="flex gap-1.5">
            <Input value="~/.quoma.json" readOnly disabled aria-label="应用配置文件" />
            <Button
              variant="outline"
              size="icon"
              title="在文件管理器中打开配置文件所在文件夹"
              onClick={openConfigFolder}
            >
              <ExternalLink className="h-4 w-4" />
            </Button>
          </div>
          <div className="text-xs text-muted">应用配置文件的位置（只读，仅支持在文件管理器中打开）</div>
        </div>
      </SettingGroup>
      <SettingGroup icon={Monitor} title="高级设置">
        <SettingRow label="应用配置" hint="打开存储应用配置、日志等文件的文件夹。">
          <Button variant="outline" size="sm" onClick={openConfigFolder}>
            打开文件夹
          </Button>
        </SettingRow>
      </SettingGroup>
    </div>
  );
}
