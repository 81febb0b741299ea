import { useShallow } from "zustand/react/shallow";
import type { PageStateView } from "@/lib/log-panel";
import { useChatStore } from "@/stores/chat-store";
import { selectSelectedServiceDatas, useEnvironmentStore } from "@/stores/environment-store";
import { useLogStore } from "@/stores/log-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";

/** The page state that the diagnostics panel shows on its State tab. */
export function usePageStateView(): PageStateView {
  const settings = useSettingsStore(
    useShallow((s) => ({ appSettings: s.appSettings, systemSettings: s.systemSettings })),
  );
  const ui = useUiStore(
    useShallow((s) => ({
      isLeftPanelOpen: s.isLeftPanelOpen,
      isAppLoading: s.isAppLoading,
      isAIPanelOpen: s.isAIPanelOpen,
    })),
  );
  const env = useEnvironmentStore(
    useShallow((s) => ({
      environments: s.environments,
      selectedEnvironmentId: s.selectedEnvironmentId,
      selectedServiceDataId: s.selectedServiceDataId,
      selectedEnvServDatas: selectSelectedServiceDatas(s),
    })),
  );
  const chat = useChatStore(
    useShallow((s) => ({ isAIResponseLoading: s.isAIResponseLoading, chatMessages: s.chatMessages })),
  );
  const log = useLogStore(
    useShallow((s) => ({ logEntriesCount: s.logEntries.length, autoScroll: s.autoScroll })),
  );
  return { ...settings, ...ui, ...env, ...chat, ...log };
}
