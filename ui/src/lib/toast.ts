// Short notifications at the top centre of the window.
import { toast as sonnerToast } from "sonner";

export const toast = {
  success: (text: string) => sonnerToast.success(text),
  error: (text: string) => sonnerToast.error(text),
  info: (text: string) => sonnerToast.info(text),
  warning: (text: string) => sonnerToast.warning(text),
};
