import { useEffect } from "react";
import { runStartup } from "@/lib/startup";

/** Runs the start-up sequence once when the page has loaded. */
export function useStartup(): void {
  useEffect(() => {
    void runStartup();
  }, []);
}
