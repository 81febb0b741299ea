// @vitest-environment jsdom
// The panel against a real chat-completions stand-in on 127.0.0.1 speaking server-sent events.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { rememberAiApiKey } from "@/lib/assistant/api-key";
import { ipcSetAiApiKey } from "@/lib/commands/ai-key";
import { CHAT_STORAGE_KEY } from "@/lib/assistant/chat-messages";
import { toast } from "@/lib/toast";
import { useChatStore } from "@/stores/chat-store";
import { useSettingsStore } from "@/stores/settings-store";
import { useUiStore } from "@/stores/ui-store";
import { resetPage, useFakeHost } from "@/test/reset";
import type { FakeHost } from "@/lib/fake-host";
import { AssistantPanel } from "./assistant-panel";

// Waits are generous: the suite also runs on a loaded machine.
configure({ asyncUtilTimeout: 5000 });

vi.mock("@/lib/toast", () => ({
  toast: { success: vi.fn(), error: vi.fn(), info: vi.fn(), warning: vi.fn() },
}));

type Handler = (req: IncomingMessage, res: ServerResponse, body: string) => void;
let handler: Handler;
let server: Server;
let baseUrl: string;
const requests: { headers: IncomingMessage["headers"]; body: string }[] = [];

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (c: Buffer) => (body += c.toString()));
    req.on("end", () => {
      requests.push({ headers: req.headers, body });
      handler(req, res, body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
});
afterAll(() => {
  server.closeAllConnections();
  server.close();
});

const chunk = (content: string) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

function sse(res: ServerResponse) {
  res.writeHead(200, { "Content-Type": "text/event-stream" });
}

function streamWhole(...parts: string[]): Handler {
  return (_req, res) => {
    sse(res);
    for (const part of parts) res.write(chunk(part));
    res.end("data: [DONE]\n\n");
  };
}

const stored = () => JSON.parse(localStorage.getItem(CHAT_STORAGE_KEY) ?? "[]") as { role: string; content: string }[];
const field = () => screen.getByLabelText("AI 输入") as HTMLTextAreaElement;

function ask(question: string) {
  fireEvent.change(field(), { target: { value: question } });
  fireEvent.keyDown(field(), { key: "Enter" });
}

describe("assistant panel", () => {
  let host: FakeHost;
  beforeEach(() => {
    resetPage();
    vi.clearAllMocks();
    requests.length = 0;
    rememberAiApiKey(null);
    for (const m of ["log", "debug", "info", "error"] as const) vi.spyOn(console, m).mockImplementation(() => {});
    host = useFakeHost({ get_ai_api_key: () => ({ success: true, message: "", data: { apiKey: "sk-test" } }) });
    useSettingsStore.setState({ appSettings: { ai: { enabled: true, baseUrl, model: "m1" } } });
    useUiStore.setState({ isAIPanelOpen: true });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("streams an answer, sends the whole history with the key as bearer token, and stores the answer", async () => {
    useChatStore.setState({
      chatMessages: [{ id: "1", timestamp: "t", role: "assistant", content: "抱歉，AI服务暂时不可用：x" }],
    });
    handler = streamWhole("你好", "，**世界**");
    render(<AssistantPanel />);
    ask("  问题  ");
    await waitFor(() => expect(field().value).toBe(""));
    await waitFor(() => expect(stored().at(-1)).toMatchObject({ role: "assistant", content: "你好，**世界**" }));
    expect(screen.queryByTestId("streaming-reply")).toBeNull();
    expect(screen.getByText("世界").tagName).toBe("STRONG");

    const [request] = requests;
    expect(request?.headers.authorization).toBe("Bearer sk-test");
    expect(request?.headers["content-type"]).toBe("application/json; charset=utf-8");
    const body = JSON.parse(request!.body) as { model: string; stream: boolean; messages: { role: string; content: string }[] };
    expect(body).toMatchObject({ model: "m1", stream: true, temperature: 0.7, max_tokens: 3000 });
    expect(body.messages.map((m) => m.role)).toEqual(["system", "assistant", "user"]);
    expect(body.messages.at(-1)?.content).toBe("问题");
    expect(host.calls.filter((c) => c.command === "get_ai_api_key")).toHaveLength(1);
  });

  it("Escape mid-stream stops it and keeps the partial answer marked as interrupted", async () => {
    handler = (_req, res) => {
      sse(res);
      res.write(chunk("部分回答"));
      // never ends on its own
    };
    render(<AssistantPanel />);
    ask("问题");
    await screen.findByText("部分回答");
    expect(screen.getByText("AI正在回复...")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(useChatStore.getState().isAIResponseLoading).toBe(false));
    expect(stored().at(-1)?.content).toBe("部分回答\n\n[输出已中断]");
    expect(toast.info).toHaveBeenCalledWith("AI输出已中断");
    expect(screen.queryByTestId("streaming-reply")).toBeNull();
  });

  it("a 401 shows its error as an answer and a notification", async () => {
    handler = (_req, res) => {
      res.writeHead(401, "Unauthorized");
      res.end();
    };
    render(<AssistantPanel />);
    ask("问题");
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("AI请求失败，请检查API配置"));
    expect(stored().at(-1)?.content).toBe("抱歉，AI服务暂时不可用：API请求失败: 401 Unauthorized");
  });

  it("a stream without content adds nothing and leaves no bubble", async () => {
    handler = streamWhole();
    render(<AssistantPanel />);
    ask("问题");
    await waitFor(() => expect(requests).toHaveLength(1));
    await waitFor(() => expect(useChatStore.getState().isAIResponseLoading).toBe(false));
    expect(stored().map((m) => m.role)).toEqual(["user"]);
    expect(screen.queryByTestId("streaming-reply")).toBeNull();
  });

  /** Asks "问题" with faked timers and a fetch stand-in that streams "完整回答" whole; returns once it shows. */
  async function answerWholeWithFakeTimers() {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(globalThis, "fetch").mockResolvedValue(
      new Response(chunk("完整回答") + "data: [DONE]\n\n", { status: 200 }),
    );
    render(<AssistantPanel />);
    ask("问题");
    for (let i = 0; i < 20 && !screen.queryByText("完整回答"); i++) {
      await act(() => vi.advanceTimersByTimeAsync(0));
    }
  }

  // Timers are faked here, so the 300 ms between the stream's end and the history write are
  // exact; the answer comes from a fetch stand-in instead of the server.
  it.each(["stop", "clear"])("a %s right after the stream ended cancels the pending history write", async (action) => {
    await answerWholeWithFakeTimers();
    expect(useChatStore.getState().isAIResponseLoading).toBe(false);
    expect(screen.getByTestId("streaming-reply").textContent).toContain("完整回答");
    await act(() => vi.advanceTimersByTimeAsync(200));
    fireEvent.click(screen.getByLabelText(action === "stop" ? "中断AI输出" : "中断AI输出并清空"));
    await act(() => vi.advanceTimersByTimeAsync(1000));
    const contents = useChatStore.getState().chatMessages.map((m) => m.content);
    expect(contents).toEqual(action === "stop" ? ["问题", "完整回答\n\n[输出已中断]"] : []);
    expect(stored().map((m) => m.content)).toEqual(contents);
  });

  it("without the stop, the finished answer is stored 300 ms after the stream ended", async () => {
    await answerWholeWithFakeTimers();
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(stored().map((m) => m.role)).toEqual(["user"]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(stored().map((m) => m.content)).toEqual(["问题", "完整回答"]);
    expect(screen.queryByTestId("streaming-reply")).toBeNull();
  });

  it("a key saved in the settings replaces the one in memory", async () => {
    handler = streamWhole("好");
    render(<AssistantPanel />);
    ask("一");
    await waitFor(() => expect(stored().at(-1)?.content).toBe("好"));
    await ipcSetAiApiKey({ apiKey: "sk-new" });
    ask("二");
    await waitFor(() => expect(requests).toHaveLength(2));
    expect(requests.map((r) => r.headers.authorization)).toEqual(["Bearer sk-test", "Bearer sk-new"]);
    expect(host.calls.filter((c) => c.command === "get_ai_api_key")).toHaveLength(1);
  });

  it("without an access key nothing is sent", async () => {
    host.script.get_ai_api_key = () => ({ success: true, message: "", data: { apiKey: null } });
    render(<AssistantPanel />);
    ask("问题");
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith("请先在设置中配置AI API"));
    expect(useChatStore.getState().chatMessages).toEqual([]);
    expect(field().value).toBe("问题");
  });

  it("never sends the key in the clear to another machine", async () => {
    useSettingsStore.setState({ appSettings: { ai: { enabled: true, baseUrl: "http://api.example.com/v1" } } });
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    render(<AssistantPanel />);
    ask("问题");
    await waitFor(() => expect(toast.error).toHaveBeenCalled());
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(useChatStore.getState().chatMessages).toEqual([]);
  });

  it("disabled: field and send button disabled, warning shown", () => {
    useSettingsStore.setState({ appSettings: { ai: { enabled: false } } });
    render(<AssistantPanel />);
    expect(field().disabled).toBe(true);
    expect((screen.getByLabelText("发送消息") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("⚠️ AI功能未启用，请在设置中配置API后启用")).toBeTruthy();
  });

  it("an answer holding a script element shows it as text", async () => {
    handler = streamWhole("<script>window.__ran = true</script>");
    const { container } = render(<AssistantPanel />);
    ask("问题");
    await waitFor(() => expect(stored().at(-1)?.role).toBe("assistant"));
    expect(container.querySelector("script")).toBeNull();
    expect(screen.getByText("<script>window.__ran = true</script>")).toBeTruthy();
  });
});
