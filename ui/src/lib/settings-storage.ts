// Reading and writing the page settings in the web view's storage.
import {
  APP_SETTINGS_STORAGE_KEY,
  defaultAppSettings,
  type AppSettings,
  type AppSettingsRecord,
} from "@/types/app-settings";

function storage(): Storage | undefined {
  try {
    return typeof localStorage === "undefined" ? undefined : localStorage;
  } catch {
    return undefined;
  }
}

function cloneDefaults(): AppSettingsRecord {
  return { ...defaultAppSettings, ai: { ...defaultAppSettings.ai } };
}

/**
 * Absent key: an empty record (readers take each field's default). Text that is not a JSON
 * object: the defaults.
 */
export function loadAppSettings(): AppSettings {
  const text = storage()?.getItem(APP_SETTINGS_STORAGE_KEY) ?? null;
  if (text === null) return {};
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) {
      throw new TypeError("stored settings are not an object");
    }
    return withoutSecrets(parsed as AppSettings);
  } catch (error) {
    console.error("Failed to load app settings from localStorage:", error);
    return cloneDefaults();
  }
}

export function saveAppSettings(settings: AppSettings): void {
  storage()?.setItem(APP_SETTINGS_STORAGE_KEY, JSON.stringify(withoutSecrets(settings)));
}

/** The access key belongs to the keychain; a stray copy is never kept or written back. */
function withoutSecrets(settings: AppSettings): AppSettings {
  const ai = settings.ai as (Record<string, unknown> & AppSettings["ai"]) | undefined;
  if (!ai || typeof ai !== "object" || !("apiKey" in ai)) return settings;
  const { apiKey: _dropped, ...rest } = ai;
  return { ...settings, ai: rest };
}

/** The record with every missing field taken from the defaults. */
export function resolveAppSettings(settings: AppSettings | undefined): AppSettingsRecord {
  return {
    theme: settings?.theme ?? defaultAppSettings.theme,
    language: settings?.language ?? defaultAppSettings.language,
    ai: { ...defaultAppSettings.ai, ...settings?.ai },
  };
}

export function mergeAppSettings(
  current: AppSettings | undefined,
  partial: AppSettings,
): AppSettings {
  const base = current ?? cloneDefaults();
  const merged: AppSettings = { ...base, ...partial };
  if (partial.ai) merged.ai = { ...base.ai, ...partial.ai };
  return merged;
}
