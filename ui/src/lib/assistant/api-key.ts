// The assistant's access key, held in memory only. It is read from the keychain through the
// back end when it is needed and not loaded yet.
import { ipcGetAiApiKey } from "@/lib/commands/ai-key";

let loaded: string | null = null;

/** The settings dialog hands a key it saved (or null when removed) to the assistant here. */
export function rememberAiApiKey(apiKey: string | null): void {
  loaded = apiKey || null;
}

/** The key, or null when none is kept; a missing key is looked up again next time. */
export async function loadAiApiKey(): Promise<string | null> {
  if (loaded) return loaded;
  const reply = await ipcGetAiApiKey();
  loaded = reply.success ? reply.data?.apiKey || null : null;
  return loaded;
}
