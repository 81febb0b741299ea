// The assistant's chat history (kept in the web view's storage) and whether a question is
// being answered.
import { create } from "zustand";
import {
  loadChatMessages,
  newChatMessage,
  removeChatMessages,
  storeChatMessages,
  type ChatMessage,
  type ChatRole,
} from "@/lib/assistant/chat-messages";

interface ChatState {
  chatMessages: ChatMessage[];
  isAIResponseLoading: boolean;
  setAIResponseLoading: (value: boolean) => void;
}

export const useChatStore = create<ChatState>()((set) => ({
  chatMessages: loadChatMessages(),
  isAIResponseLoading: false,
  setAIResponseLoading: (isAIResponseLoading) => set({ isAIResponseLoading }),
}));

export function addChatMessage(role: ChatRole, content: string): ChatMessage {
  const message = newChatMessage(role, content);
  const chatMessages = [...useChatStore.getState().chatMessages, message];
  useChatStore.setState({ chatMessages });
  storeChatMessages(chatMessages);
  return message;
}

export function clearChatMessages(): void {
  useChatStore.setState({ chatMessages: [] });
  removeChatMessages();
}
