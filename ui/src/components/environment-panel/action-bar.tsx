// The panel's action bar: as many buttons as fit, the rest in the "更多" menu.
import {
  Ellipsis,
  FlaskConical,
  Monitor,
  Moon,
  Settings,
  Sun,
  Terminal,
  User,
  type LucideIcon,
} from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { useElementWidth } from "@/hooks/use-element-width";
import { ACTION_LABELS } from "@/lib/action-labels";
import { withActionLog } from "@/lib/command-log";
import { openTerminal, terminalFailure } from "@/lib/commands/system";
import { visibleActionCount } from "@/lib/environment-panel-actions";
import { toast } from "@/lib/toast";
import { logError, logInfo } from "@/stores/log-store";
import { updateAppSettings, useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import type { ThemeSetting } from "@/types/app-settings";
import { errorText } from "@/lib/command-log";

interface BarAction {
  key: string;
  title: string;
  icon: LucideIcon;
  run: () => void;
}

const NEXT_THEME: Record<string, ThemeSetting> = { light: "dark", dark: "system" };
const THEME_TITLE: Record<string, string> = { light: "切换到暗色主题", dark: "切换到跟随系统" };
const THEME_ICON: Record<string, LucideIcon> = { light: Sun, dark: Moon };

const switchTheme = withActionLog(ACTION_LABELS.switchTheme, (current: string) => {
  updateAppSettings({ theme: NEXT_THEME[current] ?? "light" });
});

// A failure is shown and recorded, and the action itself ends as failed, so that the
// diagnostics list does not report a terminal that never opened as done.
const runTerminal = withActionLog(ACTION_LABELS.openTerminal, async () => {
  try {
    await openTerminal();
    logInfo("终端已打开");
  } catch (error) {
    logError(terminalFailure(errorText(error)));
    toast.error("打开终端失败", errorText(error));
    throw error;
  }
});

const openLogPanel = withActionLog(ACTION_LABELS.openLogPanel, () =>
  useUiStore.getState().setLogPanelOpen(true),
);

const ignore = (promise: Promise<unknown>) => void promise.catch(() => {});

export function ActionBar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const theme = useSettingsStore((s) => s.appSettings?.theme) ?? "system";
  const barRef = useRef<HTMLDivElement>(null);
  const width = useElementWidth(barRef);
  const [buttonWidth, setButtonWidth] = useState(28);

  const actions: BarAction[] = [
    { key: "settings", title: "设置", icon: Settings, run: onOpenSettings },
    {
      key: "theme",
      title: THEME_TITLE[theme] ?? "切换到亮色主题",
      icon: THEME_ICON[theme] ?? Monitor,
      run: () => ignore(switchTheme(theme)),
    },
    { key: "user", title: "用户", icon: User, run: onOpenSettings },
    { key: "terminal", title: "打开终端", icon: Terminal, run: () => ignore(runTerminal()) },
    { key: "log", title: "诊断", icon: FlaskConical, run: () => ignore(openLogPanel()) },
  ];
  // Without a measured width (first paint, tests) every action is a button.
  const count = width > 0 ? visibleActionCount(width, buttonWidth, actions.length) : actions.length;

  useLayoutEffect(() => {
    const button = barRef.current?.querySelector<HTMLElement>("[data-action]");
    if (button && button.offsetWidth > 0) setButtonWidth(button.offsetWidth);
  }, [count, theme]);

  return (
    <div
      ref={barRef}
      className="flex h-[38px] shrink-0 items-center gap-0 border-t border-divider px-1"
      data-testid="action-bar"
    >
      {actions.slice(0, count).map((action) => (
        <button
          key={action.key}
          type="button"
          data-action={action.key}
          title={action.title}
          aria-label={action.title}
          onClick={action.run}
          className="flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-content3 hover:text-foreground"
        >
          <action.icon className="h-4 w-4" />
        </button>
      ))}
      {count < actions.length && (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button
              type="button"
              title="更多"
              className="ml-1.5 flex h-7 w-7 items-center justify-center rounded-md text-muted hover:bg-content3"
            >
              <Ellipsis className="h-4 w-4" />
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent side="top" align="end" className="min-w-[140px]">
            {actions.slice(count).map((action) => (
              <DropdownMenuItem key={action.key} onSelect={action.run}>
                <action.icon className="h-4 w-4" /> {action.title}
              </DropdownMenuItem>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      )}
    </div>
  );
}
