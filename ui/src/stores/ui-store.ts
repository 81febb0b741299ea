// Page-wide view state: loading, panels and their sizes.
import { create } from "zustand";

export interface PanelSizes {
  left: number;
  center: number;
  ai: number;
}

interface UiState {
  isAppLoading: boolean;
  isQuomaInited: boolean;
  isLeftPanelOpen: boolean;
  isAIPanelOpen: boolean;
  isLogPanelOpen: boolean;
  panelSizes: PanelSizes;
  setAppLoading: (value: boolean) => void;
  setLeftPanelOpen: (value: boolean) => void;
  setAIPanelOpen: (value: boolean) => void;
  toggleAIPanel: () => void;
  setLogPanelOpen: (value: boolean) => void;
  setPanelSizes: (sizes: Partial<PanelSizes>) => void;
}

export const DEFAULT_PANEL_SIZES: PanelSizes = { left: 30, center: 70, ai: 20 };

/** The state at page load, without the actions; a fresh copy each call. */
export function initialUiState() {
  return {
    isAppLoading: true,
    isQuomaInited: false,
    isLeftPanelOpen: true,
    isAIPanelOpen: false,
    isLogPanelOpen: false,
    panelSizes: { ...DEFAULT_PANEL_SIZES },
  };
}

export const useUiStore = create<UiState>()((set) => ({
  ...initialUiState(),
  setAppLoading: (isAppLoading) => set({ isAppLoading }),
  setLeftPanelOpen: (isLeftPanelOpen) => set({ isLeftPanelOpen }),
  setAIPanelOpen: (isAIPanelOpen) => set({ isAIPanelOpen }),
  toggleAIPanel: () => set((state) => ({ isAIPanelOpen: !state.isAIPanelOpen })),
  setLogPanelOpen: (isLogPanelOpen) => set({ isLogPanelOpen }),
  setPanelSizes: (sizes) => set((state) => ({ panelSizes: { ...state.panelSizes, ...sizes } })),
}));
