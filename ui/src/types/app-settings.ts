// Page settings kept in the web view's storage. The assistant's access key is deliberately absent:
// it stays in the system keychain and in memory only.

export type ThemeSetting = "light" | "dark" | "system";
export type LanguageSetting = "zh-CN" | "en-US";
export type AiProvider = "openai" | "deepseek";

export interface AiSettings {
  provider: AiProvider;
  baseUrl: string;
  model: string;
  enabled: boolean;
}

export interface AppSettingsRecord {
  theme: ThemeSetting;
  language: LanguageSetting;
  ai: AiSettings;
}

/** What is stored may lack any field; readers take the default of a missing one. */
export interface AppSettings {
  theme?: ThemeSetting;
  language?: LanguageSetting;
  ai?: Partial<AiSettings>;
}

export const defaultAppSettings: AppSettingsRecord = {
  theme: "system",
  language: "zh-CN",
  ai: {
    provider: "openai",
    baseUrl: "https://api.openai.com/v1",
    model: "gpt-3.5-turbo",
    enabled: false,
  },
};

export const APP_SETTINGS_STORAGE_KEY = "quoma-app-settings";
