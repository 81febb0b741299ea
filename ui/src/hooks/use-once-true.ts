import { useState } from "react";

/** True from the first render where `flag` is true on: a part drawn once stays drawn. */
export function useOnceTrue(flag: boolean): boolean {
  const [seen, setSeen] = useState(flag);
  if (flag && !seen) setSeen(true);
  return seen || flag;
}
