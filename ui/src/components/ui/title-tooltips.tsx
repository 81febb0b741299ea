// Tooltips for every element with a title, drawn by the page. The window does not show the
// web view's own tooltips: those are separate windows that stay above the page's dialogs and
// menus (the add button's tooltip covered the menu it had opened).
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { cn } from "@/lib/cn";

const SHOW_DELAY_MS = 600;
const GAP = 6;
const OVERLAYS = '[role="dialog"], [role="alertdialog"], [role="menu"], [role="listbox"]';

interface Tip {
  text: string;
  anchor: DOMRect;
  /** Drawn above the dialog or menu the element belongs to. */
  onOverlay: boolean;
}

export function TitleTooltips() {
  const [tip, setTip] = useState<Tip | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let target: Element | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hide = () => {
      clearTimeout(timer);
      setTip(null);
    };
    const over = (event: PointerEvent) => {
      const element = event.target instanceof Element ? event.target.closest("[title]") : null;
      if (element === target) return;
      hide();
      target = element;
      if (!element) return;
      timer = setTimeout(() => {
        const text = element.getAttribute("title")?.trim();
        if (!text || !element.isConnected) return;
        const overlay = element.closest(OVERLAYS);
        // An open dialog or menu covers the page: nothing under it gets a tooltip.
        if (!overlay && document.querySelector(OVERLAYS)) return;
        setTip({ text, anchor: element.getBoundingClientRect(), onOverlay: overlay !== null });
      }, SHOW_DELAY_MS);
    };
    // A press, a key or a scroll ends the tooltip; it comes back only after the pointer
    // has left the element.
    const dismiss = () => hide();
    document.addEventListener("pointerover", over, true);
    document.addEventListener("pointerdown", dismiss, true);
    document.addEventListener("keydown", dismiss, true);
    document.addEventListener("scroll", dismiss, true);
    window.addEventListener("blur", dismiss);
    return () => {
      hide();
      document.removeEventListener("pointerover", over, true);
      document.removeEventListener("pointerdown", dismiss, true);
      document.removeEventListener("keydown", dismiss, true);
      document.removeEventListener("scroll", dismiss, true);
      window.removeEventListener("blur", dismiss);
    };
  }, []);

  // Below the element when it fits, else above; always inside the window.
  useLayoutEffect(() => {
    const el = box.current;
    if (!tip || !el) return;
    const { width, height } = el.getBoundingClientRect();
    const a = tip.anchor;
    const left = Math.min(Math.max(4, a.left + a.width / 2 - width / 2), window.innerWidth - width - 4);
    const below = a.bottom + GAP + height <= window.innerHeight;
    const top = below ? a.bottom + GAP : Math.max(4, a.top - GAP - height);
    el.style.left = `${left}px`;
    el.style.top = `${top}px`;
    el.style.visibility = "visible";
  }, [tip]);

  if (!tip) return null;
  return (
    <div
      ref={box}
      role="tooltip"
      style={{ left: 0, top: 0, visibility: "hidden" }}
      className={cn(
        "pointer-events-none fixed max-w-xs rounded-md border border-divider bg-content1 px-2 py-1 text-xs text-foreground",
        tip.onOverlay ? "z-[60]" : "z-30",
      )}
      data-testid="title-tooltip"
    >
      {tip.text}
    </div>
  );
}
