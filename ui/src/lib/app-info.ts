export const APP_NAME = "Quoma";
export const APP_VERSION = __APP_VERSION__;
/** Product name, two blanks, "v" and the page's version. */
export const WINDOW_TITLE = `${APP_NAME}  v${APP_VERSION}`;
/** Opened by the welcome screen's badge and its "Documentation" tile. */
export const PROJECT_URL = "https://github.com/quoma-dev/quoma";
