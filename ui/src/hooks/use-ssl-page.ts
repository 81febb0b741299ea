// The certificate page's state: whether the CA exists and is trusted, its details, and the
// certificates it issued.
import { useEffect, useState } from "react";
import type { CaInitOptions } from "@/lib/commands/certificates";
import { openPath } from "@/lib/path-actions";
import { pageConsole } from "@/lib/page-console";
import { startPolling } from "@/lib/polling";
import { sslActions } from "@/lib/ssl-actions";
import type { IssueForm } from "@/lib/ssl-page";
import { issueRequest } from "@/lib/ssl-page";
import { toast } from "@/lib/toast";
import type { PageEnvironment, ServiceData } from "@/types/records";
import type { LooseResponse } from "@/types/replies";
import type { CaInfo, Certificate } from "@/types/web";

export const INSTALLED_POLL_MS = 3000;

const CA_TEXTS = { ok: "CA 初始化成功", fail: "CA 初始化失败" };
const ISSUE_TEXTS = { ok: "证书签发成功", fail: "证书签发失败" };
const DELETE_TEXTS = { ok: "证书已删除", fail: "删除证书失败" };

/**
 * Sends one change of the certificate authority or its certificates and toasts how it ended;
 * `then` follows a success. True on success.
 */
async function runChange(
  send: () => Promise<LooseResponse>,
  texts: { ok: string; fail: string },
  then: () => void,
): Promise<boolean> {
  try {
    const reply = await send();
    if (!reply.success) {
      toast.error(reply.message || texts.fail);
      return false;
    }
    toast.success(texts.ok);
    then();
    return true;
  } catch (error) {
    pageConsole.error(`${texts.fail}:`, error);
    toast.error(texts.fail);
    return false;
  }
}

export function useSslPage(serviceData: ServiceData, environment: PageEnvironment) {
  const active = serviceData.status === "active";
  const environmentId = environment.id;
  const [initialized, setInitialized] = useState(false);
  const [caInfo, setCaInfo] = useState<CaInfo | undefined>(undefined);
  const [installed, setInstalled] = useState(false);
  const [certPath, setCertPath] = useState("");
  const [certificates, setCertificates] = useState<Certificate[]>([]);
  const [loading, setLoading] = useState(false);

  // The record changes with every save; what the commands need of it is read at call time.
  const record = () => serviceData;

  const loadInfo = async () => {
    try {
      const reply = await sslActions.getCAInfo(environmentId, record());
      if (reply.success && reply.data) {
        setCaInfo(reply.data);
        if (reply.data.caCertPath) setCertPath(reply.data.caCertPath);
      }
    } catch (error) {
      pageConsole.error("加载 CA 信息失败:", error);
    }
  };

  const checkStatus = async () => {
    try {
      const reply = await sslActions.checkCAInitialized(environmentId);
      if (reply.success && reply.data) {
        setInitialized(reply.data.initialized);
        if (reply.data.initialized) await loadInfo();
      }
    } catch (error) {
      pageConsole.error("检查 CA 状态失败:", error);
    }
  };

  const loadCertificates = async () => {
    setLoading(true);
    try {
      const reply = await sslActions.listCertificates(environmentId, record());
      const list = reply.success ? reply.data?.certificates : undefined;
      if (list) setCertificates(list);
    } catch (error) {
      pageConsole.error("加载证书列表失败:", error);
    } finally {
      setLoading(false);
    }
  };

  const checkInstalled = async () => {
    try {
      const reply = await sslActions.checkCAInstalled(environmentId);
      if (reply.success && reply.data) {
        setInstalled(reply.data.installed);
        if (reply.data.certPath) setCertPath(reply.data.certPath);
      }
    } catch (error) {
      pageConsole.error("检查 CA 安装状态失败:", error);
    }
  };

  useEffect(() => {
    if (active) void checkStatus();
  }, [active, serviceData.id, environmentId]);

  const ready = active && initialized;
  useEffect(() => {
    if (!ready) return;
    void loadCertificates();
    const poll = startPolling(checkInstalled, INSTALLED_POLL_MS);
    return () => poll.stop();
  }, [ready, serviceData.id, environmentId]);

  const exportCa = async () => {
    try {
      const reply = await sslActions.exportCACertificate(environmentId, record());
      const path = reply.success ? reply.data?.caCertPath : undefined;
      if (path) {
        openPath(path, "导出 CA 证书失败:", "导出 CA 证书失败");
        toast.success("CA 证书路径已打开");
      }
    } catch (error) {
      pageConsole.error("导出 CA 证书失败:", error);
      toast.error("导出 CA 证书失败");
    }
  };

  /** True when the CA was created; the dialog stays open otherwise. */
  const initializeCa = (options: CaInitOptions): Promise<boolean> =>
    runChange(() => sslActions.initializeCA(environmentId, record(), options), CA_TEXTS, () => {
      setInitialized(true);
      void checkStatus();
    });

  const issue = (form: IssueForm): Promise<boolean> =>
    runChange(() => sslActions.issueCertificate(environmentId, record(), issueRequest(form)), ISSUE_TEXTS, () =>
      void loadCertificates(),
    );

  const remove = async (domain: string) => {
    await runChange(() => sslActions.deleteCertificate(environmentId, record(), domain), DELETE_TEXTS, () =>
      void loadCertificates(),
    );
  };

  return {
    active,
    initialized,
    caInfo,
    installed,
    certPath,
    certificates,
    loading,
    refresh: () => void loadCertificates(),
    exportCa,
    initializeCa,
    issue,
    remove,
  };
}
