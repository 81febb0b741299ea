import { Send, Square } from "lucide-react";
import type { KeyboardEvent } from "react";
import { Button } from "@/components/ui/button";

export function ChatInput(props: {
  value: string;
  onChange: (value: string) => void;
  onSend: () => void;
  onStop: () => void;
  enabled: boolean;
  isLoading: boolean;
  underWay: boolean;
}) {
  const { value, enabled, isLoading, underWay } = props;
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // Escape is handled for the whole panel while an answer is under way.
    if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    props.onSend();
  };
  return (
    <div className="border-t border-divider p-3">
      <div className="relative">
        <textarea
          rows={3}
          value={value}
          autoFocus={enabled}
          placeholder="请先在设置中配置AI服务..."
          disabled={!enabled || isLoading}
          aria-label="AI 输入"
          onChange={(event) => props.onChange(event.target.value)}
          onKeyDown={onKeyDown}
          className="block max-h-[200px] min-h-[80px] w-full resize-none rounded-md border border-divider bg-content2 p-2 pr-12 text-sm placeholder:text-muted focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-60"
        />
        <div className="absolute bottom-2 right-2">
          {underWay ? (
            <Button
              size="icon"
              title="中断AI输出"
              aria-label="中断AI输出"
              className="bg-danger hover:bg-danger/90"
              onClick={props.onStop}
            >
              <Square className="h-3.5 w-3.5" />
            </Button>
          ) : (
            <Button
              size="icon"
              title="发送消息"
              aria-label="发送消息"
              disabled={!enabled || value.trim() === ""}
              onClick={props.onSend}
            >
              <Send className="h-3.5 w-3.5" />
            </Button>
          )}
        </div>
      </div>
      {!enabled && (
        <div className="mt-2 text-xs text-warning">⚠️ AI功能未启用，请在设置中配置API后启用</div>
      )}
    </div>
  );
}
