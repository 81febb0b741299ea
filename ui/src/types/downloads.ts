export type DownloadStatus =
  | "pending"
  | "downloading"
  | "downloaded"
  | "installing"
  | "installed"
  | "failed"
  | "cancelled";

/** One download, with the back end's snake_case keys. */
export interface DownloadTask {
  id: string;
  urls: string[];
  current_url_index: number;
  url: string;
  target_path: string;
  filename: string;
  total_size: number;
  downloaded_size: number;
  status: DownloadStatus;
  progress: number;
  error_message: string | null;
  failed_urls: string[];
}

/** A version list entry; `lts` (Node.js) and `stable` (Nginx) only where the service has them. */
export interface ServiceVersion {
  version: string;
  date: string;
  lts?: boolean;
  stable?: boolean;
}

export interface VersionsData {
  versions: ServiceVersion[];
}
export interface InstalledData {
  installed: boolean;
}
export interface TaskData {
  task: DownloadTask | null;
}
export interface CancelledData {
  cancelled: boolean;
}
