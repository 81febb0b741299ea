import type { ServiceData } from "@/types/records";
import type { CaInitOptions, IssueRequest } from "@/types/web";
import { invokeCommand } from "../bridge";
import { withCommandLog } from "../command-log";

export type { CaInitOptions, IssueRequest };

const sa = (environmentId: string, serviceData: ServiceData) => ({ environmentId, serviceData });

export const ipcCheckCaInitialized = withCommandLog("检查 CA 是否已初始化", (environmentId: string) =>
  invokeCommand("check_ca_initialized", { environmentId }),
);
export const ipcInitializeCa = withCommandLog(
  "初始化 CA",
  (environmentId: string, serviceData: ServiceData, options: CaInitOptions) =>
    invokeCommand("initialize_ca", { ...sa(environmentId, serviceData), ...options }),
);
export const ipcGetCaInfo = withCommandLog("获取 CA 信息", (e: string, sd: ServiceData) =>
  invokeCommand("get_ca_info", sa(e, sd)),
);
export const ipcIssueCertificate = withCommandLog(
  "签发证书",
  (environmentId: string, serviceData: ServiceData, request: IssueRequest) => invokeCommand("issue_certificate", { ...sa(environmentId, serviceData), ...request }),
);
export const ipcListCertificates = withCommandLog("列出所有证书", (e: string, sd: ServiceData) =>
  invokeCommand("list_certificates", sa(e, sd)),
);
export const ipcDeleteCertificate = withCommandLog(
  "删除证书",
  (e: string, sd: ServiceData, domain: string) =>
    invokeCommand("delete_certificate", { ...sa(e, sd), domain }),
);
export const ipcExportCaCertificate = withCommandLog("导出 CA 证书", (e: string, sd: ServiceData) =>
  invokeCommand("export_ca_certificate", sa(e, sd)),
);
export const ipcCheckCaInstalled = withCommandLog(
  "检查 CA 证书是否已安装到系统",
  (environmentId: string) => invokeCommand("check_ca_installed", { environmentId }),
);
