// Short notifications at the top centre of the window. The notification area's code is not
// part of the first view: what is said before it has arrived waits for it.
export type ToastKind = "success" | "error" | "info" | "warning";
/** `reason`, when given, shows beneath the text: why a step failed, in the back end's words. */
type Sink = (kind: ToastKind, text: string, reason?: string) => void;

let sink: Sink | undefined;
const waiting: [ToastKind, string, string | undefined][] = [];

/** Called by the notification area once it listens; shows what waited, in order. */
export function attachToastSink(next: Sink): () => void {
  sink = next;
  for (const [kind, text, reason] of waiting.splice(0)) next(kind, text, reason);
  return () => {
    if (sink === next) sink = undefined;
  };
}

/** The reason without a repeat of the title in front ("打开终端失败: …" beneath "打开终端失败"). */
function reasonBeneath(text: string, reason: string | undefined): string | undefined {
  let rest = reason?.trim() ?? "";
  for (const sep of [": ", "：", ":"]) {
    if (rest.startsWith(text + sep)) rest = rest.slice(text.length + sep.length).trim();
  }
  return rest === "" || rest === text ? undefined : rest;
}

const show = (kind: ToastKind) => (text: string, reason?: string) => {
  const beneath = reasonBeneath(text, reason);
  if (sink) sink(kind, text, beneath);
  else waiting.push([kind, text, beneath]);
};

export const toast = {
  success: show("success"),
  error: show("error"),
  info: show("info"),
  warning: show("warning"),
};
