// The assistant's access key as the page holds it: in memory only, never in web-view storage.
let held: string | null = null;

export function heldAiApiKey(): string | null {
  return held;
}

/** Kept whenever the key is read from or saved to the keychain; null when there is none. */
export function holdAiApiKey(apiKey: string | null | undefined): void {
  held = apiKey || null;
}
