import { useCallback, useSyncExternalStore } from "react";
import { listenEvent, type BridgeEventName, type BridgeEvents } from "@/lib/bridge";

/** The latest payload of a back-end event, per event name, shared by every view. */
const latest = new Map<BridgeEventName, unknown>();
const subscribers = new Map<BridgeEventName, Set<() => void>>();
const unlisten = new Map<BridgeEventName, () => void>();

function subscribe(event: BridgeEventName, notify: () => void): () => void {
  let set = subscribers.get(event);
  if (!set) {
    set = new Set();
    subscribers.set(event, set);
    unlisten.set(
      event,
      listenEvent(event, (payload) => {
        latest.set(event, payload);
        subscribers.get(event)?.forEach((fn) => fn());
      }),
    );
  }
  set.add(notify);
  return () => {
    set.delete(notify);
    if (set.size === 0) {
      subscribers.delete(event);
      unlisten.get(event)?.();
      unlisten.delete(event);
    }
  };
}

/** Re-renders the view whenever the back end pushes `event`; undefined until the first one. */
export function useBridgeEvent<E extends BridgeEventName>(event: E): BridgeEvents[E] | undefined {
  const sub = useCallback((notify: () => void) => subscribe(event, notify), [event]);
  const get = useCallback(() => latest.get(event) as BridgeEvents[E] | undefined, [event]);
  return useSyncExternalStore(sub, get, get);
}
