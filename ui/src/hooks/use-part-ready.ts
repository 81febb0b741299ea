import { useEffect, useState } from "react";
import type { LazyPart } from "@/lib/lazy-part";

/**
 * Fetches `part` after the first render and tells when its code is in. A caller that waits
 * for this instead of suspending keeps what it shows meanwhile, and React's delay before
 * revealing suspended content never applies.
 */
export function usePartReady<P extends object>(part: LazyPart<P>): boolean {
  const [ready, setReady] = useState(part.isLoaded);
  useEffect(() => {
    if (ready) return;
    let live = true;
    part.preload().then(
      () => live && setReady(true),
      (error: unknown) => console.error("页面部件加载失败:", error),
    );
    return () => {
      live = false;
    };
  }, [part, ready]);
  return ready;
}
