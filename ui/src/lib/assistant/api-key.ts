// The access key for the assistant: the one in memory, else read from the keychain through the
// back end. Saving a key through `ipcSetAiApiKey` replaces the one in memory.
import { heldAiApiKey, holdAiApiKey } from "@/lib/ai-key-memory";
import { ipcGetAiApiKey } from "@/lib/commands/ai-key";

export { holdAiApiKey as rememberAiApiKey };

/** The key, or null when none is kept; a missing key is looked up again next time. */
export async function loadAiApiKey(): Promise<string | null> {
  const held = heldAiApiKey();
  if (held) return held;
  const reply = await ipcGetAiApiKey();
  holdAiApiKey(reply.success ? reply.data?.apiKey : null);
  return heldAiApiKey();
}
