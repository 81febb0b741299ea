// Opening the assistant panel widens the window by the panel's share, closing it narrows the
// window again, so that the other panels keep their widths.

export interface AiResizeInput {
  /** Window width and height in logical units. */
  width: number;
  height: number;
  /** The widest the window may be: the screen's work area. */
  maxWidth: number;
  /** How much opening the panel widened the window, when it did; closing gives back no more. */
  grownBy?: number;
  /** Recorded assistant and left panel sizes, percent of the window width. */
  aiPercent: number;
  leftPercent: number;
  opening: boolean;
}

export interface AiResizePlan {
  width: number;
  /** How much wider than before (0 when narrower or kept). */
  grownBy: number;
  height: number;
  left: number;
  center: number;
  ai: number;
}

const MIN_CENTER = 20;

export function planAiPanelResize(input: AiResizeInput): AiResizePlan {
  const share = input.aiPercent / 100;
  let width: number;
  if (input.opening) {
    // Widened by the panel's share, but never past the screen's edge: what the screen lacks
    // comes out of the centre.
    width = Math.min(input.width / (1 - share), Math.max(input.width, input.maxWidth));
  } else {
    const extra = input.width * share;
    width = input.width - Math.min(extra, input.grownBy ?? extra);
  }
  const ai = input.opening ? input.aiPercent : 0;
  const keptLeft = ((input.width * input.leftPercent) / 100 / width) * 100;
  const left = Math.max(0, Math.min(keptLeft, 100 - ai - MIN_CENTER));
  const grownBy = Math.max(0, width - input.width);
  return { width, grownBy, height: input.height, left, center: 100 - left - ai, ai };
}
