import { Bot } from "lucide-react";
import { forwardRef, type ReactNode, type UIEvent } from "react";
import { Spinner } from "@/components/ui/spinner";
import type { ChatMessage } from "@/lib/assistant/chat-messages";
import type { StreamingReply } from "@/hooks/use-assistant-chat";
import { cn } from "@/lib/cn";
import { FormattedText } from "./formatted-text";

function Bubble({ mine, children }: { mine: boolean; children: ReactNode }) {
  return (
    <div className={cn("flex", mine ? "justify-end" : "justify-start")}>
      <div
        className={cn(
          "max-w-[80%] rounded-lg px-3 py-2",
          mine ? "bg-primary text-white" : "bg-content3 text-foreground",
        )}
      >
        {children}
      </div>
    </div>
  );
}

const Stamp = ({ children }: { children: ReactNode }) => (
  <div className="mt-1 text-[10px] opacity-70">{children}</div>
);

export const ChatMessageList = forwardRef<
  HTMLDivElement,
  {
    messages: ChatMessage[];
    streamingReply: StreamingReply | null;
    isLoading: boolean;
    onScroll: (event: UIEvent<HTMLDivElement>) => void;
  }
>(function ChatMessageList({ messages, streamingReply, isLoading, onScroll }, ref) {
  return (
    <div ref={ref} onScroll={onScroll} className="flex-1 space-y-3 overflow-y-auto p-3" data-testid="chat-messages">
      {messages.length === 0 && !streamingReply && !isLoading ? (
        <div className="flex h-full flex-col items-center justify-center gap-2 text-muted">
          <Bot className="h-10 w-10" />
          <div className="text-sm font-semibold">AI 配置助手</div>
          <p />
        </div>
      ) : (
        messages.map((message) => (
          <Bubble key={message.id} mine={message.role === "user"}>
            {message.role === "user" ? (
              <div className="whitespace-pre-wrap break-words text-sm">{message.content}</div>
            ) : (
              <FormattedText text={message.content} />
            )}
            <Stamp>{message.timestamp}</Stamp>
          </Bubble>
        ))
      )}
      {streamingReply && (
        <Bubble mine={false}>
          <div data-testid="streaming-reply">
            <FormattedText text={streamingReply.displayedContent} />
            {streamingReply.isTyping && <span className="ml-0.5 inline-block h-4 w-1.5 animate-pulse bg-foreground align-middle" />}
          </div>
          <Stamp>{streamingReply.isTyping ? "正在输入..." : new Date().toLocaleTimeString()}</Stamp>
        </Bubble>
      )}
      {isLoading && !streamingReply && (
        <Bubble mine={false}>
          <div className="flex items-center gap-2 text-sm">
            <Spinner className="h-4 w-4 border-2" />
            AI正在思考...
          </div>
        </Bubble>
      )}
    </div>
  );
});
