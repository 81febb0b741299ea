import { useEffect, useRef } from "react";
import { listenEvent } from "@/lib/bridge";
import type { MongodbInitProgress } from "@/types/services";

/** Hands each "mongodb-init-progress" payload to the page while it is shown. */
export function useMongoDBInitProgress(onProgress: (progress: MongodbInitProgress) => void): void {
  const latest = useRef(onProgress);
  latest.current = onProgress;
  useEffect(
    () =>
      listenEvent("mongodb-init-progress", (payload) => {
        if (payload && typeof payload.step === "string" && typeof payload.message === "string") {
          latest.current(payload);
        }
      }),
    [],
  );
}
