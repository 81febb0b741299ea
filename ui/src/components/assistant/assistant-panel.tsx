// The assistant chat panel on the right of the frame. Its view lives as long as the page, so a
// running answer goes on while the panel is closed.
import { Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type UIEvent } from "react";
import { Button } from "@/components/ui/button";
import { useAssistantChat } from "@/hooks/use-assistant-chat";
import { useChatStore } from "@/stores/chat-store";
import { useUiStore } from "@/stores/ui-store";
import { ChatInput } from "./chat-input";
import { ChatMessageList } from "./chat-message-list";

export function AssistantPanel() {
  const setAIPanelOpen = useUiStore((s) => s.setAIPanelOpen);
  const isAIPanelOpen = useUiStore((s) => s.isAIPanelOpen);
  const messages = useChatStore((s) => s.chatMessages);
  const [input, setInput] = useState("");
  const listRef = useRef<HTMLDivElement>(null);
  const scrollPaused = useRef(false);
  const lastScrollTop = useRef(0);

  // Runs after the next render, so that the newest bubble is already drawn.
  const scrollToBottom = useCallback(() => {
    setTimeout(() => {
      const list = listRef.current;
      if (!list || scrollPaused.current) return;
      list.scrollTop = list.scrollHeight;
    }, 0);
  }, []);
  const chat = useAssistantChat(scrollToBottom);
  const { underWay, stop } = chat;

  useEffect(scrollToBottom, [messages.length, scrollToBottom]);

  const onScroll = (event: UIEvent<HTMLDivElement>) => {
    const list = event.currentTarget;
    if (list.scrollHeight - list.scrollTop - list.clientHeight <= 5) scrollPaused.current = false;
    else if (list.scrollTop < lastScrollTop.current) scrollPaused.current = true;
    lastScrollTop.current = list.scrollTop;
  };

  // The field is disabled while loading and cannot take keys, so Escape is caught for the page.
  useEffect(() => {
    if (!underWay || !isAIPanelOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      stop();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [underWay, isAIPanelOpen, stop]);

  const send = () =>
    void chat.send(input, () => {
      setInput("");
      scrollPaused.current = false;
    });

  return (
    <div className="flex h-full flex-col" data-testid="assistant-panel">
      <div className="flex items-center gap-2 border-b border-divider px-2 py-2">
        <Button variant="ghost" size="icon" aria-label="close" onClick={() => setAIPanelOpen(false)}>
          <X className="h-4 w-4" />
        </Button>
        <div className="flex-1 text-sm font-semibold">AI 助手</div>
        <Button
          variant="ghost"
          size="icon"
          title={underWay ? "中断AI输出并清空" : "清空聊天记录"}
          aria-label={underWay ? "中断AI输出并清空" : "清空聊天记录"}
          disabled={messages.length === 0 && !underWay}
          onClick={chat.clear}
        >
          <Trash2 className="h-4 w-4" />
        </Button>
      </div>
      {underWay && (
        <div className="flex items-center gap-2 border-b border-divider px-3 py-1.5 text-xs text-muted">
          <span className="h-2 w-2 animate-pulse rounded-full bg-primary" />
          <span>{chat.isLoading && !chat.streamingReply ? "AI正在思考..." : "AI正在回复..."}</span>
          <span className="ml-auto">按Esc键或点击中断按钮可中断</span>
        </div>
      )}
      <ChatMessageList
        ref={listRef}
        messages={messages}
        streamingReply={chat.streamingReply}
        isLoading={chat.isLoading}
        onScroll={onScroll}
      />
      <ChatInput
        value={input}
        onChange={setInput}
        onSend={send}
        onStop={stop}
        enabled={chat.enabled}
        isLoading={chat.isLoading}
        underWay={underWay}
      />
    </div>
  );
}
