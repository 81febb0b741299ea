// The certificate page's commands; each writes its reply to the developer console and returns it.
import {
  type CaInitOptions,
  ipcCheckCaInitialized,
  ipcCheckCaInstalled,
  ipcDeleteCertificate,
  ipcExportCaCertificate,
  ipcGetCaInfo,
  ipcInitializeCa,
  ipcIssueCertificate,
  ipcListCertificates,
  type IssueRequest,
} from "./commands/certificates";
import { replyLogger } from "./page-console";
import type { ServiceData } from "@/types/records";

const logged = replyLogger((name) => `[hooks/ssl] ${name} 响应:`);

type Sd = ServiceData;

export const sslActions = {
  checkCAInitialized: logged("checkCAInitialized", (e: string) => ipcCheckCaInitialized(e)),
  initializeCA: logged("initializeCA", (e: string, sd: Sd, options: CaInitOptions) =>
    ipcInitializeCa(e, sd, options),
  ),
  getCAInfo: logged("getCAInfo", (e: string, sd: Sd) => ipcGetCaInfo(e, sd)),
  issueCertificate: logged("issueCertificate", (e: string, sd: Sd, request: IssueRequest) =>
    ipcIssueCertificate(e, sd, request),
  ),
  listCertificates: logged("listCertificates", (e: string, sd: Sd) => ipcListCertificates(e, sd)),
  deleteCertificate: logged("deleteCertificate", (e: string, sd: Sd, domain: string) =>
    ipcDeleteCertificate(e, sd, domain),
  ),
  exportCACertificate: logged("exportCACertificate", (e: string, sd: Sd) => ipcExportCaCertificate(e, sd)),
  checkCAInstalled: logged("checkCAInstalled", (e: string) => ipcCheckCaInstalled(e)),
};
