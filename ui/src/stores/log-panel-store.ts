// The diagnostics panel's own settings; they last as long as the page, across closing.
import { create } from "zustand";

export type LogPanelTab = "logs" | "state";

interface LogPanelState {
  ascending: boolean;
  activeTab: LogPanelTab;
  panelHeight: number;
}

export const INITIAL_LOG_PANEL: LogPanelState = { ascending: true, activeTab: "logs", panelHeight: 224 };

export const useLogPanelStore = create<LogPanelState>()(() => ({ ...INITIAL_LOG_PANEL }));
