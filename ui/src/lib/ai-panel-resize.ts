// Opening the assistant panel widens the window by the panel's share, closing it narrows the
// window again, so that the other panels keep their widths.

export interface AiResizeInput {
  /** Window width and height in logical units. */
  width: number;
  height: number;
  /** Recorded assistant and left panel sizes, percent of the window width. */
  aiPercent: number;
  leftPercent: number;
  opening: boolean;
}

export interface AiResizePlan {
  width: number;
  height: number;
  left: number;
  center: number;
  ai: number;
}

export function planAiPanelResize(input: AiResizeInput): AiResizePlan {
  const share = input.aiPercent / 100;
  const extra = input.opening ? (input.width * share) / (1 - share) : input.width * share;
  const width = input.opening ? input.width + extra : input.width - extra;
  const left = ((input.width * input.leftPercent) / 100 / width) * 100;
  const ai = input.opening ? input.aiPercent : 0;
  return { width, height: input.height, left, center: 100 - left - ai, ai };
}
