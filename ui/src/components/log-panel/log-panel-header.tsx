import { Copy, Pause, Play, RefreshCw, Trash2, X, type LucideIcon } from "lucide-react";
import type { MouseEvent } from "react";
import { copyText } from "@/lib/clipboard";
import { cn } from "@/lib/cn";
import { toJsonText } from "@/lib/json-text";
import { logsCopyText, stateSnapshot } from "@/lib/log-panel";
import { usePageStateView } from "@/hooks/use-page-state-view";
import { useLogPanelStore, type LogPanelTab } from "@/stores/log-panel-store";
import { useLogStore } from "@/stores/log-store";
import { useUiStore } from "@/stores/ui-store";

function SmallButton(props: { icon?: LucideIcon; title: string; label?: string; onClick: () => void }) {
  const Icon = props.icon;
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
      className="inline-flex h-6 items-center gap-1 rounded px-1.5 text-muted hover:bg-content3 hover:text-foreground"
    >
      {Icon && <Icon className="h-3.5 w-3.5" />}
      {props.label}
    </button>
  );
}

const copy = (text: string) => copyText(text).catch((error: unknown) => console.error(error));

function Tab({ tab, label }: { tab: LogPanelTab; label: string }) {
  const active = useLogPanelStore((s) => s.activeTab === tab);
  return (
    <button
      type="button"
      onClick={() => useLogPanelStore.setState({ activeTab: tab })}
      className={cn("rounded px-2 py-0.5", active ? "bg-content3 font-semibold" : "text-muted hover:bg-content3")}
    >
      {label}
    </button>
  );
}

function LogButtons() {
  const ascending = useLogPanelStore((s) => s.ascending);
  const autoScroll = useLogStore((s) => s.autoScroll);
  const setAutoScroll = useLogStore((s) => s.setAutoScroll);
  const clearLogs = useLogStore((s) => s.clearLogs);
  return (
    <>
      <SmallButton
        title={ascending ? "切换为倒序（新在上）" : "切换为正序（新在下）"}
        label={ascending ? "正序" : "倒序"}
        onClick={() => useLogPanelStore.setState({ ascending: !ascending })}
      />
      <SmallButton
        icon={autoScroll ? Pause : Play}
        title={autoScroll ? "暂停自动滚动" : "开启自动滚动"}
        onClick={() => setAutoScroll(!autoScroll)}
      />
      <SmallButton
        icon={Copy}
        title="复制全部日志"
        onClick={() => void copy(logsCopyText(useLogStore.getState().logEntries, ascending))}
      />
      <SmallButton icon={Trash2} title="清空日志" onClick={clearLogs} />
    </>
  );
}

function StateButtons() {
  const view = usePageStateView();
  return (
    <SmallButton icon={Copy} title="复制所有状态JSON" onClick={() => void copy(toJsonText(stateSnapshot(view), 2))} />
  );
}

export function LogPanelHeader({ onDragStart }: { onDragStart: (event: MouseEvent<HTMLDivElement>) => void }) {
  const activeTab = useLogPanelStore((s) => s.activeTab);
  const setLogPanelOpen = useUiStore((s) => s.setLogPanelOpen);
  return (
    <div
      title="拖动这里调整高度"
      onMouseDown={onDragStart}
      className="flex cursor-ns-resize select-none items-center justify-between border-b border-divider px-2 py-1"
    >
      <div className="flex items-center gap-1">
        <Tab tab="logs" label="日志" />
        <Tab tab="state" label="State" />
      </div>
      <div className="flex items-center gap-0.5">
        {activeTab === "logs" ? <LogButtons /> : <StateButtons />}
        <SmallButton icon={RefreshCw} title="刷新页面" onClick={() => window.location.reload()} />
        <SmallButton icon={X} title="关闭" onClick={() => setLogPanelOpen(false)} />
      </div>
    </div>
  );
}
