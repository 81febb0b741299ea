// The assistant's access key is kept in the system keychain by the back end. The page holds it
// in memory only; the diagnostics records mask it by its key `apiKey`.
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetAiApiKey = withCommandLog("读取 AI 访问密钥", () =>
  invokeCommand("get_ai_api_key"),
);
export const ipcSetAiApiKey = withCommandLog("保存 AI 访问密钥", (args: { apiKey: string | null }) =>
  invokeCommand("set_ai_api_key", args),
);
