// Reply envelopes. The page reads every reply by key.

/** `CommandResponse`, `EnvironmentCommandResult`, `ServiceDataResult` and the configuration replies. */
export interface CommandResponse<T = unknown> {
  success: boolean;
  message: string;
  data: T | null;
}

/** `ServiceResult` and failure objects: `data` may be left out. */
export interface LooseResponse<T = unknown> {
  success: boolean;
  message?: string;
  data?: T | null;
}

/** `open_terminal`, `open_system_env_settings`, `toggle_dev_tools`, `quit_app`. */
export interface ShortResponse {
  success: boolean;
  message: string;
}

export type EmptyObject = Record<string, never>;
