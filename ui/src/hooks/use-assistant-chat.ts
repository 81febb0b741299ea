// Asking the configured chat service and streaming its answer into the panel.
import { useCallback, useEffect, useRef, useState } from "react";
import { loadAiApiKey } from "@/lib/assistant/api-key";
import { buildChatRequest, chatBaseUrl, mayCarryKey } from "@/lib/assistant/chat-request";
import { readChatStream } from "@/lib/assistant/stream-lines";
import { toast } from "@/lib/toast";
import { addChatMessage, clearChatMessages, useChatStore } from "@/stores/chat-store";
import { useSettingsStore } from "@/stores/settings-store";

export interface StreamingReply {
  id: string;
  content: string;
  displayedContent: string;
  isTyping: boolean;
}

const HISTORY_WRITE_DELAY_MS = 300;
const INTERRUPT_HOLD_MS = 500;

function isAbort(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

function failureText(error: unknown): string {
  return error instanceof Error && error.message ? error.message : "未知错误";
}

export function useAssistantChat(scrollToBottom: () => void) {
  const [streamingReply, setStreamingReplyState] = useState<StreamingReply | null>(null);
  const streaming = useRef<StreamingReply | null>(null);
  const controller = useRef<AbortController | null>(null);
  const interrupted = useRef(false);
  const pendingWrite = useRef<ReturnType<typeof setTimeout> | null>(null);
  const isLoading = useChatStore((s) => s.isAIResponseLoading);
  const enabled = useSettingsStore((s) => s.appSettings?.ai?.enabled === true);

  const setStreamingReply = useCallback((next: StreamingReply | null) => {
    streaming.current = next;
    setStreamingReplyState(next);
  }, []);

  const cancelPendingWrite = () => {
    if (pendingWrite.current) clearTimeout(pendingWrite.current);
    pendingWrite.current = null;
  };

  const stop = useCallback(() => {
    interrupted.current = true;
    controller.current?.abort();
    // A stream that just ended has its answer waiting to be stored; this stop stores it instead.
    cancelPendingWrite();
    const partial = streaming.current?.content ?? "";
    if (partial.trim() !== "") addChatMessage("assistant", `${partial}\n\n[输出已中断]`);
    setStreamingReply(null);
    useChatStore.getState().setAIResponseLoading(false);
    setTimeout(() => {
      interrupted.current = false;
    }, INTERRUPT_HOLD_MS);
    toast.info("AI输出已中断");
  }, [setStreamingReply]);

  const underWay = isLoading || streamingReply !== null;

  const clear = useCallback(() => {
    if (useChatStore.getState().isAIResponseLoading || streaming.current) stop();
    clearChatMessages();
    toast.success("聊天记录已清空");
  }, [stop]);

  const streamAnswer = async (url: string, init: RequestInit, signal: AbortSignal) => {
    const response = await fetch(url, { ...init, signal });
    if (!response.ok) throw new Error(`API请求失败: ${response.status} ${response.statusText}`);
    if (!response.body) throw new Error("无法获取响应流");
    const id = String(Date.now());
    setStreamingReply({ id, content: "", displayedContent: "", isTyping: true });
    const reply = await readChatStream(
      response.body,
      () => interrupted.current,
      (text) => {
        setStreamingReply({ id, content: text, displayedContent: text, isTyping: true });
        scrollToBottom();
      },
    );
    if (interrupted.current) return;
    if (reply.trim() === "") {
      setStreamingReply(null);
      return;
    }
    setStreamingReply({ id, content: reply, displayedContent: reply, isTyping: false });
    pendingWrite.current = setTimeout(() => {
      pendingWrite.current = null;
      addChatMessage("assistant", reply);
      setStreamingReply(null);
    }, HISTORY_WRITE_DELAY_MS);
  };

  /** `taken` runs once the question is accepted, so that the caller empties the field. */
  const send = async (text: string, taken: () => void): Promise<void> => {
    const question = text.trim();
    if (question === "" || useChatStore.getState().isAIResponseLoading) return;
    const ai = useSettingsStore.getState().appSettings?.ai;
    const apiKey = ai?.enabled ? await loadAiApiKey() : null;
    if (!ai?.enabled || !apiKey) {
      toast.error("请先在设置中配置AI API");
      return;
    }
    if (!mayCarryKey(chatBaseUrl(ai))) {
      toast.error("AI 服务地址必须使用 https（本机地址除外），访问密钥不会以明文发送");
      return;
    }
    const history = useChatStore.getState().chatMessages;
    const { url, init } = buildChatRequest(ai, apiKey, history, question);
    taken();
    addChatMessage("user", question);
    scrollToBottom();
    useChatStore.getState().setAIResponseLoading(true);
    interrupted.current = false;
    const mine = new AbortController();
    controller.current = mine;
    try {
      await streamAnswer(url, init, mine.signal);
    } catch (error) {
      if (isAbort(error) || mine.signal.aborted) {
        console.log("AI请求被用户中断");
      } else {
        console.error("AI API调用失败:", error);
        setStreamingReply(null);
        addChatMessage("assistant", `抱歉，AI服务暂时不可用：${failureText(error)}`);
        toast.error("AI请求失败，请检查API配置");
      }
    } finally {
      if (controller.current === mine) {
        controller.current = null;
        useChatStore.getState().setAIResponseLoading(false);
      }
    }
  };

  // The view going away (a page reload) ends a running request.
  useEffect(
    () => () => {
      controller.current?.abort();
      cancelPendingWrite();
    },
    [],
  );

  return { send, stop, clear, streamingReply, isLoading, underWay, enabled };
}
