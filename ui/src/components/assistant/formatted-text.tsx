import { useMemo, type MouseEvent } from "react";
import { formatAssistantText, isWebAddress } from "@/lib/assistant/mini-markdown";
import { hostWindow } from "@/lib/bridge";

/** An assistant answer: escaped text with the mini-markdown tags; links open outside the page. */
export function FormattedText({ text }: { text: string }) {
  const html = useMemo(() => formatAssistantText(text), [text]);
  const openLink = (event: MouseEvent<HTMLDivElement>) => {
    const anchor = (event.target as HTMLElement).closest("a");
    if (!anchor) return;
    event.preventDefault();
    const href = anchor.getAttribute("href") ?? "";
    if (isWebAddress(href)) {
      hostWindow.openUrl(href).catch((error: unknown) => console.error(error));
    }
  };
  return (
    <div className="chat-md break-words text-sm" onClick={openLink} dangerouslySetInnerHTML={{ __html: html }} />
  );
}
