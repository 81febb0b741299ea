// What the diagnostics panel copies and how far its height may be dragged.
import type { ChatMessage } from "@/lib/assistant/chat-messages";
import type { AppSettings } from "@/types/app-settings";
import type { AppConfig, PageEnvironment, ServiceData } from "@/types/records";
import type { LogEntry } from "@/stores/log-store";
import { maskSecrets } from "./mask";

export const MIN_PANEL_HEIGHT = 120;

export function formatLogTime(time: number): string {
  return new Date(time).toLocaleTimeString();
}

export function orderedEntries(entries: LogEntry[], ascending: boolean): LogEntry[] {
  return ascending ? entries : [...entries].reverse();
}

/** The records in the order shown, one line each; meta is not copied. */
export function logsCopyText(entries: LogEntry[], ascending: boolean): string {
  return orderedEntries(entries, ascending)
    .map((e) => `[${formatLogTime(e.time)}] ${e.level.toUpperCase()} ${e.message}`)
    .join("\n");
}

/** The pointer moved up by (startY − y); at least 120, at most max(160, window height − 80). */
export function draggedHeight(startHeight: number, startY: number, y: number, innerHeight: number): number {
  const max = Math.max(160, innerHeight - 80);
  return Math.min(max, Math.max(MIN_PANEL_HEIGHT, startHeight + (startY - y)));
}

export interface PageStateView {
  appSettings: AppSettings | undefined;
  systemSettings: AppConfig | undefined;
  isLeftPanelOpen: boolean;
  isAppLoading: boolean;
  environments: PageEnvironment[] | undefined;
  selectedEnvironmentId: string;
  selectedServiceDataId: string;
  selectedEnvServDatas: ServiceData[] | undefined;
  isAIPanelOpen: boolean;
  isAIResponseLoading: boolean;
  chatMessages: ChatMessage[] | undefined;
  logEntriesCount: number;
  autoScroll: boolean;
}

/** The state snapshot that "复制所有状态JSON" copies, secrets masked. */
export function stateSnapshot(s: PageStateView) {
  return maskSecrets({
    app: {
      appSettings: s.appSettings,
      systemSettings: s.systemSettings,
      isLeftPanelOpen: s.isLeftPanelOpen,
      isAppLoading: s.isAppLoading,
    },
    environment: {
      environmentsCount: s.environments?.length ?? 0,
      selectedEnvironmentId: s.selectedEnvironmentId,
      environments: s.environments,
    },
    service: {
      selectedServiceDataId: s.selectedServiceDataId,
      selectedEnvServDatasCount: s.selectedEnvServDatas?.length ?? 0,
      selectedEnvServDatas: s.selectedEnvServDatas,
    },
    ai: {
      isAIPanelOpen: s.isAIPanelOpen,
      isAIResponseLoading: s.isAIResponseLoading,
      chatMessagesCount: s.chatMessages?.length ?? 0,
      chatMessages: s.chatMessages,
    },
    log: { logEntriesCount: s.logEntriesCount, autoScroll: s.autoScroll },
  });
}
