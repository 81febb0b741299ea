import { Code, Info, LogOut } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { Select } from "@/components/ui/select";
import { PROJECT_URL } from "@/lib/app-info";
import { hostWindow } from "@/lib/bridge";
import { toggleDevTools } from "@/lib/commands/system";
import { updateAppSettings, useSettingsStore } from "@/stores/settings-store";
import type { ThemeSetting } from "@/types/app-settings";
import { QuitDialog } from "./quit-dialog";
import { SettingGroup } from "./setting-row";

const THEMES = [
  { value: "light", label: "浅色模式" },
  { value: "dark", label: "深色模式" },
  { value: "system", label: "跟随系统" },
];

export function GeneralTab() {
  const theme = useSettingsStore((s) => s.appSettings?.theme) ?? "system";
  const [quitOpen, setQuitOpen] = useState(false);
  return (
    <div className="flex flex-col gap-4">
      <SettingGroup title="主题模式">
        <Select
          aria-label="主题模式"
          value={theme}
          placeholder="选择主题模式"
          options={THEMES}
          onValueChange={(value) => updateAppSettings({ theme: value as ThemeSetting })}
        />
      </SettingGroup>
      <SettingGroup title="关于">
        <Button
          variant="outline"
          onClick={() => hostWindow.openUrl(PROJECT_URL).catch((e: unknown) => console.error(e))}
        >
          <Info className="h-4 w-4" /> 关于我们
        </Button>
      </SettingGroup>
      <SettingGroup title="开发者工具">
        <Button variant="outline" onClick={() => void toggleDevTools().catch(() => {})}>
          <Code className="h-4 w-4" /> 打开开发者工具
        </Button>
      </SettingGroup>
      <SettingGroup title="应用程序">
        <Button variant="outline" className="text-danger" onClick={() => setQuitOpen(true)}>
          <LogOut className="h-4 w-4" /> 退出程序
        </Button>
      </SettingGroup>
      <QuitDialog open={quitOpen} onOpenChange={setQuitOpen} />
    </div>
  );
}
