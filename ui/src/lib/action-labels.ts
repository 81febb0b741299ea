// Labels of the user actions recorded with `withActionLog`.
export const ACTION_LABELS = {
  openEnvironmentDialog: "打开环境对话框",
  backToHome: "返回首页",
  openSettingsDialog: "打开设置对话框",
  openTerminal: "打开终端",
  openLogPanel: "打开日志面板",
  switchTheme: "切换主题",
} as const;
