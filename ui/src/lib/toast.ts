// Short notifications at the top centre of the window. The notification area's code is not
// part of the first view: what is said before it has arrived waits for it.
export type ToastKind = "success" | "error" | "info" | "warning";
type Sink = (kind: ToastKind, text: string) => void;

let sink: Sink | undefined;
const waiting: [ToastKind, string][] = [];

/** Called by the notification area once it listens; shows what waited, in order. */
export function attachToastSink(next: Sink): () => void {
  sink = next;
  for (const [kind, text] of waiting.splice(0)) next(kind, text);
  return () => {
    if (sink === next) sink = undefined;
  };
}

const show = (kind: ToastKind) => (text: string) => {
  if (sink) sink(kind, text);
  else waiting.push([kind, text]);
};

export const toast = {
  success: show("success"),
  error: show("error"),
  info: show("info"),
  warning: show("warning"),
};
