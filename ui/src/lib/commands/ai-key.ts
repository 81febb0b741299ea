// The assistant's access key is kept in the system keychain by the back end. The page holds it
// in memory only; the diagnostics records mask it by its key `apiKey`.
import { holdAiApiKey } from "../ai-key-memory";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export const ipcGetAiApiKey = withCommandLog("读取 AI 访问密钥", () =>
  invokeCommand("get_ai_api_key"),
);
// A saved key replaces the one in memory, so the assistant never sends a stale key.
export const ipcSetAiApiKey = withCommandLog(
  "保存 AI 访问密钥",
  async (args: { apiKey: string | null }) => {
    const reply = await invokeCommand("set_ai_api_key", args);
    if (reply.success) holdAiApiKey(args.apiKey);
    return reply;
  },
);
