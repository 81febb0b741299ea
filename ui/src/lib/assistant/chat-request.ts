// The chat-completions request of one question.
import type { AppSettings } from "@/types/app-settings";
import type { ChatMessage } from "./chat-messages";

export const DEFAULT_CHAT_BASE_URLS = {
  openai: "https://api.openai.com/v1",
  deepseek: "https://api.deepseek.com/v1",
} as const;

export const SYSTEM_PROMPT =
  "你是一个专业的游戏资源助手，专门帮助用户分析和修改各种游戏资源。请用清晰、准确的中文回答，并在适当时提供具体的代码示例。" +
  "\n\n" +
  "请基于这个游戏资源的内容来回答用户的问题，提供准确的配置建议和解释。";

export function chatBaseUrl(ai: AppSettings["ai"]): string {
  if (ai?.baseUrl) return ai.baseUrl;
  return ai?.provider === "deepseek" ? DEFAULT_CHAT_BASE_URLS.deepseek : DEFAULT_CHAT_BASE_URLS.openai;
}

const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/** The access key travels only over https, or in the clear to this machine. */
export function mayCarryKey(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return true;
  return url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
}

export function buildChatRequest(
  ai: AppSettings["ai"],
  apiKey: string,
  history: ChatMessage[],
  question: string,
): { url: string; init: RequestInit } {
  const messages = [
    { role: "system", content: SYSTEM_PROMPT },
    ...history.map(({ role, content }) => ({ role, content })),
    { role: "user", content: question },
  ];
  return {
    url: `${chatBaseUrl(ai)}/chat/completions`,
    init: {
      method: "POST",
      headers: {
        "Content-Type": "application/json; charset=utf-8",
        Authorization: `Bearer ${apiKey}`,
      },
      body: JSON.stringify({
        model: ai?.model || "gpt-3.5-turbo",
        messages,
        temperature: 0.7,
        max_tokens: 3000,
        stream: true,
        top_p: 0.9,
        frequency_penalty: 0.1,
        presence_penalty: 0.1,
      }),
    },
  };
}
