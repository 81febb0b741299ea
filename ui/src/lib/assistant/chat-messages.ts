// Chat messages as the assistant keeps them in the web view's storage.

export const CHAT_STORAGE_KEY = "quoma_ai_chat_messages_v1";

export type ChatRole = "user" | "assistant";

export interface ChatMessage {
  id: string;
  /** Local time of day when the message was added. */
  timestamp: string;
  role: ChatRole;
  content: string;
}

export function newChatMessageId(now = Date.now()): string {
  return `${now}-${Math.random().toString(36).slice(2, 11)}`;
}

export function newChatMessage(role: ChatRole, content: string): ChatMessage {
  const now = Date.now();
  return { id: newChatMessageId(now), timestamp: new Date(now).toLocaleTimeString(), role, content };
}

function isChatMessage(value: unknown): value is ChatMessage {
  if (value === null || typeof value !== "object") return false;
  const m = value as Record<string, unknown>;
  return (m.role === "user" || m.role === "assistant") && typeof m.content === "string";
}

/** The stored history; a missing or unreadable value gives an empty list. */
export function loadChatMessages(): ChatMessage[] {
  try {
    const text = localStorage.getItem(CHAT_STORAGE_KEY);
    if (text === null) return [];
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isChatMessage) : [];
  } catch {
    return [];
  }
}

export function storeChatMessages(messages: ChatMessage[]): void {
  try {
    localStorage.setItem(CHAT_STORAGE_KEY, JSON.stringify(messages));
  } catch {
    // A failing write leaves the list in memory as it is.
  }
}

export function removeChatMessages(): void {
  try {
    localStorage.removeItem(CHAT_STORAGE_KEY);
  } catch {
    // ignored, as a failing write
  }
}
