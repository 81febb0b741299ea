// The certificate page: the local certificate authority, its trust guide and the certificates
// it issued.
import { ChevronDown, ChevronUp, FileBadge, ShieldCheck } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import { PageCard, PageCardBody, PageCardHeader } from "@/components/ui/page-card";
import { useSslPage } from "@/hooks/use-ssl-page";
import type { PageEnvironment, ServiceData } from "@/types/records";
import { commonNameOf, readableName } from "@/lib/cert-names";
import type { CaInfo } from "@/types/web";
import { CaInitDialog } from "./ca-init-dialog";
import { CaTrustGuide } from "./ca-trust-guide";
import { CertificateIssueDialog } from "./certificate-issue-dialog";
import { CertificateList } from "./certificate-list";

function Notice({ children }: { children: string }) {
  return <div className="rounded-md bg-content2 p-3 text-sm text-muted">{children}</div>;
}

function CaDetails({ info }: { info: CaInfo | undefined }) {
  const [open, setOpen] = useState(false);
  const rows: [string, string][] = [
    ["通用名称:", commonNameOf(info?.subject ?? "")],
    ["颁发者:", readableName(info?.issuer ?? "")],
    ["有效期:", `${info?.validFrom ?? ""} ~ ${info?.validTo ?? ""}`],
    ["序列号:", info?.serialNumber ?? ""],
  ];
  return (
    <div className="rounded-md border border-divider">
      <button
        type="button"
        className="flex w-full items-center justify-between px-3 py-2 text-sm font-medium"
        onClick={() => setOpen(!open)}
      >
        CA 详细信息
        <span className="flex items-center gap-1 text-xs text-muted">
          {open ? "收起" : "展开"}
          {open ? <ChevronUp className="h-3.5 w-3.5" /> : <ChevronDown className="h-3.5 w-3.5" />}
        </span>
      </button>
      {open && (
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1.5 border-t border-divider px-3 py-2 text-xs">
          {rows.map(([label, value]) => (
            <div key={label} className="contents">
              <dt className="text-muted">{label}</dt>
              <dd className="break-all font-mono">{value}</dd>
            </div>
          ))}
        </dl>
      )}
    </div>
  );
}

export function SslPage({
  serviceData,
  selectedEnvironment,
}: {
  serviceData: ServiceData;
  selectedEnvironment: PageEnvironment;
}) {
  const page = useSslPage(serviceData, selectedEnvironment);
  const [initOpen, setInitOpen] = useState(false);
  const [issueOpen, setIssueOpen] = useState(false);

  let body;
  if (!page.active) {
    body = <Notice>服务未激活，请先激活 SSL 服务</Notice>;
  } else if (!page.initialized) {
    body = (
      <div className="space-y-3">
        <Notice>CA 未初始化，请先初始化 CA 后才能签发证书</Notice>
        <Button className="w-full" onClick={() => setInitOpen(true)}>
          初始化 CA
        </Button>
      </div>
    );
  } else {
    body = (
      <div className="space-y-3">
        <CaTrustGuide isInstalled={page.installed} certPath={page.certPath} />
        <CaDetails info={page.caInfo} />
      </div>
    );
  }

  return (
    <>
      <PageCard>
        <PageCardHeader
          icon={<ShieldCheck className="h-4 w-4" />}
          title="证书颁发机构 (CA)"
          action={
            page.initialized && (
              <Button variant="outline" size="sm" onClick={() => void page.exportCa()}>
                导出 CA 证书
              </Button>
            )
          }
        />
        <PageCardBody>{body}</PageCardBody>
      </PageCard>
      {page.initialized && (
        <PageCard>
          <PageCardHeader
            icon={<FileBadge className="h-4 w-4" />}
            title="证书管理"
            action={
              <Button size="sm" disabled={!page.active} onClick={() => setIssueOpen(true)}>
                签发新证书
              </Button>
            }
          />
          <PageCardBody>
            <CertificateList
              certificates={page.certificates}
              isLoading={page.loading}
              onRefresh={page.refresh}
              onDelete={page.remove}
            />
          </PageCardBody>
        </PageCard>
      )}
      <CaInitDialog open={initOpen} onOpenChange={setInitOpen} onSubmit={page.initializeCa} />
      <CertificateIssueDialog open={issueOpen} onOpenChange={setIssueOpen} onSubmit={page.issue} />
    </>
  );
}
